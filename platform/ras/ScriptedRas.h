#pragma once

#include "platform/ras/RasScope.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ras/RasScript.h"
#include "platform/ras/RasService.h"
#include "platform/thread/Timeout.h"

namespace tz {

// How the service says that its description cannot be used, before the reason.
inline constexpr char kRasCannotStartText[] = "the dial-up service cannot start: ";

// The dial-up service of this build: a phone book and dials that play what a script says
// (RasScript.h), so that tests and demos can dial without a modem. Dials report their
// states on the service's own thread after the script's delays, on the real clock.
//
// A connection lives from its dial until it is hung up, a failed one included, as the
// dial-up services of old did; entries marked "up" are connected from the start, as if
// another program had dialed them.
//
// A service described by a file reads the file again at each dial and each listing of the
// phone book, as a dial-up service reads its phone book when it is used: a changed file is
// used from then on (its dial lines counted from its first), the connections stay as they
// are. While the file cannot be read or used, those dials and listings fail with
// kRasErrorCannotStart, whose text then says why (the file, the line and the word); an
// entry's stored credentials come from the file as it was last read.
//
// The last holder must not release the service from inside one of its reports.
class ScriptedRas final : public RasService {
 public:
  // Plays `script` as it stands.
  explicit ScriptedRas(RasScript script);
  // Described by the file at `path`, whose text `text` gave `script`.
  ScriptedRas(RasScript script, std::string path, std::string text);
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
  // Under m_lock: the entry of the script in use, else null.
  const RasScriptEntry* FindEntry(const std::string& name) const;
  // Reads the file again and, when its text changed, takes its new script or its fault.
  void Reread();

  const std::string m_path;  // empty: the script never changes

  std::mutex m_fileLock;  // one reader of the file at a time; taken before m_lock
  std::string m_text;     // the text last read, when m_textRead
  bool m_textRead = false;

  mutable std::mutex m_lock;
  RasScript m_script;
  std::string m_fault;                            // why the file cannot be used now; empty while it can
  std::map<std::string, uint32_t> m_scriptDials;  // per entry, since the script was read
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
