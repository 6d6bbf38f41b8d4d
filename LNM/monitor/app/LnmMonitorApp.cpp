/*
 * Runs the tray monitor: it holds one current link to the engine, turns what arrives into a status
 * word, rights, traffic times and the tray icon, and sends requests back. InitInstance either
 * waits for one information record and writes it to a file, or starts the resident monitor.
 * CheckEngineLink replaces a closed link and asks for statistics. Notices come in through
 * Listener; OnLinkMessage drops those of an outdated link, and OnEngineMessage updates the state
 * before passing the message to the sinks. Timers and delayed boxes hang on m_context and end with
 * it.
 */
#include "LNM/monitor/app/LnmMonitorApp.h"

#include <unistd.h>

#include <strings.h>
#include <QCoreApplication>
#include <QDialog>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "LNM/monitor/app/MonitorSinkWnd.h"
#include "LNM/monitor/link/EngineLink.h"
#include "LNM/monitor/settings/IniFile.h"
#include "LNM/monitor/settings/LnmMonitorStrings.h"
#include "LNM/monitor/settings/MonitorProfile.h"
#include "LNM/monitor/tray/MonitorIcons.h"
#include "LNM/monitor/trayext/TrayExtListenSocket.h"
#include "LNM/shared/DialerState.h"
#include "LNM/shared/DunPerf.h"
#include "LNM/shared/MonitorCodes.h"
#include "common/client/TzMessage.h"
#include "platform/core/Clock.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"
#include "platform/named/WindowMarker.h"
#include "platform/registry/Registry.h"

namespace {

// Longest recent-engine name that is taken.
constexpr size_t kMaxRecentServerBytes = 520;
// The engine's own boxes keep only what the seam can show: OK, OK and Cancel, Yes and No,
// and the three icons.
constexpr unsigned kEngineBoxButtons[] = {tz::kMbOk, tz::kMbOkCancel, tz::kMbYesNo};
constexpr unsigned kEngineBoxIcons[] = {tz::kMbIconStop, tz::kMbIconQuestion, tz::kMbIconExclamation};

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Follows the process's own link in /proc; when that cannot be read, the current folder stands in.
std::string ExeFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return ".";
  return exe.parent_path().string();
}

// Compares the low four bits with the button sets and the next four with the icons; whatever
// matches neither list is dropped. For 0x113 that means 0x3 against the buttons and 0x10 against
// the icons, while 0x100 is never looked at.
unsigned EngineBoxStyle(uint32_t style) {
  unsigned kept = 0;
  for (unsigned buttons : kEngineBoxButtons) {
    if ((style & 0xF) == buttons) kept |= buttons;
  }
  for (unsigned icon : kEngineBoxIcons) {
    if ((style & 0xF0) == icon) kept |= icon;
  }
  return kept;
}

}  // namespace

// Passes the callbacks of the engine link and the extension server on to the app. An extension
// client's connect goes to Connect and not to ConnectFromTray, so its failure is not told at the
// tray icon. ExitInstance frees the links and the server while this object still exists.
class CLnmMonitorApp::Listener : public CEngineLinkOwner, public ITrayExtOwner {
 public:
  explicit Listener(CLnmMonitorApp& app) : m_app(app) {}

  void OnLinkConnected(CEngineLink& link) override { m_app.OnLinkConnected(link); }
  void OnLinkLost(CEngineLink& link) override { m_app.OnLinkLost(link); }
  void OnLinkMessage(CEngineLink& link, CTzMessage& message) override { m_app.OnLinkMessage(link, message); }

  int32_t StatusWord() const override { return m_app.Status(); }
  void Connect() override { m_app.Connect(); }
  void Disconnect() override { m_app.Disconnect(); }

 private:
  CLnmMonitorApp& m_app;
};

CLnmMonitorApp::CLnmMonitorApp() : CLnmMonitorApp(Parts{}) {}

// A port of 0 in the parts means the built-in bound. The listener gets the app before construction
// has finished, so it may only store the reference here.
CLnmMonitorApp::CLnmMonitorApp(Parts parts)
    : m_context(std::make_unique<QObject>()),
      m_listener(std::make_unique<Listener>(*this)),
      m_appPortFirst(parts.appPortFirst != 0 ? parts.appPortFirst : kFirstAppPort),
      m_appPortLast(parts.appPortLast != 0 ? parts.appPortLast : kLastAppPort),
      m_openSheet(std::move(parts.openSheet)),
      m_openStatus(std::move(parts.openStatus)),
      m_programFolder(std::move(parts.programFolder)) {
  if (parts.trays) m_tray.SetFactory(std::move(parts.trays));
  // Until the engine tells, the information file says nothing: port 0 as well.
  m_information.m_port = 0;
  monitor_strings::Register();
  m_informationTimer.setInterval(kInformationLookMs);
  QObject::connect(&m_informationTimer, &QTimer::timeout, m_context.get(), [this] { CheckInformation(); });
  m_trayDialGivenUp.setSingleShot(true);
  m_trayDialGivenUp.setInterval(kGivenUpWaitMs);
  // Runs when a failure report came but the status word has not shown dialing: the wait is over
  // and the failure is told, unless a dial is under way by now.
  QObject::connect(&m_trayDialGivenUp, &QTimer::timeout, m_context.get(), [this] {
    if ((m_status & link_status::kDialing) == 0) SayTrayDialFailure();
  });
}

// The context goes after ExitInstance and before the other members: queued calls tied to it are
// dropped, and box answers that come later find it gone and leave the app alone.
CLnmMonitorApp::~CLnmMonitorApp() {
  ExitInstance();
  m_context.reset();
}

bool CLnmMonitorApp::IsInformationSwitch(const std::string& commandLine) {
  const std::string line = Trim(commandLine);
  if (line.empty() || (line[0] != '-' && line[0] != '/')) return false;
  // Compares just the 14 characters after the sign, case included, so anything may follow the
  // word. For a lone "-" position 1 is the end of the text, which compare accepts and finds
  // unequal.
  return line.compare(1, 14, "findcorvantile") == 0;
}

// Either name is enough to count as a running monitor. This only looks; InitInstance still has to
// take both names.
bool CLnmMonitorApp::IsFirstInstance() const {
  return !tz::NamedMutex::Exists(kInstanceMutex) && !tz::WindowMarker::Exists(kWindowClass);
}

// Returns 1 when the event loop is to run and 0 when the program is finished, with the result in
// m_exitCode.
int CLnmMonitorApp::InitInstance(const std::string& commandLine) {
  m_exitCode = 0;
  // A folder given in the parts wins over the program's own. Trailing slashes go, since paths are
  // joined with "/": "/opt/lnm//" becomes "/opt/lnm", while a lone "/" stays.
  if (m_programFolder.empty()) m_programFolder = ExeFolder();
  while (m_programFolder.size() > 1 && m_programFolder.back() == '/') m_programFolder.pop_back();

  // The information run comes before the instance test and takes neither name, so it works beside
  // a running monitor.
  if (IsInformationSwitch(commandLine)) {
    CheckEngineLink();
    // Once asked, the loop runs: a wait that ended while the request went has queued the
    // loop's end already, with the file written.
    if (RequestInformation([this] {
          m_exitCode = WriteInformationFile() ? 0 : 1;
          EndLoop(m_exitCode);
        }))
      return 1;
    // No link to wait on: the defaults at once.
    m_exitCode = WriteInformationFile() ? 0 : 1;
    m_informationDone = nullptr;
    m_link.reset();
    m_retired.clear();
    return 0;
  }
  if (!IsFirstInstance()) return 0;
  m_instanceMutex = tz::NamedMutex::Create(kInstanceMutex);
  // Another start took the name between the test and here.
  if (!m_instanceMutex.Held()) return 0;
  std::unique_ptr<tz::WindowMarker> marker = tz::WindowMarker::Create(kWindowClass);
  if (!marker) {
    // Given back at once, so that a start that failed halfway does not hold the name against the
    // next one.
    m_instanceMutex.Release();
    return 0;
  }
  m_sink = std::make_unique<CMonitorSinkWnd>(*this, std::move(marker));
  // The result is not needed: without a free port the monitor runs on with no extension server.
  StartExtensionServer();
  // The icon is the monitor's only face: a desktop without a notification area would show
  // nothing of it at all, so that is said where the program was started from.
  if (!AddTrayIcon())
    std::fprintf(stderr,
                 "LNMMonitor: this desktop shows no notification area now; the monitor runs and its "
                 "icon appears once one is shown (stopall ends the monitor)\n");
  CheckEngineLink();
  return 1;
}

// Also run by the destructor, so its steps must cope with finding nothing left to end.
void CLnmMonitorApp::ExitInstance() {
  // A window the tray opened goes before what it shows, as it once went with its own loop.
  if (m_sink) delete m_sink->OpenDialog();
  m_informationTimer.stop();
  m_trayDialGivenUp.stop();
  m_informationPending = false;
  // Dropped without being called: leaving this way writes no information file.
  m_informationDone = nullptr;
  m_instanceMutex.Release();
  m_link.reset();
  m_retired.clear();
  m_extServer.reset();
  RemoveTrayIcon();
}

// Starts a wait for the engine's information record; `done` runs once when it ends, possibly
// before this returns. False means that there was no open link, and then `done` is neither kept
// nor called.
bool CLnmMonitorApp::RequestInformation(std::function<void()> done) {
  if (!m_link || m_link->IsClosed()) return false;
  m_informationStart = tz::WallTime();
  // An answer that arrives inside this call finds no wait pending and just sets
  // m_informationReceived; the check at the end then finishes the wait.
  m_link->SendCode(monitor_codes::kGetInformation);
  m_informationDone = std::move(done);
  m_informationPending = true;
  m_informationTimer.start();
  // An answer that came with the request's own sending.
  CheckInformation();
  return true;
}

void CLnmMonitorApp::CheckInformation() {
  if (!m_informationPending) return;
  // The wait ends on the answer, on a missing or closed link, or after the time limit. The timer,
  // a lost link and an incoming record all lead here, so the end does not hang on the engine
  // answering.
  const bool over = m_informationReceived || !m_link || m_link->IsClosed() ||
                    tz::WallTime() - m_informationStart > kInformationWaitSeconds;
  if (over) EndInformationWait();
}

void CLnmMonitorApp::EndInformationWait() {
  if (!m_informationPending) return;
  // Cleared before the callback runs, so a nested call returns at the test above.
  m_informationPending = false;
  m_informationTimer.stop();
  // Once: the one told may start another wait.
  const std::function<void()> done = std::move(m_informationDone);
  // A moved-from std::function has an unspecified content, so it is emptied explicitly.
  m_informationDone = nullptr;
  if (done) done();
}

// Queued because QCoreApplication::exit does nothing while no loop runs: a wait can end inside
// InitInstance, before the loop has started, and the call then takes effect as soon as it does.
void CLnmMonitorApp::EndLoop(int code) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

// Starts from the file as it stands and sets its own keys over it; a failed load stops before
// anything is written.
bool CLnmMonitorApp::WriteInformationFile() {
  const std::string path = m_programFolder + "/" + kInformationFile;
  CIniFile file;
  std::string error;
  if (!file.Load(path)) {
    std::fprintf(stderr, "LNMMonitor: cannot read %s\n", path.c_str());
    return false;
  }
  file.Set("Info", "MachineName", m_information.m_machineName);
  file.Set("Info", "AcceptIpAddr", m_information.m_acceptAddress);
  file.Set("Info", "Port", std::to_string(m_information.m_port));
  file.Set("Info", "Running", std::to_string(m_information.m_running));
  // Two addresses give NumAddrs 2 with IpAddr0 and IpAddr1. Higher-numbered keys from a longer
  // earlier list are not removed here, so NumAddrs decides how many count.
  file.Set("IP Addrs", "NumAddrs", std::to_string(m_information.m_addresses.size()));
  for (size_t i = 0; i < m_information.m_addresses.size(); ++i) {
    file.Set("IP Addrs", "IpAddr" + std::to_string(i), m_information.m_addresses[i]);
  }
  if (!file.Save(path, &error)) {
    std::fprintf(stderr, "LNMMonitor: %s\n", error.c_str());
    return false;
  }
  return true;
}

// The configured address wins, then the first recent engine, then this machine. A recent name that
// is missing, empty or longer than 520 bytes is passed over.
std::string CLnmMonitorApp::GetEngineAddress() const {
  const std::string configured = CMonitorProfile::GetString("Setup", "EngineIPAddr", "");
  if (!configured.empty()) return configured;
  std::string recent;
  if (tz::Registry::GetString(tz::RegRoot::kUsers, kRecentServersKey, "Server 1", &recent) &&
      !recent.empty() && recent.size() <= kMaxRecentServerBytes) {
    return recent;
  }
  return "127.0.0.1";
}

unsigned CLnmMonitorApp::GetEnginePort() const {
  const int32_t port = CMonitorProfile::GetInt("Setup", "Port", static_cast<int32_t>(kDefaultPort));
  // A stored 0 or 70000 is no port and yields the default.
  return port >= 1 && port <= 65535 ? static_cast<unsigned>(port) : kDefaultPort;
}

// Judged by the text alone, without resolving anything: this machine's host name or its network
// address counts as remote.
bool CLnmMonitorApp::IsEngineLocal() const {
  const std::string address = GetEngineAddress();
  return address == "127.0.0.1" || strcasecmp(address.c_str(), "localhost") == 0;
}

// Rights belong to the engine that granted them, so a new link starts without the old ones.
// Callers make sure that m_link is empty first.
void CLnmMonitorApp::NewLink() {
  m_permissions.ResetRights();
  m_link = std::make_unique<CEngineLink>(*m_listener, GetEngineAddress(), GetEnginePort());
  ++m_linksMade;
}

// Closes the link but keeps the object, because the call may come from inside one of its own
// handlers; FreeRetiredLinks deletes it once it is out of them.
void CLnmMonitorApp::RetireLink() {
  if (!m_link) return;
  m_link->CloseLink();
  m_retired.push_back(std::move(m_link));
}

void CLnmMonitorApp::FreeRetiredLinks() {
  std::erase_if(m_retired, [](const std::unique_ptr<CEngineLink>& link) { return !link->InHandler(); });
}

// Meant to be called again and again: it replaces a closed link, paces the statistics requests and
// redraws the icon.
bool CLnmMonitorApp::CheckEngineLink() {
  if (m_link && m_link->IsClosed()) RetireLink();
  FreeRetiredLinks();
  if (!m_link) {
    NewLink();
    // A connect refused at once was reported before the link was ours.
    if (m_link->IsClosed()) m_status = link_status::kUnavailable;
  }
  if ((m_status & link_status::kOnline) == 0) {
    // A request left unanswered when the line went down must not block the first one after it
    // comes back.
    m_statisticsRequested = false;
  } else if (!m_statisticsRequested &&
             tz::TickDiff(tz::Tick(), m_lastStatisticsTime) > kStatisticsIntervalMs) {
    // One request at a time: the flag stays set until a record arrives, and the interval counts
    // from that arrival.
    m_link->SendCode(monitor_codes::kGetLinkStatistics);
    m_statisticsRequested = true;
  }
  return RefreshTrayIcon();
}

// The order matters. GetEnginePort reads the profile, so the comparison comes before the write,
// and NewLink reads the port from there too, so it comes after. An unchanged port leaves an open
// link alone.
void CLnmMonitorApp::SetEnginePort(unsigned port) {
  if (port != GetEnginePort()) RetireLink();
  CMonitorProfile::WriteInt("Setup", "Port", static_cast<int32_t>(port));
  if (!m_link) NewLink();
}

void CLnmMonitorApp::OnLinkConnected(CEngineLink& link) {
  // While NewLink is still constructing the link, m_link is empty, and a notice sent by then has
  // to count. With another link in place, the notice is an outdated one's.
  if (m_link && m_link.get() != &link) return;
  // Taken as offline until the engine answers the status request below.
  m_status = link_status::kOffline;
  RefreshTrayIcon();
  link.SendCode(monitor_codes::kGetStatus);
  link.SendCode(monitor_codes::kGetConnectionName);
}

void CLnmMonitorApp::OnLinkLost(CEngineLink& link) {
  if (m_link && m_link.get() != &link) return;
  m_status = link_status::kUnavailable;
  RefreshTrayIcon();
  // Lets a pending information wait notice the loss now instead of at the next timer tick.
  CheckInformation();
}

void CLnmMonitorApp::OnLinkMessage(CEngineLink& link, CTzMessage& message) {
  // Stricter than the connect and lost notices: without a current link, messages are dropped as
  // well.
  if (m_link.get() != &link) return;
  if (message.GetCode() == monitor_codes::kMessageBox) {
    OpenEngineBox(message.GetText(), message.GetId());
    return;
  }
  OnEngineMessage(message);
}

void CLnmMonitorApp::OpenEngineBox(const std::string& text, uint32_t style) {
  // One box at a time, and never inside the socket's own notice.
  if (m_engineBoxOpen != 0) return;
  // Text and style are copied, since the message is gone when the box opens. HoldBox runs right
  // here, not in the delayed call, so the slot is taken at once and a second engine box meanwhile
  // is ignored.
  QTimer::singleShot(
      0, m_context.get(), [text, style, answered = HoldBox(&CLnmMonitorApp::m_engineBoxOpen, {})] {
        tz::OpenMessageBox(text, monitor_strings::BoxCaption(), EngineBoxStyle(style), answered);
      });
}

// Marks a box as open by putting its number in the slot, and wraps the answer so that the slot is
// freed when the box is answered or when the last copy of the wrapper goes unanswered.
tz::MessageBoxAnswered CLnmMonitorApp::HoldBox(uint64_t CLnmMonitorApp::*slot,
                                               std::function<void(int answer)> answered) {
  const uint64_t box = ++m_boxesOpened;
  this->*slot = box;
  const QPointer<QObject> alive(m_context.get());
  const auto release = [this, alive, slot, box] {
    // Only the box that holds the slot may free it. If box 1 is answered and box 2 takes the slot,
    // the end of box 1's wrapper sees 2 and leaves it.
    if (alive && this->*slot == box) this->*slot = 0;
  };
  // A shared_ptr calls its deleter even for a null pointer, so this works purely as a notice that
  // the last copy has gone.
  std::shared_ptr<void> unanswered(nullptr, [release](void*) { release(); });
  return [release, unanswered, alive, answered = std::move(answered)](int answer) {
    // Freed before the answer is handled, so that the handler can open another box in the same
    // slot.
    release();
    if (alive && answered) answered(answer);
  };
}

// The whole trimmed text must be a number: "+5" gives 5, but "12x", "-" and an empty text give 0.
// The loop lets 2147483648 pass for the sake of its negative; without the minus sign the final
// range test turns it into 0.
int32_t CLnmMonitorApp::WireNumber(const std::string& text) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return 0;
  size_t pos = 0;
  const bool negative = trimmed[0] == '-';
  if (negative || trimmed[0] == '+') pos = 1;
  if (pos >= trimmed.size()) return 0;
  int64_t value = 0;
  for (; pos < trimmed.size(); ++pos) {
    const char c = trimmed[pos];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) return 0;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<int32_t>(value);
}

// Only messages marked OK change the monitor's own state, but the sinks get the others too. The
// state comes first, so a sink that asks the app sees the new values.
void CLnmMonitorApp::OnEngineMessage(CTzMessage& message) {
  namespace codes = monitor_codes;
  if (message.GetOk() == 1) {
    const int32_t number = WireNumber(message.GetText());
    switch (message.GetCode()) {
      case codes::kStatus:
        // Keeps the known bits and drops the rest of the engine's number.
        m_status = number & (link_status::kOnline | link_status::kOffline | link_status::kUnavailable |
                             link_status::kDialing | link_status::kOwnConnection);
        // Up at last: what a failed dial said is past.
        if ((m_status & link_status::kOnline) != 0) {
          m_trayDial = false;
          m_trayDialLastReason.clear();
          m_trayDialGivenUp.stop();
          m_trayDialFailure.clear();
        }
        OnTrayDialStatus();
        RefreshTrayIcon();
        // Called for its side effect: it forgets the connection's name when the line is down.
        GetConnectionName();
        if (m_extServer) m_extServer->SendStatus();
        break;
      case codes::kLinkStatistics:
        if (std::unique_ptr<CDunPerf> record = ParseObjectMessage<CDunPerf>(message)) {
          // Traffic counts when either total has moved since the last record. After 500 received
          // and 200 sent, a record of 500 and 260 does. While either stored total is 0 there is
          // nothing to compare with, so the record just sets the base.
          if (m_lastBytesReceived != 0 && m_lastBytesSent != 0 &&
              (m_lastBytesReceived != record->m_bytesReceived || m_lastBytesSent != record->m_bytesSent)) {
            m_lastTrafficTime = tz::Tick();
            m_sawTraffic = true;
          }
          m_lastBytesReceived = record->m_bytesReceived;
          m_lastBytesSent = record->m_bytesSent;
          m_statisticsRequested = false;
          m_lastStatisticsTime = tz::Tick();
        }
        break;
      case codes::kConnectionName:
        m_connectionName = message.GetText();
        break;
      case codes::kDialerState:
        OnTrayDialReport(message);
        break;
      case codes::kInformation:
        if (std::unique_ptr<CTzInformation> record = ParseObjectMessage<CTzInformation>(message)) {
          m_information.Assign(*record);
        }
        // Set even when the record could not be read: an answer came, so waiting longer would
        // bring nothing.
        m_informationReceived = true;
        CheckInformation();
        break;
      default:
        // Codes not handled above are offered to the permissions.
        m_permissions.OnNotice(message.GetCode(), number);
        break;
    }
  }
  // A sink may go while another one handles the message.
  const std::vector<IEngineMessageSink*> sinks = m_messageSinks;
  // A sink added during this round gets its first message with the next one.
  for (IEngineMessageSink* sink : sinks) {
    if (std::find(m_messageSinks.begin(), m_messageSinks.end(), sink) != m_messageSinks.end()) {
      sink->OnEngineMessage(message);
    }
  }
}

void CLnmMonitorApp::Connect() {
  if (m_link) m_link->SendCode(monitor_codes::kConnect);
}

// Starts a dial whose failure is to be told at the icon, and first clears what an earlier one left
// behind. Without a link nothing is dialed, so no outcome is awaited.
void CLnmMonitorApp::ConnectFromTray() {
  m_trayDial = m_link != nullptr;
  m_trayDialSeen = false;
  m_trayDialLastReason.clear();
  m_trayDialGivenUp.stop();
  if (!m_trayDialFailure.empty()) {
    m_trayDialFailure.clear();
    ModifyTrayIcon(GetTrayTip());
  }
  Connect();
}

// The failure's text and the status word that ends the dial may come in either order. Here the
// text is kept, and the failure is told now, later by OnTrayDialStatus, or by the timer.
void CLnmMonitorApp::OnTrayDialReport(const CTzMessage& message) {
  std::unique_ptr<CDialerState> state = ParseObjectMessage<CDialerState>(message);
  if (!state || state->m_errorText.empty() || !m_trayDial) return;
  m_trayDialLastReason = state->m_errorText;
  if ((m_status & link_status::kDialing) != 0) return;  // the dialer may try again: the word tells
  if (m_trayDialSeen) {
    // The word left dialing before this report came.
    SayTrayDialFailure();
  } else {
    // A dial that failed before the engine ever said dialing may never say it.
    m_trayDialGivenUp.start();
  }
}

void CLnmMonitorApp::OnTrayDialStatus() {
  if (!m_trayDial) return;
  if ((m_status & link_status::kDialing) != 0) {
    m_trayDialSeen = true;
    m_trayDialGivenUp.stop();
    return;
  }
  // Dialing was seen and has ended with a reason known. Without a reason the dial stays awaited,
  // and OnTrayDialReport tells the failure when the text comes.
  if (m_trayDialSeen && !m_trayDialLastReason.empty()) SayTrayDialFailure();
}

void CLnmMonitorApp::SayTrayDialFailure() {
  if (!m_trayDial || m_trayDialLastReason.empty()) return;
  // Cleared so that one dial is told once, whichever of the three ways leads here first.
  m_trayDial = false;
  m_trayDialGivenUp.stop();
  // Stays in the icon's tip until the next tray dial or until the line is up.
  m_trayDialFailure = m_trayDialLastReason;
  m_trayDialLastReason.clear();
  ModifyTrayIcon(GetTrayTip());
  m_tray.ShowMessage(monitor_strings::BoxCaption(), m_trayDialFailure);
}

std::string CLnmMonitorApp::GetTrayTip() const {
  if (m_trayDialFailure.empty()) return GetStateText();
  return GetStateText() + "\n" + m_trayDialFailure;
}

void CLnmMonitorApp::Disconnect() {
  if (!m_link) return;
  // Recent traffic means that somebody may be using the line, so the user is asked first.
  // m_sawTraffic keeps a time that was never set out of the comparison.
  if (m_sawTraffic && tz::TickDiff(tz::Tick(), m_lastTrafficTime) <= kDisconnectAskMs) {
    AskDisconnect();
    return;
  }
  m_link->SendCode(monitor_codes::kDisconnect);
}

void CLnmMonitorApp::AskDisconnect() {
  if (m_disconnectAsking != 0) return;
  tz::MessageBoxAnswered answered = HoldBox(&CLnmMonitorApp::m_disconnectAsking, [this](int answer) {
    // The link in place now: the one asked about may have been replaced meanwhile.
    if (answer == tz::kIdYes && m_link) m_link->SendCode(monitor_codes::kDisconnect);
  });
  // Opened from the event loop, so the caller, possibly a client's message handler, returns first.
  // The slot is already held, which keeps a second question away meanwhile.
  QTimer::singleShot(0, m_context.get(), [answered = std::move(answered)] {
    std::string text = tz::LoadString(monitor_strings::kDisconnectQuestion);
    const size_t mark = text.find("%d");
    // The question's "%d" becomes the limit in seconds: 30000 ms would read as 30.
    if (mark != std::string::npos) text.replace(mark, 2, std::to_string(kDisconnectAskMs / 1000));
    tz::OpenMessageBox(text, monitor_strings::BoxCaption(),
                       tz::kMbYesNo | tz::kMbIconQuestion | tz::kMbDefaultSecondButton, answered);
  });
}

// Forgets the name while the line is down, so a name from an earlier connection does not reappear;
// with no name, a general text is returned.
std::string CLnmMonitorApp::GetConnectionName() {
  if ((m_status & (link_status::kOffline | link_status::kUnavailable)) != 0) m_connectionName.clear();
  return m_connectionName.empty() ? tz::LoadString(monitor_strings::kTheInternet) : m_connectionName;
}

std::string CLnmMonitorApp::GetStateText() const {
  uint32_t id = monitor_strings::kStatusUnknown;
  // The first match wins when several bits are set: online together with dialing reads as online.
  if (m_status & link_status::kOnline) {
    id = monitor_strings::kStateOnline;
  } else if (m_status & link_status::kOffline) {
    id = monitor_strings::kStateOffline;
  } else if (m_status & link_status::kDialing) {
    id = monitor_strings::kConnecting;
  } else if (m_status & link_status::kUnavailable) {
    id = monitor_strings::kStateUnavailable;
  }
  return tz::LoadString(id);
}

CMonitorTray::LinkState CLnmMonitorApp::TrayState() const {
  return {m_status, m_sawTraffic, m_lastTrafficTime};
}

int CLnmMonitorApp::GetStateIconId() {
  return m_tray.StateIconId(TrayState());
}

// Tries the stored port first, then counts upwards and wraps round. With a range of 4000 to 4002
// and 4001 stored, it tries 4001, 4002, 4000 and so on until one listens or the attempts run out.
bool CLnmMonitorApp::StartExtensionServer() {
  const int32_t stored = CMonitorProfile::GetInt("Setup", "AppPort", static_cast<int32_t>(kFirstAppPort));
  unsigned port = stored >= 1 && stored <= 65535 ? static_cast<unsigned>(stored) : kFirstAppPort;
  // The old server goes first, so that its port can be taken again.
  m_extServer.reset();
  for (int attempt = 0; attempt < kAppPortAttempts; ++attempt) {
    auto server = std::make_unique<CTrayExtListenSocket>(*m_listener, port);
    if (server->IsListening()) {
      m_extServer = std::move(server);
      break;
    }
    if (++port > m_appPortLast) port = m_appPortFirst;
  }
  if (!m_extServer) {
    // No port stays stored that nothing listens on.
    CMonitorProfile::Delete("Setup", "AppPort");
    return false;
  }
  CMonitorProfile::WriteInt("Setup", "AppPort", static_cast<int32_t>(m_extServer->Port()));
  return true;
}

// One reason is enough. Without a reachable engine there are no rights to go by, so the sheet may
// open.
bool CLnmMonitorApp::SheetAllowed() const {
  return m_permissions.AllowAdvanced() != 0 || (m_status & link_status::kUnavailable) != 0 || IsEngineLocal();
}

void CLnmMonitorApp::OpenPropertySheet() {
  if (m_openSheet) m_openSheet(*this);
}

void CLnmMonitorApp::OpenStatusDialog() {
  if (m_openStatus) m_openStatus(*this);
}

void CLnmMonitorApp::UnregisterOpenSheet(QWidget* sheet) {
  // A sheet that leaves late must not clear the entry of one opened since.
  if (m_openSheetWindow == sheet) m_openSheetWindow = nullptr;
}

void CLnmMonitorApp::UnregisterOpenStatusDialog(QWidget* dialog) {
  if (m_openStatusWindow == dialog) m_openStatusWindow = nullptr;
}

CLnmMonitorApp::Observed CLnmMonitorApp::Observe() const {
  Observed observed;
  observed.informationPending = m_informationPending;
  observed.informationReceived = m_informationReceived;
  observed.statisticsRequested = m_statisticsRequested;
  observed.quitRequested = m_quitRequested;
  observed.trayDialFailure = m_trayDialFailure;
  observed.messageSinks = m_messageSinks.size();
  observed.openSheet = m_openSheetWindow.data();
  observed.openStatus = m_openStatusWindow.data();
  // The sheet comes before the status dialog, and the sink window, which may be null, is the last
  // choice.
  observed.mainWindow = observed.openSheet    ? observed.openSheet
                        : observed.openStatus ? observed.openStatus
                                              : static_cast<QWidget*>(m_sink.get());
  return observed;
}

bool CLnmMonitorApp::StartEngineHost() {
  if (!m_sink) return false;
  return m_sink->StartProgram(m_programFolder + "/lnm", {}, m_programFolder);
}

bool CLnmMonitorApp::AddTrayIcon() {
  return m_tray.Add(TrayState(), GetTrayTip(), [this](ITrayIcon::Click click, QPoint at) {
    // The sink can be gone before a click is delivered, since the two are removed separately.
    if (m_sink) m_sink->OnTrayNotify(click, at);
  });
}

bool CLnmMonitorApp::ModifyTrayIcon(const std::string& tip) {
  return m_tray.Modify(TrayState(), tip);
}

bool CLnmMonitorApp::RefreshTrayIcon() {
  return m_tray.Refresh(TrayState(), GetTrayTip());
}

// The icon goes before the sink that handles its clicks. The window marker was handed to the sink
// at the start.
void CLnmMonitorApp::RemoveTrayIcon() {
  m_tray.Remove();
  m_sink.reset();
}

void CLnmMonitorApp::Quit() {
  m_quitRequested = true;
  // Without a Qt application there is no loop to end, so the process stops here, with no
  // destructors or exit handlers run.
  if (!QCoreApplication::instance()) ::_exit(0);
  // The quit ends the window the tray opened, as Cancel does: it keeps its place and stores
  // nothing else.
  if (m_sink) m_sink->CloseOpenDialog();
  // A stop during the information wait ends it as its end would: the file with what came so
  // far, and the write's result as the exit code.
  if (m_informationPending) {
    EndInformationWait();
    // The wait's own callback has queued the loop's end with its code; going on would queue a
    // second end with 0.
    return;
  }
  EndLoop(0);
}

void CLnmMonitorApp::AddMessageSink(IEngineMessageSink* sink) {
  // Sinks are not owned: one must be removed before it is destroyed. They are told in the order
  // they were added.
  m_messageSinks.push_back(sink);
}

void CLnmMonitorApp::RemoveMessageSink(IEngineMessageSink* sink) {
  std::erase(m_messageSinks, sink);
}
