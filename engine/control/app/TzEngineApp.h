#pragma once

#include "engine/control/app/ControlAppScope.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/LocalHost.h"
#include "common/records/ErrorSink.h"
#include "common/records/RecordHandles.h"
#include "engine/control/Corvantile.h"
#include "engine/control/config/ConfigHost.h"
#include "engine/control/config/ManagerBroadcaster.h"
#include "engine/control/config/ProxyPart.h"
#include "engine/control/dialer/DialOnDemand.h"
#include "engine/control/dialer/EngineDialSettings.h"
#include "engine/control/dialer/MonitorLinkKeeper.h"
#include "engine/control/lists/SievemarkFilter.h"
#include "engine/control/lists/SievemarkLists.h"
#include "engine/control/settings/BrowserProxySettings.h"
#include "engine/control/settings/EngineSettings.h"
#include "engine/control/settings/EngineSettingsHooks.h"
#include "engine/control/settings/EngineStatistics.h"
#include "engine/control/settings/SievemarkListInfo.h"
#include "engine/control/windows/EngineTray.h"
#include "engine/control/windows/TrayIcon.h"
#include "platform/named/NamedMutex.h"
#include "platform/thread/CriticalSection.h"
#include "platform/thread/Event.h"
#include "platform/thread/MessageThread.h"

class CConfigRecordList;
class CHttpHeader;
class CIPMaskList;
class CLnmMonitorSocket;
class CLoadSievemarkThread;
class CRasDialerThread;
class CSchedulerThread;
class CSiteList;
class CSnmpMib;
class CTzEngineWnd;
class CTzObject;

// Names of the machine-wide flags the engine holds and polls.
inline constexpr char kEngineRunMutex[] = "CorvantileEngineApp";
inline constexpr char kEngineStopMutex[] = "KillCorvantile";

// The engine's one application object: the host interface, the start-up and shut-down
// order, the components and the settings they share. Every component reaches the others
// only through its methods. What has state of its own lives in a component the object
// owns and hands out whole: the settings (CEngineSettings), the counters
// (CEngineStatistics), dial on demand (CDialOnDemand), the category lists
// (CSievemarkLists), the link to the link monitor (CMonitorLinkKeeper), the tray
// (CEngineTray) and the notices to managers (CManagerBroadcaster); their operations are
// called on them, not passed on by this object, which keeps only what combines components or
// is its own. The configuration protocol reaches it as its CConfigHost. What the object itself holds in place
// of a part comes in through the constructor; the host's one object is made by the library's entry points.
class CTzEngineApp final : public CConfigHost {
 public:
  // What the object holds in place of a part, given when it is made (a component's own
  // stand-ins, such as the tray's icon, are given to that component).
  struct Parts {
    // The proxy request path's components: called once by Initialize; empty, the engine
    // runs without them.
    ProxyPartFactory proxyParts;
    // Answers in place of this computer's addresses which peers are local; empty, the
    // addresses decide.
    std::function<bool(const std::string&)> localPeerTest;
  };

  explicit CTzEngineApp(Parts parts);
  ~CTzEngineApp() override;
  CTzEngineApp(const CTzEngineApp&) = delete;
  CTzEngineApp& operator=(const CTzEngineApp&) = delete;

  // Library load: false refuses it (another engine runs on this machine). Runs once; the
  // thread that calls it becomes the engine thread.
  bool InitInstance();
  // Library unload.
  void ExitInstance();

  // The host interface.
  int32_t Initialize();
  void StartedAsService();
  void Run();
  int32_t ShutDown();
  int32_t PostShutDown();
  void SetErrorCallback(CorvantileErrorCallback callback);
  void SetStatusCallback(CorvantileStatusCallback callback);

  // Reports to the host and the splash.
  void PostStatus(uint32_t stringId);  // from any thread
  void ReportError(int32_t kind, int32_t code, const std::string& text) override;
  void OnDiskFull() override;
  // Message boxes; all show nothing (and answer 0) once the engine runs as a service.
  // ShowMessageBox waits for the answer, for a start-up that fails before the engine serves;
  // the Open forms open the box and their caller goes on at once, for whatever the running
  // engine says.
  int ShowMessageBox(const std::string& text, unsigned style);
  // The string-id form of the waiting box, without the system-modal flag, for a library
  // load that fails. Kept though nothing calls it today: no step of this load fails with a
  // box of its own.
  int ShowMessageBoxId(uint32_t stringId, unsigned style);
  void OpenMessageBox(const std::string& text, unsigned style);
  void OpenMessageBoxId(uint32_t stringId, unsigned style);

  // Ends the engine thread's loop (Run returns); false when the post failed.
  bool PostQuitToEngineThread();

  // Identity.
  bool IsLocalAddress(const std::string& dotted) { return m_localHost.IsLocalAddress(dotted); }

  // Settings and counters (the tray's ToggleFiltering, TogglePrefetch and ToggleSievemark are
  // the settings' own).
  CEngineSettings& Settings() override { return m_settings; }
  const CEngineSettings& Settings() const { return m_settings; }
  CEngineStatistics& Statistics() override { return m_statistics; }

  // Dial on demand and the link-up test (DialIfNeeded, IsDialerReady, IsLinkUpForAutoDial,
  // RequestHangUp, StampDialActivity, IsInternetConnected and the dial-entry setters).
  CDialOnDemand& DialOnDemand() override { return m_dialOnDemand; }

  // The configuration login exists (a user ID or a password is set) and matches. Each check
  // reads the login as it is stored: it may have been set again on this computer while the
  // engine runs (corvantile --set-login), and then the new one opens the engine at once and
  // the one it replaced no longer does.
  bool HasLogin() const;
  bool CheckLogin(const std::string& userId, const std::string& password);
  // A manager's login: the pair matches, or the engine has no login set at all. While the
  // login is locked (the engine lost its settings) every pair is refused, until the login
  // has been set again on this computer.
  bool CheckConfigLogin(const std::string& userId, const std::string& password) override;

  // The handles of every stored record of this engine.
  CRecordHandles& RecordHandles() { return m_recordHandles; }
  // The site lists; null while they do not exist (engine thread).
  CSiteList* Sites() const { return m_sites.get(); }
  // The lists as managers edit them; null while absent.
  CConfigRecordList* IPMaskRecords() const override { return m_ipMaskRecords.get(); }
  CConfigRecordList* SiteRecords() const override { return m_siteRecords.get(); }
  CConfigRecordList* ScheduleRecords() const override { return m_scheduleRecords.get(); }
  // The proxy request path's components, when the engine was made with them.
  CProxyPart* GetProxyPart() const override { return m_proxyPart.get(); }

  // Admission of peers. A peer is local when its address is this computer's; managers on
  // other computers only while AllowRemoteConfig is set; then the IP masks decide (which
  // always admit this computer; without a list, only this computer is admitted).
  bool IsLocalPeer(const std::string& dotted) override;
  bool IsAllowedByIPMasks(const std::string& dotted);
  bool AdmitConfigPeer(const std::string& dotted) override;

  // The configuration server and the notices to managers (from any thread: BroadcastClientAdded,
  // BroadcastClientRemoved, BroadcastClientChanged, BroadcastRequestStarted,
  // BroadcastRequestEnded, SendMessageBoxToManagers), each returning the number of managers
  // reached.
  CManagerBroadcaster& Managers() { return m_managers; }

  // The category lists (from any thread: IsUrlAllowedBySievemark, AreSievemarkListsLoaded,
  // RestartSievemarkLoader).
  CSievemarkLists& SievemarkLists() { return m_sievemarkLists; }

  // The folder of the data files.
  std::string DataFolder() const;

  // Requests of the tray menu that act on components that may be absent.
  void CancelPrefetchRequests() override;
  void CancelScheduledRequests() override;
  // Pages and URLs for the prefetcher, from any thread.
  void FinishResponse(const CHttpHeader& request, const CHttpHeader& response);
  void PrefetchCachedPage(const CHttpHeader& request, const CHttpHeader& response, std::string_view page);
  void QueueScheduledUrl(const std::string& url, int32_t maxDepth, uint32_t item, int32_t kind);
  // The outcome of a scheduled fetch for its item, from any thread; nothing once the
  // schedule is gone or the item was deleted.
  void ReportSchedulerResult(uint32_t item, const std::string& text, int32_t code);
  // The link to the link monitor (each tick of the main window's timer): a failed link is
  // replaced, and a link is made when there is none.
  void ReconnectMonitorLink();
  // The browser proxy-setting check, from the housekeeping thread.
  void ForceBrowserProxy();
  bool IsProxyListening() const;

  // Tray icon and window.
  // The tip as the engine's state has it, on the icon.
  bool UpdateTrayTip() { return m_tray.SetTrayTip(TrayTipText()); }
  // Wakes a manager on this computer, else starts the manager program beside the host
  // program; false when it could not start.
  bool StartManager(const std::vector<std::string>& arguments = {});
  void OnMainWindowDestroyed();

  bool IsShuttingDown() const { return m_shuttingDown.load(); }

  // Paths fixed at library load.
  const std::string& LibraryFolder() const { return m_libraryFolder; }
  const std::string& DataFileBase() const { return m_dataFileBase; }
  std::string ListFile(const char* extension) const { return m_dataFileBase + extension; }

  // What the object keeps to itself (its main window, tray, link to the link monitor,
  // schedule, IP masks, state flags and tray tip), as tests look at it: only the tests define
  // it (tests/engine/control/app/EngineAppFixture.h), nothing in the engine uses it.
  class Inspector;

 private:
  class SettingsHooks;
  class SchedulerHost;
  // The engine thread's own messages: the category lists' warnings and the status that
  // reaches the host.
  class EngineThread : public tz::MessageThread {
   public:
    static constexpr uint32_t kMsgSievemarkWarning = 0x0400 + 1038;
    static constexpr uint32_t kMsgSievemarkStatus = 0x0400 + 1039;
    explicit EngineThread(CTzEngineApp& app) : m_app(app) {}

   protected:
    void OnThreadMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override;

   private:
    CTzEngineApp& m_app;
  };
  // The folder of the host program (the manager lives beside it).
  static std::string HostProgramFolder();
  void FixPaths();
  void ReportStatus(uint32_t stringId);
  void ShowStatus(uint32_t stringId);
  std::string TrayTipText() const;
  void DestroyMainWindow();
  // Deals with damage to the machine hive, which holds every setting, before one is read.
  void CheckSettingsHive();
  // What the registry did about a damaged hive, from any thread.
  void OnHiveIncident(const tz::HiveIncident& incident);
  void LockConfigLogin();
  // Locks the login when the hive came back from a backup older than its login.
  void CheckRestoredLogin();
  // True when the lock is gone and a login has been set again meanwhile.
  bool LiftConfigLoginLock();
  void CreateMainWindow();
  void OpenConfigServer();
  void CloseConfigServer();
  // Stops the scheduler thread (10 s at most, then it is left running and leaked).
  void StopScheduler();
  // Shows a start-up status; false when a shut-down came in meanwhile.
  bool Step(uint32_t statusId);
  // The steps of the start-up after the engine is marked running (with OpenConfigServer);
  // Initialize lists their order and the status each shows.
  void CreateSnmpReader();
  void ReadProxySettings();
  void CreateClientList();
  void CreateDnsCache();
  void CreatePrefetchFilters();
  void CreateAlwaysCheckFilters();
  void CreateIPMasks();
  void CreateSites();
  void CreateFilterSites();
  void CreateAdSites();
  void CreateHttpCache();
  void CreateRequestList();
  void OpenProxyListeningSockets();
  void OpenMonitorLink();
  void CreatePrefetchManager();
  void StartSievemarkLoader();
  void CreateDialer();
  void CreateScheduler();
  void EndInitializing();
  // The steps of the shut-down after the engine is marked stopped (with DeleteMonitorLinks,
  // StopScheduler, CloseConfigServer, UnloadSievemarkLists and DestroyMainWindow); ShutDown
  // lists their order.
  void CancelFetches();
  void DetachDialer();
  void DeletePrefetcherAndCaches();
  void CloseProxyListeningSockets();
  void CloseIdleSockets();
  void DeleteRequestLists();
  void DeleteLists();
  void DeleteProxyPart();
  void StopDialer();
  void DeleteSnmpReader();
  void ReleaseRunMutex();
  CSievemarkLists::Hooks SievemarkHooks();
  CLnmMonitorSocket::Hooks MonitorLinkHooks();
  // The link was connected or failed.
  void OnMonitorLinkChanged();
  void DeleteMonitorLinks() { m_monitorLinks.Close(); }
  // Waits for the load thread to end, then drops the lists.
  void UnloadSievemarkLists() { m_sievemarkLists.UnloadSievemarkLists(); }
  // A warning of the category lists: they load beside the running engine, so it opens and
  // the engine thread goes on serving.
  void OpenSievemarkWarning(uint32_t stringId);

  // Host interface state.
  tz::CriticalSection m_callbackLock;
  CorvantileErrorCallback m_errorCallback = nullptr;
  CorvantileStatusCallback m_statusCallback = nullptr;
  std::atomic<bool> m_loaded{false};
  std::atomic<bool> m_service{false};
  std::atomic<bool> m_initializing{false};
  std::atomic<bool> m_stopped{true};
  std::atomic<bool> m_shuttingDown{false};
  std::atomic<bool> m_loginLocked{false};
  bool m_shutDownDone = false;
  tz::NamedMutex m_runMutex;
  EngineThread m_engineThread;

  std::string m_libraryFolder;
  std::string m_dataFileBase;

  CLocalHost m_localHost;
  std::unique_ptr<SettingsHooks> m_hooks;
  CEngineSettings m_settings;
  CEngineStatistics m_statistics;

  // Held around every use of the SNMP reader.
  tz::CriticalSection m_snmpLock;
  std::unique_ptr<CSnmpMib> m_snmpMib;
  CEngineDialSettings m_dialSettings;
  CDialOnDemand m_dialOnDemand;
  std::unique_ptr<CRasDialerThread> m_dialerThread;

  // The listening-socket lock: held while the proxy listening sockets are replaced or read.
  mutable tz::CriticalSection m_listenLock;

  CRecordHandles m_recordHandles;
  std::unique_ptr<CIPMaskList> m_ipMasks;
  std::unique_ptr<CConfigRecordList> m_ipMaskRecords;
  std::unique_ptr<CSiteList> m_sites;
  std::unique_ptr<CConfigRecordList> m_siteRecords;
  // The schedule. Fetch threads reach it under this lock (shared); shut-down takes it away
  // under it (exclusive), so that it is never freed while a result is being stored.
  mutable std::shared_mutex m_schedulerLock;
  std::unique_ptr<SchedulerHost> m_schedulerHost;
  std::unique_ptr<CSchedulerThread> m_scheduler;
  std::unique_ptr<CConfigRecordList> m_scheduleRecords;
  ProxyPartFactory m_proxyPartFactory;
  std::unique_ptr<CProxyPart> m_proxyPart;
  std::function<bool(const std::string&)> m_localPeerTest;

  CManagerBroadcaster m_managers;

  // The main window lives on the engine thread; other threads reach it only by posting,
  // under this lock, so it cannot be freed between the test and the post.
  mutable std::mutex m_windowLock;
  CTzEngineWnd* m_mainWindow = nullptr;
  CMonitorLinkKeeper m_monitorLinks;
  CEngineTray m_tray;

  // The browser proxy-setting check (housekeeping thread).
  CBrowserProxySettings m_browserProxy;

  // The category lists in use, their load thread and its hand-over.
  CSievemarkLists m_sievemarkLists;
};
