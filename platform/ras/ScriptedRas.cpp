/*
 * Plays dials by turning each one into timed reports in m_reports, which a single worker thread
 * takes out in due order, stores as the connection's status and passes to the dial's notifier.
 * Callers and worker share the connections and reports under m_lock; m_cond wakes the worker for
 * new work or the stop, and wakes hang-ups waiting for a delivery to end. Notifiers run with
 * m_lock released, so a report may call back into the service. Dial and EnumEntries reread the
 * file before they take m_lock, and fail on the fault that leaves.
 */
#include "platform/ras/ScriptedRas.h"

#include <algorithm>
#include <utility>

namespace tz {
namespace {

// Texts for the errors a dial commonly ends with; a script may add or replace texts.
const std::map<uint32_t, std::string>& BuiltInErrorTexts() {
  static const std::map<uint32_t, std::string> texts = {
      {kRasErrorInvalidHandle, "The connection handle is not valid."},
      {kRasErrorEntryNotFound, "The phone-book entry does not exist."},
      {kRasErrorLineBusy, "The line is busy."},
      {kRasErrorNoAnswer, "The remote computer does not answer."},
      {680, "There is no dial tone."},
      {kRasErrorAuthenticationFailure, "The remote computer refused the user name or password."},
  };
  return texts;
}

}  // namespace

ScriptedRas::ScriptedRas(RasScript script) : ScriptedRas(std::move(script), std::string(), std::string()) {}

ScriptedRas::ScriptedRas(RasScript script, std::string path, std::string text)
    : m_path(std::move(path)),
      m_text(std::move(text)),
      m_textRead(!m_path.empty()),
      m_script(std::move(script)) {
  // Entries marked up take the first handles, from 1 in script order. They have no notifier and
  // post no reports.
  for (const RasScriptEntry& entry : m_script.entries) {
    if (!entry.up) continue;
    Connection& connection = m_connections[m_nextHandle++];
    connection.entryName = entry.name;
    connection.status.state = kRasStateConnected;
  }
  m_worker = std::thread([this] { WorkerMain(); });
}

ScriptedRas::~ScriptedRas() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = true;
  }
  // The worker returns at its next look at m_stop, so reports still queued are dropped
  // undelivered.
  m_cond.notify_all();
  m_worker.join();
}

// Exact match, case included; the first of two equal names wins. The pointer leads into m_script,
// which Reread replaces, so it holds only until m_lock is released.
const RasScriptEntry* ScriptedRas::FindEntry(const std::string& name) const {
  for (const RasScriptEntry& entry : m_script.entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Call without m_lock held. Reading and parsing happen under m_fileLock alone, so the worker and
// status queries do not wait for the disk; m_lock is taken just to store the outcome.
void ScriptedRas::Reread() {
  if (m_path.empty()) return;
  std::lock_guard<std::mutex> file(m_fileLock);
  std::string text;
  std::string why;
  if (!ReadRasScriptText(m_path, &text, &why)) {
    // Forgetting the text forces a parse at the next successful read, even of the same text;
    // otherwise the early return below would leave this fault standing.
    m_textRead = false;
    std::lock_guard<std::mutex> lock(m_lock);
    m_fault = kRasCannotStartText + why;
    return;
  }
  // The same text keeps its script, and the count of its dial lines, or its fault.
  if (m_textRead && text == m_text) return;
  RasScript script;
  const bool usable = ParseRasScriptFile(m_path, text, &script, &why);
  m_text = std::move(text);
  m_textRead = true;
  std::lock_guard<std::mutex> lock(m_lock);
  // The previous script stays in place, so its error texts still answer in GetErrorString while
  // the fault stands.
  if (!usable) {
    m_fault = kRasCannotStartText + why;
    return;
  }
  m_fault.clear();
  m_script = std::move(script);
  // Restarts the choice of dial lines only; m_dialCounts goes on counting over the service's whole
  // life.
  m_scriptDials.clear();
}

uint32_t ScriptedRas::EnumConnections(std::vector<RasConnection>* connections) {
  std::lock_guard<std::mutex> lock(m_lock);
  connections->clear();
  for (const auto& [handle, connection] : m_connections) {
    connections->push_back(RasConnection{handle, connection.entryName, "modem", "Scripted modem"});
  }
  return 0;
}

uint32_t ScriptedRas::GetConnectStatus(RasHandle handle, RasConnectStatus* status) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_connections.find(handle);
  if (it == m_connections.end()) return kRasErrorInvalidHandle;
  *status = it->second.status;
  return 0;
}

// Erases the connection and its queued reports first, then waits out a delivery in progress. A
// caller on another thread must not hold a lock that the notifier needs, or the two wait for each
// other.
uint32_t ScriptedRas::HangUp(RasHandle handle) {
  std::unique_lock<std::mutex> lock(m_lock);
  const auto it = m_connections.find(handle);
  if (it == m_connections.end()) return kRasErrorInvalidHandle;
  m_connections.erase(it);
  std::erase_if(m_reports, [handle](const auto& item) { return item.second.handle == handle; });
  ++m_hangUps;
  // A report of this connection that is being delivered right now finishes first, unless
  // that report is the caller.
  if (std::this_thread::get_id() != m_worker.get_id()) {
    m_cond.wait(lock, [&] { return m_reporting != handle; });
  }
  return 0;
}

uint32_t ScriptedRas::Dial(const RasDialParams& params, RasNotifier notifier, RasHandle* handle) {
  *handle = 0;
  Reread();
  std::lock_guard<std::mutex> lock(m_lock);
  // Recorded before the checks, so refused dials count here too; m_dialCounts grows only for
  // entries that exist.
  m_lastDial = params;
  ++m_totalDials;
  if (!m_fault.empty()) return kRasErrorCannotStart;
  const RasScriptEntry* entry = FindEntry(params.entryName);
  if (entry == nullptr) return kRasErrorEntryNotFound;
  ++m_dialCounts[entry->name];
  const uint32_t attempt = m_scriptDials[entry->name]++;

  const RasHandle newHandle = m_nextHandle++;
  Connection& connection = m_connections[newHandle];
  connection.entryName = entry->name;
  connection.notifier = std::move(notifier);

  // Stands in for an entry without dial lines: no steps, just the connected report after one step
  // time.
  RasScriptDial connectAtOnce;
  connectAtOnce.endDelayMs = entry->stepMs;
  const RasScriptDial& dial =
      entry->dials.empty() ? connectAtOnce : entry->dials[std::min<size_t>(attempt, entry->dials.size() - 1)];
  // Delays add up: steps of 10, 10 and 500 ms fall due 10, 20 and 520 ms after the dial.
  auto due = WaitClock::now();
  uint32_t lastState = 0;
  for (const RasScriptStep& step : dial.steps) {
    due += std::chrono::milliseconds(step.delayMs);
    m_reports.emplace(due, Report{newHandle, step.state, 0});
    lastState = step.state;
  }
  due += std::chrono::milliseconds(dial.endDelayMs);
  // Tested before the scripted end, so a wrong password turns even a hold or another error into
  // 691, reported with the last step's state (0 without steps). A hold with an accepted password
  // posts nothing more, and the connection keeps its last state.
  if (entry->checksPassword && params.password != entry->acceptedPassword) {
    m_reports.emplace(due, Report{newHandle, lastState, kRasErrorAuthenticationFailure});
  } else if (dial.end == RasScriptDial::End::kConnected) {
    m_reports.emplace(due, Report{newHandle, kRasStateConnected, 0});
  } else if (dial.end == RasScriptDial::End::kError) {
    m_reports.emplace(due, Report{newHandle, lastState, dial.error});
  }
  *handle = newHandle;
  // The worker may be asleep until a later report or on an empty queue, so it has to look again.
  // m_lock is held until the return, so *handle is set before the first report can run.
  m_cond.notify_all();
  return 0;
}

uint32_t ScriptedRas::EnumEntries(std::vector<std::string>* names) {
  names->clear();
  Reread();
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_fault.empty()) return kRasErrorCannotStart;
  for (const RasScriptEntry& entry : m_script.entries) names->push_back(entry.name);
  return 0;
}

// Does not reread: it answers from the script or fault that the last dial or listing left.
uint32_t ScriptedRas::GetEntryDialParams(const std::string& entryName, RasDialParams* params) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_fault.empty()) return kRasErrorCannotStart;
  const RasScriptEntry* entry = FindEntry(entryName);
  if (entry == nullptr) return kRasErrorEntryNotFound;
  *params = entry->stored;
  return 0;
}

// A current fault comes first for its own number, then the script's text, then the built-in one.
// When none fits, *text is left as it was.
bool ScriptedRas::GetErrorString(uint32_t error, std::string* text) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (error == kRasErrorCannotStart && !m_fault.empty()) {
    *text = m_fault;
    return true;
  }
  const auto own = m_script.errorTexts.find(error);
  if (own != m_script.errorTexts.end()) {
    *text = own->second;
    return true;
  }
  const auto builtIn = BuiltInErrorTexts().find(error);
  if (builtIn == BuiltInErrorTexts().end()) return false;
  *text = builtIn->second;
  return true;
}

bool ScriptedRas::SetAutodialDisabled(bool disabled) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_autodialDisabled = disabled;
  return true;
}

uint32_t ScriptedRas::GetDialCount(const std::string& entryName) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_dialCounts.find(entryName);
  return it == m_dialCounts.end() ? 0 : it->second;
}

uint32_t ScriptedRas::GetTotalDialCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_totalDials;
}

uint32_t ScriptedRas::GetHangUpCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_hangUps;
}

RasDialParams ScriptedRas::GetLastDialParams() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_lastDial;
}

bool ScriptedRas::IsAutodialDisabled() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_autodialDisabled;
}

// Every wait releases m_lock, so each wake-up starts over from the stop flag and the head of the
// queue, which may have changed meanwhile.
void ScriptedRas::WorkerMain() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    if (m_stop) return;
    if (m_reports.empty()) {
      m_cond.wait(lock);
      continue;
    }
    const auto first = m_reports.begin();
    if (first->first > WaitClock::now()) {
      // A copy: a hang-up while this waits may erase the report and its time with it.
      const WaitClock::time_point due = first->first;
      m_cond.wait_until(lock, due);
      continue;
    }
    const Report report = first->second;
    m_reports.erase(first);
    const auto it = m_connections.find(report.handle);
    if (it == m_connections.end()) continue;
    // Stored before the notifier runs, so a status query from inside the report sees the state
    // being reported.
    it->second.status = RasConnectStatus{report.state, report.error};
    RasNotifier notifier = it->second.notifier;
    if (!notifier) continue;
    // Set in the same locked stretch as the lookup: a HangUp either removed the connection before
    // it or finds this handle and waits. The notifier is a copy because that HangUp erases the
    // connection while the call runs. A slow notifier holds up the reports of all connections.
    m_reporting = report.handle;
    lock.unlock();
    notifier(report.handle, report.state, report.error);
    lock.lock();
    m_reporting = 0;
    m_cond.notify_all();
  }
}

}  // namespace tz
