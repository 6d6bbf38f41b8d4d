#include "engine/control/TzEngineApp.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>
#include <cstdlib>

#include "engine/control/ConfigAdmission.h"
#include "engine/control/ConfigProtocol.h"
#include "engine/control/EngineStrings.h"
#include "engine/control/IPMaskList.h"
#include "engine/control/LnmMonitorSocket.h"
#include "engine/control/LoadSievemarkThread.h"
#include "engine/control/RecordListAdapter.h"
#include "engine/control/ScheduleRecordList.h"
#include "engine/control/SchedulerThread.h"
#include "engine/control/SievemarkTrial.h"
#include "engine/control/SiteList.h"
#include "engine/control/TzEngineWnd.h"
#include "engine/control/shared/AutoGetSievemark.h"
#include "engine/control/shared/ConfigCodes.h"
#include "engine/control/shared/ConfigLoginLock.h"
#include "engine/control/shared/DataFile.h"
#include "engine/control/shared/DesktopMessageBox.h"
#include "engine/control/shared/Folders.h"
#include "engine/control/shared/RasDialerThread.h"
#include "engine/control/shared/SnmpMib.h"
#include "engine/control/shared/SocketErrorText.h"
#include "engine/control/shared/TextFormat.h"
#include "platform/core/Clock.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"
#include "platform/registry/Paths.h"
#include "platform/registry/Registry.h"

namespace es = engine_strings;

namespace {

// The configuration server could not listen.
constexpr uint32_t kConfigListenFailed = 147;
// The machine hive and its backup were lost: the engine runs on its defaults.
constexpr uint32_t kSettingsLost = 250;

void RegisterAppStrings() {
  static const tz::StringEntry kEntries[] = {
      {kConfigListenFailed,
       "Unable to open configuration listen socket on port %d.\n\nCorvantile will continue to function, but "
       "will not be able\nto be configured using the Corvantile Manager.\n\nAnother copy of Corvantile may "
       "be running or the\nport number may already be in use.\n\nPlease close any running copy of "
       "Corvantile or try\nusing a different port number."},
      {kSettingsLost,
       "The settings in \"%s\" and its backup could not be used: Corvantile runs on its default "
       "settings. The configuration login refuses every manager until it is set again on this "
       "computer (corvantile --set-login)."},
  };
  tz::RegisterStrings(kEntries);
}

}  // namespace

// What a change of settings asks of the engine; components that are not built in yet are
// simply absent, so their requests have nothing to act on.
class CTzEngineApp::SettingsHooks : public CEngineSettingsHooks {
 public:
  explicit SettingsHooks(CTzEngineApp& app) : m_app(app) {}
  void AddTrayIcon() override { m_app.AddTrayIcon(); }
  void RemoveTrayIcon() override { m_app.RemoveTrayIcon(); }
  bool HasMonitorLink() const override { return m_app.HasMonitorLink(); }
  bool IsMonitorLinkConnected() const override { return m_app.IsMonitorLinkConnected(); }
  void ReplaceProxyListeningSockets(const std::string& acceptIp, int32_t port) override {
    tz::CriticalSection::Lock lock(m_app.m_listenLock);
    if (m_app.m_proxyPart) m_app.m_proxyPart->ReplaceProxyListeningSockets(acceptIp, port);
    m_app.UpdateTrayTip();
  }
  void ClosePrefetchConnections() override {
    if (m_app.m_proxyPart) m_app.m_proxyPart->ClosePrefetchConnections();
  }
  void ApplyDialSettings(const DialEntrySettings& entry, int32_t idleDisconnectSeconds,
                         int32_t redials) override {
    m_app.m_dialOnDemand.ApplyDialSettings(
        CDodEntry(entry.name, entry.userId, entry.password, entry.domain, entry.callbackNumber),
        idleDisconnectSeconds, redials);
  }
  void BroadcastSettingReply(int32_t replyCode, const std::string& name, int32_t value) override {
    m_app.BroadcastSettingReply(replyCode, name, value);
  }

 private:
  CTzEngineApp& m_app;
};

CTzEngineApp& CTzEngineApp::Instance() {
  static CTzEngineApp app;
  return app;
}

CTzEngineApp::CTzEngineApp()
    : m_engineThread(*this),
      m_hooks(std::make_unique<SettingsHooks>(*this)),
      m_settings(m_hooks.get(), this),
      m_statistics(m_settings),
      m_dialSettings(m_settings),
      m_dialOnDemand(m_dialSettings, m_snmpLock),
      m_trayFactory(&CreateSystemTrayIcon),
      m_monitorFallbackPort(CLnmMonitorSocket::kDefaultAppPort) {}

CTzEngineApp::~CTzEngineApp() {
  ExitInstance();
}

bool CTzEngineApp::InitInstance() {
  if (m_loaded.load()) return true;
  // One engine per machine: its run flag says one is running already.
  if (tz::NamedMutex::Exists(kEngineRunMutex)) return false;
  std::srand(tz::Tick());
  engine_strings::Register();
  RegisterSocketErrorStrings();
  RegisterAppStrings();
  FixPaths();
  if (!m_engineThread.AttachCurrentThread()) return false;
  tz::Registry::SetIncidentHandler([this](const tz::HiveIncident& incident) { OnHiveIncident(incident); });
  m_loaded.store(true);
  return true;
}

void CTzEngineApp::ExitInstance() {
  if (!m_loaded.load()) return;
  ShutDown();
  tz::Registry::SetIncidentHandler({});
  if (m_engineThread.IsCurrent()) m_engineThread.DetachCurrentThread();
  m_loaded.store(false);
}

void CTzEngineApp::CheckSettingsHive() {
  const std::string hive = tz::Registry::HivePath(tz::RegRoot::kUsers);
  if (!tz::Registry::HiveReadable(tz::RegRoot::kUsers)) {
    // Nothing is known of the settings, the login included: run on the defaults, closed.
    ReportError(kErrorArchive, 0, tz::Registry::LastError());
    ReportError(kErrorArchive, 0, FormatText(tz::LoadString(kSettingsLost), {hive}));
    m_loginLocked.store(true);
  }
  if (CConfigLoginLock::IsSet()) m_loginLocked.store(true);
}

void CTzEngineApp::OnHiveIncident(const tz::HiveIncident& incident) {
  switch (incident.kind) {
    case tz::HiveIncident::Kind::kSetAside:
      ReportError(kErrorArchive, 0, incident.text);
      ReportError(kErrorArchive, 0,
                  FormatText(tz::LoadString(es::kBadArchiveRenamed), {incident.hive, incident.other}));
      return;
    case tz::HiveIncident::Kind::kBackupUsed:
      ReportError(kErrorArchive, 0,
                  FormatText(tz::LoadString(es::kUsingBackupArchive), {incident.hive, incident.other}));
      return;
    case tz::HiveIncident::Kind::kStartedEmpty:
      ReportError(kErrorArchive, 0, incident.text);
      // Only the machine hive holds the engine's settings and its login.
      if (incident.hive != tz::Registry::HivePath(tz::RegRoot::kUsers)) return;
      ReportError(kErrorArchive, 0, FormatText(tz::LoadString(kSettingsLost), {incident.hive}));
      LockConfigLogin();
      return;
  }
}

void CTzEngineApp::LockConfigLogin() {
  m_loginLocked.store(true);
  // Kept in the hive, so that a restart on the defaults does not open the engine either.
  if (!CConfigLoginLock::Set()) ReportError(kErrorArchive, 0, tz::Registry::LastError());
}

bool CTzEngineApp::LiftConfigLoginLock() {
  // The login may have been set again on this computer while the engine runs.
  if (!tz::Registry::HiveReadable(tz::RegRoot::kUsers) || CConfigLoginLock::IsSet()) return false;
  m_settings.LoadLoginSettings();
  // Never "no login": a lock that went without a login set in its place stays.
  if (!HasLogin()) return false;
  m_loginLocked.store(false);
  return true;
}

void CTzEngineApp::FixPaths() {
  // Data that the engine keeps beside itself lives in the machine folder.
  m_libraryFolder = tz::MachineDir();
  const std::string dataFolder = m_libraryFolder + "/Data";
  CreateFolderPath(dataFolder + "/");
  const bool dataFolderUsable = access(dataFolder.c_str(), W_OK | X_OK) == 0;
  m_dataFileBase = (dataFolderUsable ? dataFolder : m_libraryFolder) + "/Corvantile";
}

std::string CTzEngineApp::HostProgramFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

void CTzEngineApp::SetErrorCallback(CorvantileErrorCallback callback) {
  tz::CriticalSection::Lock lock(m_callbackLock);
  m_errorCallback = callback;
}

void CTzEngineApp::SetStatusCallback(CorvantileStatusCallback callback) {
  tz::CriticalSection::Lock lock(m_callbackLock);
  m_statusCallback = callback;
}

void CTzEngineApp::ReportStatus(uint32_t stringId) {
  tz::CriticalSection::Lock lock(m_callbackLock);
  if (!m_statusCallback) return;
  const std::string text = tz::LoadString(stringId);
  m_statusCallback(static_cast<int32_t>(stringId), 0, text.c_str());
}

void CTzEngineApp::ShowStatus(uint32_t stringId) {
  if (m_mainWindow) m_mainWindow->ShowStatus(stringId);
  ReportStatus(stringId);
}

void CTzEngineApp::PostStatus(uint32_t stringId) {
  std::lock_guard<std::mutex> lock(m_windowLock);
  if (m_mainWindow) m_mainWindow->PostStatus(stringId);
}

void CTzEngineApp::ReportError(int32_t kind, int32_t code, const std::string& text) {
  tz::CriticalSection::Lock lock(m_callbackLock);
  if (m_errorCallback) m_errorCallback(kind, code, text.c_str());
}

void CTzEngineApp::OnDiskFull() {
  // Stop the fetches that would fill the disk further.
  CancelScheduledRequests();
  CancelPrefetchRequests();
}

int CTzEngineApp::ShowMessageBox(const std::string& text, unsigned style) {
  if (m_service.load()) return 0;
  return tz::ShowMessageBox(text, tz::LoadString(es::kAppTitle), style | tz::kMbSystemModal);
}

int CTzEngineApp::ShowMessageBoxId(uint32_t stringId, unsigned style) {
  if (m_service.load()) return 0;
  return tz::ShowMessageBox(tz::LoadString(stringId), tz::LoadString(es::kAppTitle), style);
}

bool CTzEngineApp::PostQuitToEngineThread() {
  return m_engineThread.PostQuit();
}

int32_t CTzEngineApp::Initialize() {
  if (!m_loaded.load() && !InitInstance()) return 0;
  if (m_runMutex.Held() || !m_stopped.load() || m_shutDownDone) return 0;
  // The run flag tells the stop tools and the link engine that an engine runs.
  m_runMutex = tz::NamedMutex::Create(kEngineRunMutex);
  m_initializing.store(true);
  ShowStatus(es::kLoading);
  // Damage to the settings is dealt with, and reported, before the first setting is read.
  CheckSettingsHive();
  // The window with its splash.
  CreateMainWindow();
  // The machine's own name and address, then the tray icon.
  ShowStatus(es::kFindingIdentity);
  m_localHost.FindOwnIdentity();
  AddTrayIcon();
  // A shut-down refused so far (before the engine could stop) leaves no mark on it.
  m_shuttingDown.store(false);
  m_stopped.store(false);
  // From here a shut-down asked for during a status report ends the start-up: nothing more
  // is created after the components were deleted.
  if (!Step(es::kInitSnmp)) return 0;
  m_snmpMib = std::make_unique<CSnmpMib>();
  m_dialOnDemand.SetSnmpMib(m_snmpMib.get());
  if (!Step(es::kInitProxySettings)) return 0;
  m_settings.LoadProxySettings();
  m_settings.LoadLoginSettings();
  if (!Step(es::kInitClientList)) return 0;
  // The proxy path's components come from the engine library's factory; without one the
  // engine runs with its control part alone.
  if (m_proxyPartFactory && !m_proxyPart) {
    std::unique_ptr<CProxyPart> part = m_proxyPartFactory(*this);
    tz::CriticalSection::Lock lock(m_listenLock);
    m_proxyPart = std::move(part);
  }
  if (m_proxyPart) m_proxyPart->CreateClientList();
  if (!Step(es::kInitDnsCache)) return 0;
  if (m_proxyPart) m_proxyPart->CreateDnsCache();
  if (!Step(es::kInitPrefetchFilters)) return 0;
  if (m_proxyPart) m_proxyPart->CreatePrefetchFilters();
  if (!Step(es::kInitAlwaysCheckFilters)) return 0;
  if (m_proxyPart) m_proxyPart->CreateAlwaysCheckFilters();
  if (!Step(es::kInitIpMasks)) return 0;
  m_ipMasks = std::make_unique<CIPMaskList>(
      ListFile(".IPMasks"), m_recordHandles,
      [this](const std::string& dotted) { return IsLocalPeer(dotted); }, this);
  {
    CIPMaskList& masks = *m_ipMasks;
    m_ipMaskRecords = std::make_unique<CRecordListAdapter<CIPMask>>(
        "CIPMask", CRecordListAdapter<CIPMask>::Operations{
                       [&masks](const std::function<void(const CIPMask&)>& visit) { masks.ForEach(visit); },
                       [&masks](std::unique_ptr<CIPMask> received) { return masks.Add(std::move(received)); },
                       [&masks](const CIPMask& received) { return masks.Change(received); },
                       [&masks](uint32_t handle) { return masks.Delete(handle); },
                       {},
                       {}});
  }
  if (!Step(es::kInitSites)) return 0;
  // The exact-host sites mark their hosts in the DNS cache, which goes before them at
  // shut-down; by then no manager can edit the sites any more.
  m_sites = std::make_unique<CSiteList>(ListFile(".Sites"), m_recordHandles,
                                        m_proxyPart ? m_proxyPart->SiteMarks() : nullptr, this);
  {
    CSiteList& sites = *m_sites;
    m_siteRecords = std::make_unique<CRecordListAdapter<CSite>>(
        "CSite", CRecordListAdapter<CSite>::Operations{
                     [&sites](const std::function<void(const CSite&)>& visit) { sites.ForEach(visit); },
                     [&sites](std::unique_ptr<CSite> received) { return sites.Add(std::move(received)); },
                     [&sites](const CSite& received) { return sites.Change(received); },
                     [&sites](uint32_t handle) { return sites.Delete(handle); },
                     {},
                     {}});
  }
  if (!Step(es::kInitFilterSites)) return 0;
  if (m_proxyPart) m_proxyPart->CreateFilterSites();
  if (!Step(es::kInitAdSites)) return 0;
  if (m_proxyPart) m_proxyPart->CreateAdSites();
  // Cache values (the cache folder is made here), prefetch and dial values, and the
  // set-up values, which also put the tray icon up as configured.
  if (!Step(es::kInitHttpCache)) return 0;
  m_settings.LoadCacheSettings();
  if (m_proxyPart) m_proxyPart->CreateHttpCache();
  m_settings.LoadPrefetchSettings();
  m_settings.ReadAlwaysCheckIgnoreCase();
  m_settings.LoadDialSettings();
  m_settings.LoadSetupSettings();
  if (!Step(es::kInitRequestList)) return 0;
  if (m_proxyPart) m_proxyPart->CreateRequestList();
  if (!Step(es::kOpeningListenSocket)) return 0;
  if (m_proxyPart) {
    tz::CriticalSection::Lock lock(m_listenLock);
    m_proxyPart->OpenProxyListeningSockets(m_settings.Get(EngineText::kAcceptIp),
                                           m_settings.Get(EngineDword::kPort));
  }
  if (!Step(es::kOpeningLinkwatchSocket)) return 0;
  if (!m_monitorLink) CreateMonitorLink();
  if (!Step(es::kOpeningConfigSocket)) return 0;
  OpenConfigServer();
  if (!Step(es::kInitPrefetchThreads)) return 0;
  if (m_proxyPart) m_proxyPart->CreatePrefetchManager();
  if (!Step(es::kStartingSievemarkLoader)) return 0;
  m_settings.LoadSievemarkSettings();
  RestartSievemarkLoader();
  if (!Step(es::kInitDialer)) return 0;
  {
    // The engine hangs up its own idle connection; the entry's redials come with the
    // section's next load, which gives the dialer the whole entry.
    const CDodEntry entry = m_dialSettings.GetDialEntry();
    m_dialerThread =
        CRasDialerThread::Create(entry.m_entryName, entry.m_userName, entry.m_password, entry.m_domain,
                                 entry.m_callbackNumber, m_settings.Get(EngineDword::kIdleDisconnect));
    if (m_dialerThread) {
      m_dialerThread->SetIdleDisconnect(true);
      m_dialOnDemand.SetDialerThread(m_dialerThread.get());
      m_settings.LoadDialSettings();
    }
  }
  if (!Step(es::kInitScheduler)) return 0;
  {
    m_schedulerHost = std::make_unique<SchedulerHost>(*this);
    auto scheduler =
        std::make_unique<CSchedulerThread>(ListFile(".SCH"), m_recordHandles, *m_schedulerHost, this);
    m_scheduleRecords = std::make_unique<CScheduleRecordList>(*scheduler);
    std::unique_lock<std::shared_mutex> lock(m_schedulerLock);
    m_scheduler = std::move(scheduler);
  }
  if (!Step(es::kDialerInitialized)) return 0;
  m_initializing.store(false);
  UpdateTrayTip();
  if (!Step(es::kAcceptingConnections)) return 0;
  return 0;
}

bool CTzEngineApp::Step(uint32_t statusId) {
  ShowStatus(statusId);
  return !m_stopped.load();
}

void CTzEngineApp::CreateMainWindow() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    std::fprintf(stderr, "Corvantile: the host made no application object; running without a window\n");
    return;
  }
  const QString platform = QGuiApplication::platformName();
  if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
    // A desktop shows the engine's boxes; a headless engine keeps the default (standard error).
    tz::SetMessageBoxHandler(ShowDesktopMessageBox);
  }
  auto* window = new CTzEngineWnd(*this);
  std::lock_guard<std::mutex> lock(m_windowLock);
  m_mainWindow = window;
}

void CTzEngineApp::StartedAsService() {
  m_service.store(true);
}

void CTzEngineApp::Run() {
  if (!m_mainWindow) return;
  m_engineThread.Run();
}

int32_t CTzEngineApp::ShutDown() {
  // 1. A dial in progress refuses; the host asks again.
  if (m_dialerThread && m_dialerThread->IsBusy()) return 0;
  // 2.
  m_shuttingDown.store(true);
  if (m_stopped.load()) return 0;
  // 3.
  m_stopped.store(true);
  UpdateTrayTip();
  // 4.
  DeleteMonitorLinks();
  // 5. Nothing more is fetched once the engine stops.
  if (m_configProtocol) {
    CancelScheduledRequests();
    CancelPrefetchRequests();
  }
  // 6. Forget the dialer thread; it is stopped at step 14.
  m_dialOnDemand.SetDialerThread(nullptr);
  StopScheduler();
  // 7. The prefetch threads stop; the DNS cache writes its file, the HTTP cache its index.
  if (m_proxyPart) {
    m_proxyPart->DeletePrefetchManager();
    m_proxyPart->DeleteDnsCache();
    m_proxyPart->DeleteHttpCache();
  }
  // 8. The proxy's listening sockets with their connections, then the configuration
  // server with its connections.
  if (m_proxyPart) {
    tz::CriticalSection::Lock lock(m_listenLock);
    m_proxyPart->CloseProxyListeningSockets();
  }
  CloseConfigServer();
  // 11. The connections are gone: nothing shares a request any more.
  if (m_proxyPart) {
    m_proxyPart->DeleteRequestList();
    m_proxyPart->DeleteClientList();
  }
  // 12. The load thread ends first; then the basic list, then the resolved one.
  UnloadSievemarkLists();
  // 13. The lists, in this order: ad sites, filter sites, sites, the two filter lists, IP
  // masks.
  if (m_proxyPart) {
    m_proxyPart->DeleteAdSites();
    m_proxyPart->DeleteFilterSites();
  }
  m_siteRecords.reset();
  m_sites.reset();
  if (m_proxyPart) m_proxyPart->DeleteFilterLists();
  m_ipMaskRecords.reset();
  m_ipMasks.reset();
  {
    // Other threads read the part under the listening-socket lock (the tray's state); it
    // is freed outside it.
    std::unique_ptr<CProxyPart> part;
    {
      tz::CriticalSection::Lock lock(m_listenLock);
      part = std::move(m_proxyPart);
    }
    part.reset();
  }
  // 14. The dialer hangs up what it dialed itself.
  if (m_dialerThread) CRasDialerThread::Stop(std::move(m_dialerThread));
  // 15.
  m_dialOnDemand.SetSnmpMib(nullptr);
  m_snmpMib.reset();
  // 16.
  DestroyMainWindow();
  // 17.
  m_runMutex.Release();
  m_shutDownDone = true;
  return 1;
}

int32_t CTzEngineApp::PostShutDown() {
  if (!m_engineThread.PostQuit()) std::_Exit(0);
  // A shut-down asked for by the host never prompts; the tray's own command does.
  std::lock_guard<std::mutex> lock(m_windowLock);
  if (m_mainWindow) m_mainWindow->PostShutDownEngine();
  return 1;
}

void CTzEngineApp::DestroyMainWindow() {
  CTzEngineWnd* window = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_windowLock);
    window = m_mainWindow;
    m_mainWindow = nullptr;
  }
  if (m_trayIcon) {
    m_trayIcon->Remove();
    m_trayIcon.reset();
  }
  // Without the application object the widgets cannot be freed safely; the process ends.
  if (window && QCoreApplication::instance()) delete window;
}

void CTzEngineApp::OnMainWindowDestroyed() {
  {
    std::lock_guard<std::mutex> lock(m_windowLock);
    m_mainWindow = nullptr;
  }
  if (m_trayIcon) {
    m_trayIcon->Remove();
    m_trayIcon.reset();
  }
}

void CTzEngineApp::OpenConfigServer() {
  const int32_t port = m_settings.ReadConfigPort();
  auto protocol = std::make_unique<CConfigProtocol>(*this);
  const bool listening = port >= 0 && port <= 65535 && protocol->Open(static_cast<unsigned>(port));
  {
    std::unique_lock<std::shared_mutex> lock(m_configLock);
    m_configProtocol = std::move(protocol);
  }
  if (!listening) {
    // The engine goes on without managers.
    ShowMessageBox(FormatText(tz::LoadString(kConfigListenFailed), {std::to_string(port)}), tz::kMbIconStop);
  }
}

void CTzEngineApp::CloseConfigServer() {
  std::unique_ptr<CConfigProtocol> protocol;
  {
    std::unique_lock<std::shared_mutex> lock(m_configLock);
    protocol = std::move(m_configProtocol);
    // Freed under the lock, so that no announcement from another thread is still using it.
    protocol.reset();
  }
}

unsigned CTzEngineApp::ConfigPort() const {
  std::shared_lock<std::shared_mutex> lock(m_configLock);
  return m_configProtocol && m_configProtocol->IsListening() ? m_configProtocol->Port() : 0;
}

template <class Call>
int CTzEngineApp::WithConfigProtocol(const Call& call) {
  std::shared_lock<std::shared_mutex> lock(m_configLock);
  return m_configProtocol ? call(*m_configProtocol) : 0;
}

int CTzEngineApp::BroadcastClientAdded(const CTzObject& client) {
  return WithConfigProtocol([&](CConfigProtocol& p) {
    return p.BroadcastToClientSubscribers(client, config_code::kReplyClient, '+');
  });
}

int CTzEngineApp::BroadcastClientRemoved(const CTzObject& client) {
  return WithConfigProtocol([&](CConfigProtocol& p) {
    return p.BroadcastToClientSubscribers(client, config_code::kReplyClientGone, '-');
  });
}

int CTzEngineApp::BroadcastClientChanged(const CTzObject& client) {
  return WithConfigProtocol([&](CConfigProtocol& p) {
    return p.BroadcastToClientSubscribers(client, config_code::kReplyClientChanged, '+');
  });
}

int CTzEngineApp::BroadcastRequestStarted(const CTzObject& request) {
  return WithConfigProtocol([&](CConfigProtocol& p) {
    return p.BroadcastToRequestSubscribers(request, config_code::kReplyRequest, '+');
  });
}

int CTzEngineApp::BroadcastRequestChanged(const CTzObject& request) {
  return WithConfigProtocol([&](CConfigProtocol& p) {
    return p.BroadcastToRequestSubscribers(request, config_code::kReplyRequestChanged, '+');
  });
}

int CTzEngineApp::BroadcastRequestEnded(const CTzObject& request) {
  return WithConfigProtocol([&](CConfigProtocol& p) {
    return p.BroadcastToRequestSubscribers(request, config_code::kReplyRequestEnded, '-');
  });
}

int CTzEngineApp::SendMessageBoxToManagers(const std::string& text, unsigned style) {
  return WithConfigProtocol([&](CConfigProtocol& p) { return p.SendMessageBox(text, style); });
}

int CTzEngineApp::BroadcastSettingReply(int32_t replyCode, const std::string& name, int32_t value) {
  return WithConfigProtocol(
      [&](CConfigProtocol& p) { return p.BroadcastSettingReply(replyCode, name, value); });
}

int CTzEngineApp::BroadcastClientPayload(std::string_view payload) {
  return WithConfigProtocol([&](CConfigProtocol& p) {
    if (!p.Server()) return 0;
    return p.Server()->Broadcast(payload,
                                 [](const CConfigClientSocket& client) { return client.WantsClientList(); });
  });
}

bool CTzEngineApp::WakeLocalManager() {
  return WithConfigProtocol([](CConfigProtocol& p) { return p.WakeLocalManager() ? 1 : 0; }) != 0;
}

bool CTzEngineApp::IsLocalPeer(const std::string& dotted) {
  return m_localPeerTest ? m_localPeerTest(dotted) : m_localHost.IsLocalAddress(dotted);
}

bool CTzEngineApp::IsAllowedByIPMasks(const std::string& dotted) {
  // Without its list the engine must not fall open: only this computer is admitted.
  return m_ipMasks ? m_ipMasks->IsAllowed(dotted) : IsLocalPeer(dotted);
}

bool CTzEngineApp::AdmitConfigPeer(const std::string& dotted) {
  const CConfigAdmission admission([this] { return m_settings.Get(EngineDword::kAllowRemoteConfig) != 0; },
                                   [this](const std::string& peer) { return IsLocalPeer(peer); },
                                   [this](const std::string& peer) { return IsAllowedByIPMasks(peer); });
  return admission.Admit(dotted);
}

bool CTzEngineApp::CheckConfigLogin(const std::string& userId, const std::string& password) {
  if (m_loginLocked.load() && !LiftConfigLoginLock()) return false;
  return CheckLogin(userId, password) || !HasLogin();
}

bool CTzEngineApp::HasLogin() const {
  return !m_settings.Get(EngineText::kLoginUserId).empty() ||
         !m_settings.Get(EngineText::kLoginPassword).empty();
}

bool CTzEngineApp::CheckLogin(const std::string& userId, const std::string& password) const {
  return userId == m_settings.Get(EngineText::kLoginUserId) &&
         password == m_settings.Get(EngineText::kLoginPassword);
}

void CTzEngineApp::EngineThread::OnThreadMessage(uint32_t id, uintptr_t wParam, intptr_t /*lParam*/) {
  if (id == kMsgSievemarkWarning) m_app.ShowSievemarkWarning(static_cast<uint32_t>(wParam));
}

void CTzEngineApp::ShowSievemarkWarning(uint32_t stringId) {
  std::string text = tz::LoadString(stringId);
  if (stringId == es::kSievemarkListsOld)
    text = FormatText(text, {m_settings.Get(EngineText::kListDownloadPage)});
  ShowMessageBox(text, tz::kMbIconExclamation);
}

CTzEngineApp::SievemarkPair CTzEngineApp::SievemarkLists() const {
  std::lock_guard<std::mutex> lock(m_sievemarkLock);
  return m_sievemark;
}

bool CTzEngineApp::IsUrlAllowedBySievemark(const std::string& url) {
  if (m_settings.Get(EngineDword::kEnableSievemark) == 0) return true;
  const uint32_t banned = static_cast<uint32_t>(m_settings.Get(EngineDword::kBannedCategories));
  if (banned == 0) return true;
  const SievemarkPair lists = SievemarkLists();
  if (!lists.basic && !lists.resolved) return true;
  // Asked at most once for both lists; the site list takes its own lock before a filter's.
  int approvedAnswer = -1;
  const std::function<bool(const std::string&)> approved = [this, &approvedAnswer](const std::string& full) {
    if (approvedAnswer < 0) {
      CSiteList* sites = m_sites.get();
      approvedAnswer = sites != nullptr && sites->MatchApprovedUrl(full) ? 1 : 0;
    }
    return approvedAnswer == 1;
  };
  if (lists.basic && !lists.basic->IsAllowed(url, banned, approved)) return false;
  if (m_settings.Get(EngineDword::kCheckIp) != 0 && lists.resolved &&
      !lists.resolved->IsAllowed(url, banned, approved))
    return false;
  return true;
}

bool CTzEngineApp::AreSievemarkListsLoaded() const {
  const SievemarkPair lists = SievemarkLists();
  return (lists.basic && lists.basic->IsLoaded()) || (lists.resolved && lists.resolved->IsLoaded());
}

// Without a list object the state is 0, as for an expired list.
int32_t CTzEngineApp::GetBasicListState() const {
  const SievemarkPair lists = SievemarkLists();
  return lists.basic ? lists.basic->RunningState() : 0;
}

int32_t CTzEngineApp::GetAddressListState() const {
  const SievemarkPair lists = SievemarkLists();
  return lists.resolved ? lists.resolved->RunningState() : 0;
}

int32_t CTzEngineApp::IsProfessionalList() const {
  const SievemarkPair lists = SievemarkLists();
  return lists.basic ? lists.basic->IsProfessionalList() : 0;
}

std::optional<int64_t> CTzEngineApp::GetBasicListFileTime() const {
  const SievemarkPair lists = SievemarkLists();
  if (!lists.basic) return std::nullopt;
  return lists.basic->GetListTime();
}

std::optional<int64_t> CTzEngineApp::GetAddressListFileTime() const {
  const SievemarkPair lists = SievemarkLists();
  if (!lists.resolved) return std::nullopt;
  return lists.resolved->GetListTime();
}

bool CTzEngineApp::OnSievemarkListsReady(std::shared_ptr<CSievemarkFilter> basic,
                                         std::shared_ptr<CSievemarkFilter> resolved) {
  SievemarkPair previous;
  {
    std::lock_guard<std::mutex> lock(m_sievemarkLock);
    previous = std::exchange(m_sievemark, SievemarkPair{std::move(basic), std::move(resolved)});
  }
  // The pair replaced goes here, outside the lock, unless a request still holds it.
  previous = SievemarkPair{};
  {
    std::lock_guard<std::mutex> lock(m_windowLock);
    if (m_mainWindow) m_mainWindow->PostListsReady();
  }
  std::lock_guard<std::mutex> lock(m_loaderLock);
  if (m_reloadPending) {
    m_reloadPending = false;
    return true;
  }
  m_loading = false;
  m_sievemarkHandOver.Set();
  return false;
}

void CTzEngineApp::UnloadSievemarkLists() {
  std::unique_ptr<CLoadSievemarkThread> loader;
  {
    std::lock_guard<std::mutex> lock(m_loaderLock);
    m_reloadPending = false;
    loader = std::move(m_loader);
  }
  if (loader) {
    m_sievemarkHandOver.Wait();
    loader.reset();
  }
  SievemarkPair lists;
  {
    std::lock_guard<std::mutex> lock(m_sievemarkLock);
    lists = std::exchange(m_sievemark, SievemarkPair{});
  }
  lists.basic.reset();
  lists.resolved.reset();
}

void CTzEngineApp::RestartSievemarkLoader() {
  std::lock_guard<std::mutex> lock(m_loaderLock);
  if (m_loading) {
    m_reloadPending = true;
    return;
  }
  StartSievemarkLoaderLocked();
}

void CTzEngineApp::StartSievemarkLoaderLocked() {
  // A thread that has handed over only has its return left.
  m_loader.reset();
  m_sievemarkHandOver.Reset();
  m_loading = true;
  m_loader = std::make_unique<CLoadSievemarkThread>(
      [this] { return MakeSievemarkContext(); },
      [this](std::shared_ptr<CSievemarkFilter> basic, std::shared_ptr<CSievemarkFilter> resolved) {
        return OnSievemarkListsReady(std::move(basic), std::move(resolved));
      });
}

bool CTzEngineApp::IsSievemarkLoaderBusy() const {
  std::lock_guard<std::mutex> lock(m_loaderLock);
  return m_loading;
}

void CTzEngineApp::SuppressSievemarkWarnings() {
  m_sievemarkWarnings.expiredShown.store(true);
  m_sievemarkWarnings.oldShown.store(true);
}

void CTzEngineApp::SetSievemarkLibraryCandidates(std::vector<std::string> paths) {
  std::lock_guard<std::mutex> lock(m_loaderLock);
  m_sievemarkLibraries = std::move(paths);
}

std::vector<std::string> CTzEngineApp::SievemarkLibraryCandidates() const {
  {
    std::lock_guard<std::mutex> lock(m_loaderLock);
    if (!m_sievemarkLibraries.empty()) return m_sievemarkLibraries;
  }
  // The categoriser ships beside the engine library; a host may keep it beside itself.
  std::vector<std::string> paths;
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&CTzEngineApp::Instance), &info) != 0 &&
      info.dli_fname != nullptr) {
    const std::string library(info.dli_fname);
    const size_t slash = library.rfind('/');
    if (slash != std::string::npos && library[0] == '/')
      paths.push_back(library.substr(0, slash) + "/liburlgrade.so");
  }
  const std::string host = HostProgramFolder();
  if (!host.empty() && (paths.empty() || paths[0] != host + "/liburlgrade.so"))
    paths.push_back(host + "/liburlgrade.so");
  return paths;
}

SievemarkLoadContext CTzEngineApp::MakeSievemarkContext() {
  SievemarkLoadContext context;
  context.libraryCandidates = SievemarkLibraryCandidates();
  // The lists live with the engine's own data, never wherever the process happens to be.
  context.listFolders = {m_libraryFolder + "/", m_libraryFolder + "/Sievemark/"};
  const std::string host = HostProgramFolder();
  if (!host.empty()) context.listFolders.push_back(host + "/");
  context.proListTestUrl = m_settings.Get(EngineText::kProListTestUrl);
  context.postStatus = [this](uint32_t id) { PostStatus(id); };
  // Boxes belong to the engine thread, which shows nothing while the engine is a service.
  context.postWarning = [this](uint32_t id) {
    m_engineThread.Post(EngineThread::kMsgSievemarkWarning, static_cast<uintptr_t>(id));
  };
  context.warnings = &m_sievemarkWarnings;
  return context;
}

void CTzEngineApp::CancelPrefetchRequests() {
  if (m_proxyPart) m_proxyPart->CancelPrefetchRequests();
}

void CTzEngineApp::CancelScheduledRequests() {
  if (m_proxyPart) m_proxyPart->CancelScheduledRequests();
}

// The part exists from before the proxy listens until after its connections have gone.
void CTzEngineApp::FinishResponse(const CHttpHeader& request, const CHttpHeader& response) {
  if (m_proxyPart) m_proxyPart->FinishResponse(request, response);
}

void CTzEngineApp::PrefetchCachedPage(const CHttpHeader& request, const CHttpHeader& response,
                                      std::string_view page) {
  if (m_proxyPart) m_proxyPart->PrefetchCachedPage(request, response, page);
}

void CTzEngineApp::QueueScheduledUrl(const std::string& url, int32_t maxDepth, uint32_t item, int32_t kind) {
  if (m_proxyPart) m_proxyPart->QueueScheduledUrl(url, maxDepth, item, kind);
}

bool CTzEngineApp::IsProxyListening() const {
  tz::CriticalSection::Lock lock(m_listenLock);
  return m_proxyPart && m_proxyPart->IsProxyListening();
}

bool CTzEngineApp::TrayModeShowsIcon() const {
  const int32_t mode = m_settings.Get(EngineDword::kShowSystemTrayIcon);
  // Mode 2 shows the icon only while the link to the link monitor is down.
  return mode == 1 || (mode == 2 && !IsMonitorLinkConnected());
}

bool CTzEngineApp::IsMonitorLinkConnected() const {
  return m_monitorLink && m_monitorLink->IsConnected();
}

void CTzEngineApp::CreateMonitorLink() {
  CLnmMonitorSocket::Hooks hooks;
  hooks.name = tz::LoadString(es::kAppTitle);
  hooks.linkChanged = [this] { OnMonitorLinkChanged(); };
  hooks.buildMenu = [this](CMenuItemList& items) {
    if (m_mainWindow) m_mainWindow->BuildTrayMenu(items);
  };
  hooks.runCommand = [this](int32_t commandId) {
    if (m_mainWindow) m_mainWindow->PostMenuCommand(commandId);
  };
  m_monitorLink = std::make_unique<CLnmMonitorSocket>(std::move(hooks),
                                                      CLnmMonitorSocket::ReadAppPort(m_monitorFallbackPort));
  // The link reports nothing while it is being made; a connect that failed at once shows
  // the icon now.
  OnMonitorLinkChanged();
}

void CTzEngineApp::ReconnectMonitorLink() {
  std::erase_if(m_retiredLinks,
                [](const std::unique_ptr<CLnmMonitorSocket>& link) { return !link->IsHandling(); });
  if (m_monitorLink && m_monitorLink->IsFailed()) {
    if (m_monitorLink->IsHandling()) {
      m_retiredLinks.push_back(std::move(m_monitorLink));
    } else {
      m_monitorLink.reset();
    }
  }
  // Nothing new once the engine has stopped; before its start-up reaches the link, a tick
  // that comes early (a start-up box runs the loop) makes it.
  if (!m_monitorLink && !m_stopped.load()) CreateMonitorLink();
}

void CTzEngineApp::DeleteMonitorLinks() {
  if (m_monitorLink) {
    m_monitorLink->Close();
    m_retiredLinks.push_back(std::move(m_monitorLink));
  }
  // A link whose notice is still being handled cannot go now: it is closed and stays among
  // the retired ones, to be freed with the application object.
  std::erase_if(m_retiredLinks,
                [](const std::unique_ptr<CLnmMonitorSocket>& link) { return !link->IsHandling(); });
}

void CTzEngineApp::ForceBrowserProxy() {
  m_browserProxy.ForceBrowserProxy(m_settings.Get(EngineDword::kForceIeProxy) != 0,
                                   m_settings.Get(EngineDword::kPort));
}

void CTzEngineApp::OnMonitorLinkChanged() {
  if (m_stopped.load() || !m_monitorLink) return;
  if (m_settings.Get(EngineDword::kShowSystemTrayIcon) != 2) return;
  if (m_monitorLink->IsConnected()) {
    RemoveTrayIcon();
  } else {
    AddTrayIcon();
  }
}

bool CTzEngineApp::AddTrayIcon() {
  // An icon that is up already keeps its tip, as the desktop keeps it when asked to add
  // an icon it shows.
  if (TrayModeShowsIcon() && m_trayIcon && m_trayIcon->IsShown()) return true;
  return AddTrayIconWithTip(tz::LoadString(es::kTipInitializing));
}

bool CTzEngineApp::AddTrayIconWithTip(const std::string& tip) {
  if (!TrayModeShowsIcon()) return true;
  if (!m_mainWindow) return false;
  if (!m_trayIcon) {
    m_trayIcon = m_trayFactory(m_mainWindow);
    if (!m_trayIcon) return false;
    CTzEngineWnd* window = m_mainWindow;
    m_trayIcon->SetClickHandler(
        [window](ITrayIcon::Click click, QPoint at) { window->OnTrayClick(click, at); });
  }
  return m_trayIcon->Add(tip);
}

void CTzEngineApp::RemoveTrayIcon() {
  if (m_mainWindow && m_trayIcon) m_trayIcon->Remove();
}

bool CTzEngineApp::SetTrayTip(const std::string& text) {
  if (!TrayModeShowsIcon()) return true;
  if (m_trayIcon && m_trayIcon->SetTip(text)) return true;
  // The desktop lost the icon (its shell restarted): put it up again with this tip.
  return AddTrayIconWithTip(text);
}

std::string CTzEngineApp::TrayTipText() const {
  if (m_initializing.load()) return tz::LoadString(es::kTipInitializing);
  uint32_t state = es::kStateShuttingDown;
  if (!m_shuttingDown.load()) state = IsProxyListening() ? es::kStateRunning : es::kStateNotListening;
  return FormatText(tz::LoadString(es::kTipState),
                    {tz::LoadString(es::kUsersUnlimited), tz::LoadString(state)});
}

bool CTzEngineApp::UpdateTrayTip() {
  return SetTrayTip(TrayTipText());
}

bool CTzEngineApp::StartManager(const std::vector<std::string>& arguments) {
  // A manager on this computer is connected already: it comes to the front instead.
  if (WakeLocalManager()) return true;
  const std::string program =
      m_managerProgram.empty() ? HostProgramFolder() + "/TzManager" : m_managerProgram;
  if (program.empty() || program[0] != '/') return false;
  const QFileInfo info(QString::fromStdString(program));
  if (!info.isFile() || !info.isExecutable()) return false;
  QStringList args;
  for (const std::string& argument : arguments) args << QString::fromStdString(argument);
  return QProcess::startDetached(QString::fromStdString(program), args);
}

// The schedule's view of the engine: the prefetcher's queue and the managers.
class CTzEngineApp::SchedulerHost final : public CSchedulerHost {
 public:
  explicit SchedulerHost(CTzEngineApp& app) : m_app(app) {}

  void QueueScheduledUrl(const std::string& url, int32_t depth, uint32_t handle, int32_t kind) override {
    m_app.QueueScheduledUrl(url, depth, handle, kind);
  }
  void BroadcastItemChanged(const CSchedulerItem& item) override {
    m_app.WithConfigProtocol([&](CConfigProtocol& p) {
      return p.Server() ? p.Server()->BroadcastObject(item, config_code::kReplyScheduleChanged) : 0;
    });
  }
  void BroadcastItemDeleted(uint32_t handle, const char* className) override {
    m_app.WithConfigProtocol([&](CConfigProtocol& p) {
      return p.Server()
                 ? p.Server()->SendDeletion(nullptr, config_code::kReplyScheduleDeleted, handle, className)
                 : 0;
    });
  }

 private:
  CTzEngineApp& m_app;
};

void CTzEngineApp::ReportSchedulerResult(uint32_t item, const std::string& text, int32_t code) {
  std::shared_lock<std::shared_mutex> lock(m_schedulerLock);
  if (m_scheduler) m_scheduler->SetResult(item, text, code);
}

void CTzEngineApp::StopScheduler() {
  std::unique_ptr<CSchedulerThread> scheduler;
  {
    std::unique_lock<std::shared_mutex> lock(m_schedulerLock);
    scheduler = std::move(m_scheduler);
  }
  m_scheduleRecords.reset();
  if (!scheduler) return;
  if (!scheduler->Stop(tz::MessageThread::kStopTimeoutMs)) {
    tz::MessageThread::Abandon(std::move(scheduler));
    return;
  }
  scheduler.reset();  // saves the file when it is dirty
}

bool CTzEngineApp::GetSievemarkListFile(int32_t kind, std::string* path, int64_t* fileTime,
                                        bool* professional) const {
  const SievemarkPair lists = SievemarkLists();
  const std::shared_ptr<CSievemarkFilter>& filter = kind == 1 ? lists.basic : lists.resolved;
  if (!filter || !filter->IsLoaded() || filter->GetListPath().empty()) return false;
  *path = filter->GetListPath();
  *fileTime = filter->GetListTime();
  *professional = lists.basic && lists.basic->IsLoaded() && lists.basic->IsProfessionalList() != 0;
  return true;
}

int32_t CTzEngineApp::TrySievemarkListFile(const std::string& path) const {
  return SievemarkTrialLoad(SievemarkLibraryCandidates(), path);
}

std::string CTzEngineApp::SievemarkListLocation() const {
  return CAutoGetSievemark::ListLocation(m_settings.Get(EngineText::kListServer));
}

std::string CTzEngineApp::DataFolder() const {
  const size_t slash = m_dataFileBase.rfind('/');
  return slash == std::string::npos ? std::string() : m_dataFileBase.substr(0, slash);
}
