#pragma once

#include "platform/ras/RasScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tz {

// A dial-up connection of the computer; 0 is never a connection.
using RasHandle = uint32_t;

// Connection states as the dial-up service reports them while a dial goes on. The states
// below 0x1000 are the steps of a dial; 0x2000 is set once the connection is up.
inline constexpr uint32_t kRasStateWaitForCallback = 17;
inline constexpr uint32_t kRasStateDoneBit = 0x2000;
inline constexpr uint32_t kRasStateConnected = 0x2000;
inline constexpr uint32_t kRasStateDisconnected = 0x2001;

// Error numbers of the service that the suite itself produces or tests for.
inline constexpr uint32_t kRasErrorInvalidHandle = 6;
inline constexpr uint32_t kRasErrorEntryNotFound = 623;
inline constexpr uint32_t kRasErrorLineBusy = 676;
inline constexpr uint32_t kRasErrorNoAnswer = 678;
inline constexpr uint32_t kRasErrorAuthenticationFailure = 691;
// The service is there but cannot start (its description cannot be read or used).
inline constexpr uint32_t kRasErrorCannotStart = 711;

// One connection of the computer, dialing or up.
struct RasConnection {
  RasHandle handle = 0;
  std::string entryName;
  std::string deviceType;
  std::string deviceName;
};

// Where a connection stands: its state and the error that ended its dial (0 when none).
struct RasConnectStatus {
  uint32_t state = 0;
  uint32_t error = 0;
};

// The parameters of a dial, and the credentials the phone book keeps for an entry. An empty
// phone number dials the entry's own.
struct RasDialParams {
  std::string entryName;
  std::string phoneNumber;
  std::string callbackNumber;
  std::string userName;
  std::string password;
  std::string domain;
};

// Reports the states of one dial (handle, state, error), on a thread of the service, one
// report at a time and in order. A report may hang up its own connection.
using RasNotifier = std::function<void(RasHandle handle, uint32_t state, uint32_t error)>;

// The computer's dial-up service: its phone book, its connections and asynchronous dials.
// Every operation returns 0 or the service's error number. Safe from any thread.
//
// Entry names are only ever compared with the service's own phone book.
class RasService {
 public:
  virtual ~RasService() = default;

  // Every connection of the computer, dialing or up.
  virtual uint32_t EnumConnections(std::vector<RasConnection>* connections) = 0;
  virtual uint32_t GetConnectStatus(RasHandle handle, RasConnectStatus* status) = 0;
  // Ends a connection or a dial in progress. Once this returns no report of that dial is
  // running or follows (called from inside a report, it does not wait for that report).
  virtual uint32_t HangUp(RasHandle handle) = 0;
  // Starts a dial and returns at once; the states come to `notifier`. On success *handle
  // is the new connection; after a failure a non-zero *handle must still be hung up.
  virtual uint32_t Dial(const RasDialParams& params, RasNotifier notifier, RasHandle* handle) = 0;
  // The names of the phone book's entries.
  virtual uint32_t EnumEntries(std::vector<std::string>* names) = 0;
  // The credentials the phone book stores for an entry.
  virtual uint32_t GetEntryDialParams(const std::string& entryName, RasDialParams* params) = 0;
  // The service's text for an error number; false when it has none.
  virtual bool GetErrorString(uint32_t error, std::string* text) = 0;
  // Switches the system's own automatic dialing off (or on) for this session; false when
  // the service cannot.
  virtual bool SetAutodialDisabled(bool disabled) = 0;
};

// The file in the machine folder that describes the computer's dial-up service (see
// ScriptedRas.h); without it the computer has none.
inline constexpr char kRasScriptFileName[] = "Ras.script";
std::string RasScriptPath();

// Opens the computer's dial-up service, or null (with the reason in *error) when it has
// none. Every opener of the same service shares one instance, as programs share the
// system's connections; it lives while any opener holds it.
std::shared_ptr<RasService> OpenRasService(std::string* error = nullptr);

}  // namespace tz
