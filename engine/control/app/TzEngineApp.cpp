#include "engine/control/app/TzEngineApp.h"

#include <unistd.h>

#include <cstdlib>

#include "common/dialer/RasDialerThread.h"
#include "common/dialer/SnmpMib.h"
#include "common/net/SocketErrorText.h"
#include "common/records/ConfigCodes.h"
#include "common/records/Folders.h"
#include "common/records/TextFormat.h"
#include "common/settings/ConfigLoginLock.h"
#include "engine/control/app/TzEngineWnd.h"
#include "engine/control/config/ConfigAdmission.h"
#include "engine/control/config/ConfigProtocol.h"
#include "engine/control/dialer/LnmMonitorSocket.h"
#include "engine/control/lists/ConfigRecordList.h"
#include "engine/control/lists/IPMaskList.h"
#include "engine/control/lists/LoadSievemarkThread.h"
#include "engine/control/lists/SiteList.h"
#include "engine/control/schedule/ScheduleRecordList.h"
#include "engine/control/schedule/SchedulerThread.h"
#include "engine/seams/EngineStrings.h"
#include "platform/core/Clock.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"
#include "platform/registry/Paths.h"
#include "platform/registry/Registry.h"

// The application object's host interface, its reports and boxes, the settings hive and
// the configuration login, the configuration server with the notices to managers, the
// schedule's host and the proxy part's facades. The start-up, the shut-down, the category
// lists and the tray live in the TzEngineApp*.cpp files named after them; the state of the
// last two, of the link to the link monitor and of the notices to managers lives in the
// components those files forward to.

namespace es = engine_strings;

namespace {

// The configuration server could not listen.
constexpr uint32_t kConfigListenFailed = 147;
// The machine hive and its backup were lost: the engine runs on its defaults.
constexpr uint32_t kSettingsLost = 250;
// The machine hive came back from a backup older than its configuration login.
constexpr uint32_t kOlderLoginRestored = 252;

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
      {kOlderLoginRestored,
       "The settings in \"%s\" came back from a backup older than the configuration login. The "
       "configuration login refuses every manager until it is set again on this computer "
       "(corvantile --set-login)."},
  };
  tz::RegisterStrings(kEntries);
}

}  // namespace

// What a change of settings asks of the engine; components that are not built in yet are
// simply absent, so their requests have nothing to act on.
class CTzEngineApp::SettingsHooks : public CEngineSettingsHooks {
 public:
  explicit SettingsHooks(CTzEngineApp& app) : m_app(app) {}
  void AddTrayIcon() override { m_app.m_tray.AddTrayIcon(); }
  void RemoveTrayIcon() override { m_app.m_tray.RemoveTrayIcon(); }
  bool HasMonitorLink() const override { return m_app.m_monitorLinks.HasLink(); }
  bool IsMonitorLinkConnected() const override { return m_app.m_monitorLinks.IsConnected(); }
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
    m_app.m_managers.BroadcastSettingReply(replyCode, name, value);
  }

 private:
  CTzEngineApp& m_app;
};

CTzEngineApp::CTzEngineApp(Parts parts)
    : m_engineThread(*this),
      m_hooks(std::make_unique<SettingsHooks>(*this)),
      m_settings(m_hooks.get()),
      m_statistics(m_settings),
      m_dialSettings(m_settings),
      m_dialOnDemand(m_dialSettings, m_snmpLock),
      m_proxyPartFactory(std::move(parts.proxyParts)),
      m_localPeerTest(std::move(parts.localPeerTest)),
      m_monitorLinks([this] { return MonitorLinkHooks(); }),
      m_tray(m_settings, [this] { return m_monitorLinks.IsConnected(); }),
      m_sievemarkLists(m_settings, SievemarkHooks()) {
  m_settings.SetSievemarkLists(&m_sievemarkLists);
}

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
  m_sievemarkLists.SetFolders(m_libraryFolder, HostProgramFolder());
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
  CheckRestoredLogin();
  if (CConfigLoginLock::IsSet()) m_loginLocked.store(true);
}

void CTzEngineApp::CheckRestoredLogin() {
  // Whoever restored the hive (this engine or any other program that reads it), the seal
  // of the login that replaced the backup's came with it.
  if (!CConfigLoginLock::LockIfRestoredLoginDiffers()) return;
  ReportError(kErrorArchive, 0,
              FormatText(tz::LoadString(kOlderLoginRestored), {tz::Registry::HivePath(tz::RegRoot::kUsers)}));
  LockConfigLogin();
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
      if (incident.hive == tz::Registry::HivePath(tz::RegRoot::kUsers)) CheckRestoredLogin();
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

void CTzEngineApp::OpenMessageBox(const std::string& text, unsigned style) {
  if (m_service.load()) return;
  tz::OpenMessageBox(text, tz::LoadString(es::kAppTitle), style);
}

void CTzEngineApp::OpenMessageBoxId(uint32_t stringId, unsigned style) {
  OpenMessageBox(tz::LoadString(stringId), style);
}

bool CTzEngineApp::PostQuitToEngineThread() {
  return m_engineThread.PostQuit();
}

void CTzEngineApp::StartedAsService() {
  m_service.store(true);
}

void CTzEngineApp::Run() {
  if (!m_mainWindow) return;
  m_engineThread.Run();
  if (m_mainWindow) m_mainWindow->OnLoopEnded();
}

int32_t CTzEngineApp::PostShutDown() {
  if (!m_engineThread.PostQuit()) std::_Exit(0);
  // A shut-down asked for by the host never prompts; the tray's own command does.
  std::lock_guard<std::mutex> lock(m_windowLock);
  if (m_mainWindow) m_mainWindow->PostShutDownEngine();
  return 1;
}

void CTzEngineApp::OpenConfigServer() {
  const int32_t port = m_settings.ReadConfigPort();
  if (!m_managers.Open(std::make_unique<CConfigProtocol>(*this), port)) {
    // The engine goes on without managers.
    ShowMessageBox(FormatText(tz::LoadString(kConfigListenFailed), {std::to_string(port)}), tz::kMbIconStop);
  }
}

void CTzEngineApp::CloseConfigServer() {
  m_managers.Close();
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
  // The hive may have come back from a backup since the last login (it is found at the
  // first read after the damage, by any program).
  if (!m_loginLocked.load()) CheckRestoredLogin();
  if (m_loginLocked.load() && !LiftConfigLoginLock()) return false;
  // A pair that does not match may still be let in by no login at all, as it is stored now.
  return CheckLogin(userId, password) || !HasLogin();
}

bool CTzEngineApp::HasLogin() const {
  return !m_settings.Get(EngineText::kLoginUserId).empty() ||
         !m_settings.Get(EngineText::kLoginPassword).empty();
}

bool CTzEngineApp::CheckLogin(const std::string& userId, const std::string& password) {
  // An unreadable hive would read as no login at all: the login held since it was last read
  // stays in force then.
  if (tz::Registry::HiveReadable(tz::RegRoot::kUsers)) m_settings.LoadLoginSettings();
  return userId == m_settings.Get(EngineText::kLoginUserId) &&
         password == m_settings.Get(EngineText::kLoginPassword);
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

void CTzEngineApp::ForceBrowserProxy() {
  m_browserProxy.ForceBrowserProxy(m_settings.Get(EngineDword::kForceIeProxy) != 0,
                                   m_settings.Get(EngineDword::kPort));
}

// The schedule's view of the engine: the prefetcher's queue and the managers.
class CTzEngineApp::SchedulerHost final : public CSchedulerHost {
 public:
  explicit SchedulerHost(CTzEngineApp& app) : m_app(app) {}

  void QueueScheduledUrl(const std::string& url, int32_t depth, uint32_t handle, int32_t kind) override {
    m_app.QueueScheduledUrl(url, depth, handle, kind);
  }
  void BroadcastItemChanged(const CSchedulerItem& item) override {
    m_app.m_managers.BroadcastScheduleItemChanged(item);
  }
  void BroadcastItemDeleted(uint32_t handle, const char* className) override {
    m_app.m_managers.BroadcastScheduleItemDeleted(handle, className);
  }

 private:
  CTzEngineApp& m_app;
};

void CTzEngineApp::CreateScheduler() {
  m_schedulerHost = std::make_unique<SchedulerHost>(*this);
  auto scheduler =
      std::make_unique<CSchedulerThread>(ListFile(".SCH"), m_recordHandles, *m_schedulerHost, this);
  m_scheduleRecords = std::make_unique<CScheduleRecordList>(*scheduler);
  std::unique_lock<std::shared_mutex> lock(m_schedulerLock);
  m_scheduler = std::move(scheduler);
}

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

std::string CTzEngineApp::DataFolder() const {
  const size_t slash = m_dataFileBase.rfind('/');
  return slash == std::string::npos ? std::string() : m_dataFileBase.substr(0, slash);
}
