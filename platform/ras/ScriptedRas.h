#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ras/RasScript.h"
#include "platform/ras/RasService.h"
#include "platform/thread/Timeout.h"

namespace tz {

// The dial-up service of this build: a phone book and dials that play what a script says
// (RasScript.h), so that tests and demos can dial without a modem. Dials report their
// states on the service's own thread after the script's delays, on the real clock.
//
// A connection lives from its dial until it is hung up, a failed one included, as the
// dial-up services of old did; entries marked "up" are connected from the start, as if
// another program had dialed them.
//
// The last holder must not release the service from inside one of its reports.
class ScriptedRas final : public RasService {
 public:
  explicit ScriptedRas(RasScript script);
  ~ScriptedRas() override;
  ScriptedRas(const ScriptedRas&) = delete;
  ScriptedRas& operator=(const ScriptedRas&) = delete;

  uint32_t EnumConnections(std::vector<RasConnection>* connections) override;
  uint32_t GetConnectStatus(RasHandle handle, RasConnectStatus* status) override;
  uint32_t HangUp(RasHandle handle) override;
  uint32_t Dial(const RasDialParams& params, RasNotifier notifier, RasHandle* handle) override;
  uint32_t EnumEntries(std::vector<std::string>* names) override;
  uint32_t GetEntryDialParams(const std::string& entryName, RasDialParams* params) override;
  bool GetErrorString(uint32_t error, std::string* text) override;
  bool SetAutodialDisabled(bool disabled) override;

  // What the service has seen, for tests and demos.
  uint32_t GetDialCount(const std::string& entryName) const;
  uint32_t GetTotalDialCount() const;
  uint32_t GetHangUpCount() const;
  RasDialParams GetLastDialParams() const;
  bool IsAutodialDisabled() const;

 private:
  struct Connection {
    std::string entryName;
    RasConnectStatus status;
    RasNotifier notifier;
  };
  struct Report {
    RasHandle handle;
    uint32_t state;
    uint32_t error;
  };

  void WorkerMain();
  const RasScriptEntry* FindEntry(const std::string& name) const;

  const RasScript m_script;

  mutable std::mutex m_lock;
  std::condition_variable m_cond;
  std::map<RasHandle, Connection> m_connections;
  std::multimap<WaitClock::time_point, Report> m_reports;  // in due order, ties in posting order
  RasHandle m_nextHandle = 1;
  RasHandle m_reporting = 0;  // the connection whose report is being delivered
  std::map<std::string, uint32_t> m_dialCounts;
  uint32_t m_totalDials = 0;
  uint32_t m_hangUps = 0;
  RasDialParams m_lastDial;
  bool m_autodialDisabled = false;
  bool m_stop = false;
  std::thread m_worker;
};

}  // namespace tz
