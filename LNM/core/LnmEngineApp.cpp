#include "LNM/core/LnmEngineApp.h"

#include <strings.h>
#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "LNM/core/DirecPC.h"
#include "LNM/core/EngineSinkWnd.h"
#include "LNM/core/EngineWindows.h"
#include "LNM/core/IcsApi.h"
#include "LNM/core/IpRangeList.h"
#include "LNM/core/LnmResources.h"
#include "LNM/core/LnmStrings.h"
#include "LNM/core/MonitorListenSocket.h"
#include "LNM/shared/DialerState.h"
#include "LNM/shared/IcsConf.h"
#include "LNM/shared/IcsStats.h"
#include "LNM/shared/MonitorCodes.h"
#include "common/dialer/RasDialerThread.h"
#include "common/dialer/SnmpMib.h"
#include "common/records/DataFile.h"
#include "common/records/TextFormat.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"
#include "platform/mib2/Mib2.h"
#include "platform/named/WindowMarker.h"
#include "platform/ras/RasService.h"
#include "platform/registry/Paths.h"
#include "platform/service/ServiceManager.h"

namespace {

constexpr char kNoEntryText[] = "No dial up phonebook entry has been selected.";

// The states in which a dial waits for its caller, after the steps of a dial and before
// the connection is up (tz::kRasStateConnected).
constexpr uint32_t kRasStateInteractive = 0x1000;
constexpr uint32_t kRasStateRetryAuthentication = 0x1001;
constexpr uint32_t kRasStateCallbackSetByCaller = 0x1002;
constexpr uint32_t kRasStatePasswordExpired = 0x1003;

}  // namespace

// The dialer reports on the dial-up service's thread; the window it posts to may be going
// away meanwhile, so the post happens under a lock that the shut-down takes to forget it.
struct CLnmEngineApp::DialerRelay {
  std::mutex lock;
  CEngineSinkWnd* window = nullptr;

  void Post(uint32_t state, uint32_t error) {
    std::lock_guard<std::mutex> guard(lock);
    if (window == nullptr) return;
    QMetaObject::invokeMethod(
        window, [window = window, state, error] { window->OnDialerMessage(state, error); },
        Qt::QueuedConnection);
  }
  void Forget() {
    std::lock_guard<std::mutex> guard(lock);
    window = nullptr;
  }
};

bool CLnmEngineApp::CanShowWindows() const {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr && !m_service.load();
}

void CLnmEngineApp::AddTrayIcon() {
  if (m_tray || !m_sinkWindow || !CanShowWindows()) return;
  m_tray = m_trayFactory ? m_trayFactory(nullptr)
                         : CreateDesktopTrayIcon(lnm_resources::Icon(lnm_resources::kEngineIcon));
  // A desktop without a tray has no place for it.
  if (!m_tray || !m_tray->Add(m_appName)) {
    m_tray.reset();
    return;
  }
  CEngineSinkWnd* window = m_sinkWindow;
  m_tray->SetClickHandler([window](ITrayIcon::Click click, QPoint at) {
    // The icon's own handler returns before a dialog's loop starts.
    const uint32_t message = click == ITrayIcon::Click::kDoubleLeft ? CEngineSinkWnd::kMouseDoubleClick
                             : click == ITrayIcon::Click::kContext  ? CEngineSinkWnd::kMouseContext
                                                                    : 0;
    if (message == 0) return;
    QMetaObject::invokeMethod(
        window, [window, message, at] { window->OnNotify(message, at); }, Qt::QueuedConnection);
  });
}

std::unique_ptr<tz::Mib2> CLnmEngineApp::MakeMib2() const {
  return m_mib2Factory ? m_mib2Factory() : std::make_unique<tz::Mib2>();
}

CLnmEngineApp::CLnmEngineApp(Parts parts)
    : m_settings(this),
      m_windows(std::move(parts.windows)),
      m_trayFactory(std::move(parts.trayIcons)),
      m_mib2Factory(std::move(parts.mib2)),
      m_icsCandidates(std::move(parts.icsCandidates)) {}

CLnmEngineApp::~CLnmEngineApp() = default;

bool CLnmEngineApp::InitInstance() {
  if (m_loaded) return true;
  if (!QCoreApplication::instance()) return false;
  // Taking the name is the test: two loads at once cannot both win it.
  std::unique_ptr<tz::WindowMarker> marker = tz::WindowMarker::Create(kWindowClass);
  if (!marker) return false;
  if (!m_engineThread.AttachCurrentThread()) return false;
  m_marker = marker.release();
  std::string folder = tz::MachineDir();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  m_rangeFilePath = folder + "/" + kRangeFileName;
  lnm_strings::Register();
  const std::string title = tz::LoadString(lnm_strings::kAppTitle);
  m_appName = title.substr(0, title.find('\n'));
  m_loaded = true;
  return true;
}

int CLnmEngineApp::ShowMessageBox(const std::string& text, unsigned style) {
  if (m_service.load()) return 0;
  return tz::ShowMessageBox(text, m_appName, style | tz::kMbSystemModal);
}

void CLnmEngineApp::OpenMessageBox(const std::string& text, unsigned style) {
  if (m_service.load()) return;
  tz::OpenMessageBox(text, m_appName, style | tz::kMbSystemModal);
}

void CLnmEngineApp::OpenRefusalBox(const std::string& text, unsigned style) {
  if (m_service.load()) return;
  tz::OpenMessageBox(text, m_appName, style & ~static_cast<unsigned>(tz::kMbSystemModal));
}

void CLnmEngineApp::ReportError(int32_t, int32_t, const std::string& text) {
  if (m_service.load()) {
    tz::ServiceManager::LogError("LNMNT", text);
    return;
  }
  std::fprintf(stderr, "LNM: %s\n", text.c_str());
  std::fflush(stderr);
}

int32_t CLnmEngineApp::Initialize() {
  if (!m_loaded || m_initialized) return 0;
  m_initialized = true;
  m_shutDown = false;
  m_lastStatus = 0;
  m_connectionName.clear();
  m_dialStateText.clear();
  // Until the sockets listen, the status text says the engine is initializing.
  m_initializing = true;
  // The hidden window, whose tick drives the engine.
  {
    std::lock_guard<std::mutex> lock(m_windowLock);
    m_sinkWindow = new CEngineSinkWnd(*this);
  }
  // Every Setup value exists from the first start on.
  m_settings.LoadSetupSettings();
  // The link reader. Every query walks the tables afresh: the link state is read once a second anyway.
  m_snmp = std::make_unique<CSnmpMib>(MakeMib2());
  m_snmp->SetSnapshotInterval(0);
  // The sharing plug-in, only from the host program's own folder.
  {
    std::vector<std::string> candidates;
    if (m_icsCandidates) candidates = m_icsCandidates();
    if (candidates.empty()) candidates = CIcsApi::DefaultCandidates();
    m_icsApi = std::make_unique<CIcsApi>(candidates, MakeMib2());
    // Sharing stored as on is put back: what it set up went with the machine's last start.
    // Nobody may be there to read why it could not (a service at boot): it is logged too.
    m_icsApi->Resume();
    if (!m_icsApi->FailureText().empty()) ReportError(0, 0, m_icsApi->FailureText());
  }
  // The dialer. The link engine dials only on request: no idle hang-up, no system autodial.
  m_dialerThread = CRasDialerThread::Create("", "", "", "", "", CRasDialerThread::kDefaultIdleSeconds, true);
  if (m_dialerThread) m_dialerThread->SetIdleDisconnect(false);
  if (const std::shared_ptr<CRasDialer> dialer = Dialer()) dialer->SetErrorSink(this);
  // Whether the dialer's end hangs up, and the entry it dials with.
  HangUpOnExitChanged(m_settings.Get(LnmSetup::kHangUpOnExit));
  LoadDialSettings();
  // The dialer's reports, to the hidden window.
  m_relay = std::make_shared<DialerRelay>();
  m_relay->window = m_sinkWindow;
  if (const std::shared_ptr<CRasDialer> dialer = Dialer()) {
    dialer->SetNotificationTarget(
        [relay = m_relay](uint32_t state, uint32_t error) { relay->Post(state, error); });
  }
  // The ranges of the peers admitted from the network.
  m_ipRanges = std::make_unique<CIpRangeList>(m_rangeFilePath, m_handles);
  // The monitors' sockets: the configured address and 127.0.0.1.
  CreateMainSocket(ListenFailure::kShowAndWait);
  CreateLocalSocket();
  m_initializing = false;
  // The satellite control.
  m_direcPc = std::make_unique<CDirecPC>();
  return 0;
}

void CLnmEngineApp::CreateMainSocket(ListenFailure tell) {
  const int32_t port = m_settings.Get(LnmSetup::kPort);
  m_mainSocket = std::make_unique<CMonitorListenSocket>(*this, m_settings.GetIpAddr(), port);
  if (m_mainSocket->IsListening() || tell == ListenFailure::kSilent) return;
  const std::string text =
      FormatText(tz::LoadString(lnm_strings::kMonitorListenFailed), {std::to_string(port)});
  if (tell == ListenFailure::kShowAndWait) {
    ShowMessageBox(text, tz::kMbOk | tz::kMbIconStop);
  } else {
    OpenMessageBox(text, tz::kMbOk | tz::kMbIconStop);
  }
}

void CLnmEngineApp::CreateLocalSocket() {
  // Listening on every address already covers 127.0.0.1: the second socket cannot bind
  // and goes at once.
  m_localSocket =
      std::make_unique<CMonitorListenSocket>(*this, kLocalAddress, m_settings.Get(LnmSetup::kPort));
  if (!m_localSocket->IsListening()) m_localSocket.reset();
}

void CLnmEngineApp::Run() {
  if (!m_sinkWindow) return;
  AddTrayIcon();
  m_engineThread.Run();
}

int32_t CLnmEngineApp::ShutDown() {
  // Refused while a dial runs or the satellite control is busy; nothing is freed then.
  if (m_dialerThread && m_dialerThread->IsBusy()) return 0;
  if (m_direcPc && m_direcPc->State() != 0) return 0;
  // Refused when there is nothing to shut down.
  if (!m_initialized || m_shutDown) return 0;
  m_shutDown = true;
  // The components go: the link state no longer asks the dialer; the sockets go with their monitors, then
  // the ranges (which save their file), the reader and the satellite control.
  std::unique_ptr<CRasDialerThread> dialerThread = std::move(m_dialerThread);
  if (m_relay) m_relay->Forget();
  m_icsApi.reset();
  m_mainSocket.reset();
  m_localSocket.reset();
  m_ipRanges.reset();
  m_snmp.reset();
  m_direcPc.reset();
  // The dialer goes last: its end hangs up what it dialed itself when HangUpOnExit is set.
  CRasDialerThread::Stop(std::move(dialerThread));
  if (m_tray) m_tray->Remove();
  m_tray.reset();
  // The window goes with the engine: the host never unloads the library, and its exit
  // runs after the host's application object has gone.
  CEngineSinkWnd* window = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_windowLock);
    window = m_sinkWindow;
    m_sinkWindow = nullptr;
  }
  delete window;
  m_initialized = false;
  return 1;
}

int32_t CLnmEngineApp::PostShutDown() {
  if (!m_engineThread.PostQuit()) std::_Exit(0);
  // A shut-down asked for by the host never asks for confirmation.
  std::lock_guard<std::mutex> lock(m_windowLock);
  if (m_sinkWindow) {
    QMetaObject::invokeMethod(
        m_sinkWindow, [window = m_sinkWindow] { window->Quit(false); }, Qt::QueuedConnection);
  }
  return 1;
}

void CLnmEngineApp::QuitWithoutWarning() {
  if (m_sinkWindow) {
    m_sinkWindow->Quit(false);
  } else if (!m_engineThread.PostQuit()) {
    std::_Exit(0);
  }
}

int CLnmEngineApp::BroadcastText(const std::string& text) {
  int reached = 0;
  if (m_mainSocket) reached += m_mainSocket->BroadcastText(text);
  if (m_localSocket) reached += m_localSocket->BroadcastText(text);
  return reached;
}

bool CLnmEngineApp::IsIcsBound() const {
  return m_icsApi && m_icsApi->IsBound();
}

void CLnmEngineApp::FillIcsStatistics(CIcsStats& stats) {
  CIcsApi::StatisticsBlock block{};
  if (m_icsApi && m_icsApi->GetStatistics(block) != 0) block.fill(0);
  stats.FromBlock(block);
}

CIcsConf CLnmEngineApp::GetIcsConfiguration() {
  CIcsConf conf;
  if (!m_icsApi) return conf;
  CIcsConf::Block block{};
  m_icsApi->GetConfiguration(block);
  conf.FromBlock(block);
  m_icsApi->GetInternetAdapters(conf.m_internetAdapters);
  m_icsApi->GetHomeAdapters(conf.m_homeAdapters);
  return conf;
}

void CLnmEngineApp::ApplyIcsConfiguration(const CIcsConf& conf) {
  if (!m_icsApi) return;
  // Only what the engine interprets reaches the plug-in; the other words and the text stay
  // zero.
  CIcsConf::Block block{};
  CIcsConf::PutBlockWord(block, 0, conf.m_words[0]);
  CIcsConf::PutBlockWord(block, 1, conf.m_words[1]);
  CIcsConf::PutBlockText(block, CIcsConf::kInternetOffset, conf.m_internetAdapter);
  CIcsConf::PutBlockText(block, CIcsConf::kHomeOffset, conf.m_homeAdapter);
  SetIcsConfiguration(block);
}

uint32_t CLnmEngineApp::SetIcsConfiguration(CIcsConf::Block& block) {
  if (!m_icsApi) return CIcsApi::kNotBound;
  const uint32_t result = m_icsApi->SetConfiguration(block);
  if (!m_icsApi->FailureText().empty()) TellMonitorsWhyNotShared();
  return result;
}

std::string CLnmEngineApp::IcsFailureText() const {
  return m_icsApi ? m_icsApi->FailureText() : std::string();
}

void CLnmEngineApp::TellMonitorsWhyNotShared() {
  ForEachSocket([](CMonitorListenSocket& socket) { socket.SendWhyNotShared(nullptr); });
}

bool CLnmEngineApp::HasDirecPc() const {
  return m_direcPc && m_direcPc->IsCreated();
}

std::shared_ptr<CRasDialer> CLnmEngineApp::Dialer() const {
  return m_dialerThread ? m_dialerThread->GetDialer() : nullptr;
}

bool CLnmEngineApp::HasUsableDialer() const {
  const std::shared_ptr<CRasDialer> dialer = Dialer();
  return dialer && (dialer->IsRasLoaded() || tz::OpenRasService() != nullptr);
}

void CLnmEngineApp::HangUpOnExitChanged(int32_t value) {
  if (const std::shared_ptr<CRasDialer> dialer = Dialer()) dialer->SetHangUpAtDestruction(value != 0);
}

int32_t CLnmEngineApp::GetStatusFlags() {
  int32_t status = link_status::kOffline;
  if (m_dialerThread) {
    const std::shared_ptr<CRasDialer> dialer = Dialer();
    if (dialer && dialer->IsConnected()) {
      status = link_status::kOwnConnection | link_status::kOnline;
    } else if (m_dialerThread->IsBusy() || (dialer && dialer->IsDialing())) {
      status = link_status::kDialing;
    }
  }
  const bool direcPc = HasDirecPc();
  if (direcPc) {
    const int16_t state = m_direcPc->State();
    if (state == 3) {
      status = link_status::kOwnConnection | link_status::kOnline;
    } else if (state == 1) {
      status = link_status::kDialing;
    }
  }
  if (status == link_status::kOffline && !direcPc && m_snmp && m_snmp->GetDefaultRouteRow(true) != nullptr) {
    status = link_status::kOnline;
  }
  return status;
}

void CLnmEngineApp::Poll() {
  if (m_shutDown || !m_initialized) return;
  KeepListeningSocketsUp();
  const int32_t status = GetStatusFlags();
  if (status == m_lastStatus) return;
  const std::string notice = std::to_string(monitor_codes::kStatus) + " 1 + " + std::to_string(status);
  ForEachSocket([&](CMonitorListenSocket& socket) {
    socket.BroadcastText(notice);
    m_lastStatus = status;
    if (status & link_status::kOffline) {
      socket.TakeBaseline();
      m_connectionName.clear();
    }
    if (status & link_status::kOnline) {
      socket.RecomputeConnectTime();
      if (m_dialerThread) m_connectionName = m_dialerThread->GetConnectionName();
    }
    if ((status & link_status::kDialing) && m_dialerThread)
      m_connectionName = m_dialerThread->GetConnectionName();
  });
  BroadcastText(std::to_string(monitor_codes::kConnectionName) + " 0 + " + GetConnectionName());
}

int32_t CLnmEngineApp::Dial() {
  if (m_shutDown || !m_initialized) return 0;
  Poll();
  ForEachSocket([](CMonitorListenSocket& socket) { socket.TakeBaseline(); });
  if (HasDirecPc()) {
    m_direcPc->Connect();
    return 0;
  }
  if (!m_dialerThread) return 0;
  // Without an entry the phone book's first one is taken, as at the start: a phone book that
  // could not be read then (its description missing or faulty) is read again now.
  if (m_dial.name.empty()) GetDialEntryName(true);
  if (!m_dial.name.empty()) {
    // A second request while one dials would wait for it on this thread: the running dial
    // answers both.
    if (m_dialerThread->IsBusy()) return 0;
    return m_dialerThread->RequestDial(false);
  }
  if (m_sinkWindow) {
    Poll();
    // A phone book that cannot be read fails the dial with its reason, which the dialer
    // holds as its error text and has told the host.
    const std::shared_ptr<CRasDialer> dialer = Dialer();
    const bool broken = dialer && dialer->IsRasBroken();
    if (dialer && !broken) dialer->SetErrorText(kNoEntryText);
    const uint32_t state = broken ? tz::kRasStateDisconnected : kNoEntryState;
    const uint32_t error = broken ? tz::kRasErrorCannotStart : kNoEntryState;
    QMetaObject::invokeMethod(
        m_sinkWindow, [window = m_sinkWindow, state, error] { window->OnDialerMessage(state, error); },
        Qt::QueuedConnection);
  }
  return 0;
}

void CLnmEngineApp::HangUp() {
  if (m_shutDown || !m_initialized) return;
  if (m_dialerThread) m_dialerThread->RequestHangUpCancelling();
  if (HasDirecPc()) m_direcPc->Disconnect();
}

std::string CLnmEngineApp::GetConnectionName() {
  if ((m_lastStatus & (link_status::kOffline | link_status::kUnavailable)) != 0 || !m_dialerThread)
    m_connectionName.clear();
  return m_connectionName;
}

std::string CLnmEngineApp::GetStatusText() {
  if (m_initializing) return "Linkwatch Engine is initializing";
  if (m_lastStatus & link_status::kDialing) return m_dialStateText.empty() ? "Dialing" : m_dialStateText;
  m_dialStateText.clear();
  if (m_lastStatus & link_status::kOnline) return "LNM Server is available and connected to the Internet";
  if (m_lastStatus & link_status::kOffline)
    return "LNM Server is available, but not connected to the Internet";
  return std::string();
}

int CLnmEngineApp::GetStateIconId() const {
  return (m_lastStatus & link_status::kOnline) ? lnm_resources::kConnectedIcon : lnm_resources::kEngineIcon;
}

std::string CLnmEngineApp::DialStateText(uint32_t state) {
  static const char* const kSteps[] = {"Opening port",
                                       "Port opened",
                                       "Dialing",
                                       "Connected",
                                       "All devices are connected",
                                       "Verifying user name and password",
                                       "Authenticate notify",
                                       "Authenticate retry",
                                       "Authenticate callback",
                                       "Authenticate change password",
                                       "Authenticate project",
                                       "Authenticate link speed",
                                       "Authenticate ACK",
                                       "Reauthenticate",
                                       "Logging onto network",
                                       "Prepare for callback",
                                       "Wait for modem reset",
                                       "Wait for callback",
                                       "Projected",
                                       "Start authentication",
                                       "Callback complete",
                                       "Logon to network",
                                       "Subentry connected",
                                       "Subentry disconnected"};
  if (state < std::size(kSteps)) return kSteps[state];
  switch (state) {
    case kNoEntryState:
      return kNoEntryText;
    case kRasStateInteractive:
      return "Interactive";
    case kRasStateRetryAuthentication:
      return "Retry authentication";
    case kRasStateCallbackSetByCaller:
      return "Callback set by caller";
    case kRasStatePasswordExpired:
      return "Password expired";
    case tz::kRasStateConnected:
      return "Connected";
    case tz::kRasStateDisconnected:
      return "Disconnected";
    default:
      return "Unknown dialer state";
  }
}

void CLnmEngineApp::OnDialerState(uint32_t state, uint32_t error) {
  if (m_shutDown || !m_initialized) return;
  m_dialStateText = DialStateText(state);
  std::string errorText;
  if (error != 0) {
    if (const std::shared_ptr<CRasDialer> dialer = Dialer()) errorText = dialer->GetLastError();
  }
  if (m_sinkWindow) m_sinkWindow->SetLastErrorText(errorText);
  const CDialerState record(state, error, m_dialStateText, errorText, GetConnectionName());
  ForEachSocket(
      [&](CMonitorListenSocket& socket) { socket.BroadcastObject(record, monitor_codes::kDialerState); });
}

std::string CLnmEngineApp::GetDialEntryName(bool reopen) {
  std::string name = m_dialSettings.ReadText(CLnmDialSettings::Text::kName);
  const std::shared_ptr<CRasDialer> dialer = Dialer();
  if (!name.empty() || dialer == nullptr) return name;
  std::vector<std::string> entries;
  if (!dialer->GetEntryNames(entries, reopen) || entries.empty()) return name;
  std::string userName;
  std::string password;
  std::string domain;
  std::string callbackNumber;
  if (!dialer->GetEntryDialParams(entries.front(), &userName, &password, &domain, &callbackNumber))
    return name;
  name = entries.front();
  SetDialEntryName(name);
  SetDialUserId(userName);
  SetDialPassword(password);
  SetDialDomain(domain);
  SetDialCallbackNumber(callbackNumber);
  return name;
}

void CLnmEngineApp::LoadDialSettings() {
  CLnmDialSettings::Values values = m_dialSettings.Load();
  m_dial = values;
  m_dial.name = GetDialEntryName();
  m_dial.userId = m_dialSettings.ReadText(CLnmDialSettings::Text::kUserId);
  m_dial.password = m_dialSettings.ReadText(CLnmDialSettings::Text::kPassword);
  m_dial.domain = m_dialSettings.ReadText(CLnmDialSettings::Text::kDomain);
  m_dial.callbackNumber = m_dialSettings.ReadText(CLnmDialSettings::Text::kCallbackNumber);
  if (m_dialerThread) m_dialerThread->SetIdleSeconds(m_dial.idleDisconnect);
  GiveEntryToDialer();
}

void CLnmEngineApp::GiveEntryToDialer() {
  const std::shared_ptr<CRasDialer> dialer = Dialer();
  if (dialer == nullptr) return;
  // Tries below one still make one attempt.
  const int32_t redials = m_dial.dialTries > 1 ? m_dial.dialTries - 1 : 0;
  dialer->SetEntry(m_dial.name, m_dial.userId, m_dial.password, m_dial.domain, redials);
  dialer->SetCallbackNumber(m_dial.callbackNumber);
}

void CLnmEngineApp::SetDialText(CLnmDialSettings::Text which, const std::string& value) {
  switch (which) {
    case CLnmDialSettings::Text::kName:
      m_dial.name = value;
      break;
    case CLnmDialSettings::Text::kUserId:
      m_dial.userId = value;
      break;
    case CLnmDialSettings::Text::kPassword:
      m_dial.password = value;
      break;
    case CLnmDialSettings::Text::kDomain:
      m_dial.domain = value;
      break;
    case CLnmDialSettings::Text::kCallbackNumber:
      m_dial.callbackNumber = value;
      break;
  }
  m_dialSettings.WriteText(which, value);
  GiveEntryToDialer();
}

void CLnmEngineApp::SetDialEntryName(const std::string& value) {
  SetDialText(CLnmDialSettings::Text::kName, value);
}
void CLnmEngineApp::SetDialUserId(const std::string& value) {
  SetDialText(CLnmDialSettings::Text::kUserId, value);
}
void CLnmEngineApp::SetDialPassword(const std::string& value) {
  SetDialText(CLnmDialSettings::Text::kPassword, value);
}
void CLnmEngineApp::SetDialDomain(const std::string& value) {
  SetDialText(CLnmDialSettings::Text::kDomain, value);
}
void CLnmEngineApp::SetDialCallbackNumber(const std::string& value) {
  SetDialText(CLnmDialSettings::Text::kCallbackNumber, value);
}

void CLnmEngineApp::SetDialEntry(const std::string& name, std::string userName, std::string password,
                                 std::string domain, std::string callbackNumber) {
  const bool otherEntry = name != m_dial.name;
  if (otherEntry && password.empty()) {
    const std::shared_ptr<CRasDialer> dialer = Dialer();
    if (dialer != nullptr) dialer->FillFromPhoneBook(name, &userName, &password, &domain, &callbackNumber);
  }
  SetDialEntryName(name);
  SetDialUserId(userName);
  if (otherEntry || !password.empty()) SetDialPassword(password);
  SetDialDomain(domain);
  SetDialCallbackNumber(callbackNumber);
}

std::optional<std::string> CLnmEngineApp::GetDialSetting(const std::string& typedName) const {
  return m_dialSettings.Get(typedName);
}

void CLnmEngineApp::SetDialSetting(const std::string& text) {
  const std::optional<std::string> name = m_dialSettings.Set(text);
  if (!name) return;
  LoadDialSettings();
  if (strcasecmp(name->c_str(), "Name") == 0) SetDialEntryName(GetDialEntryName());
}

void CLnmEngineApp::KeepListeningSocketsUp() {
  if (m_shutDown || !m_initialized) return;
  bool recreateLocal = false;
  if (m_mainSocket && !m_mainSocket->IsListening()) {
    m_mainSocket.reset();
    if (m_localSocket && !m_localSocket->IsListening()) {
      m_localSocket.reset();
      recreateLocal = true;
    }
  }
  if (!m_mainSocket) CreateMainSocket(ListenFailure::kSilent);
  if (recreateLocal) CreateLocalSocket();
}

void CLnmEngineApp::ReplaceListeningSockets() {
  m_replacementPosted = false;
  if (m_shutDown || !m_initialized) return;
  m_mainSocket.reset();
  m_localSocket.reset();
  // A monitor changed the address: the engine goes on serving while the box stands.
  CreateMainSocket(ListenFailure::kOpen);
  CreateLocalSocket();
}

void CLnmEngineApp::ListeningAddressChanged() {
  // The request that changed the address is still being handled on a connection of the
  // sockets to be replaced: they go once it has returned.
  if (!m_sinkWindow || m_replacementPosted) return;
  m_replacementPosted = true;
  QMetaObject::invokeMethod(
      m_sinkWindow, [this] { ReplaceListeningSockets(); }, Qt::QueuedConnection);
}

void CLnmEngineApp::AllowValueChanged(int code, int32_t value) {
  BroadcastText(std::to_string(code) + " 1 + " + std::to_string(value));
}
