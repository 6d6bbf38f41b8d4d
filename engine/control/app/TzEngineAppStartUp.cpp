#include "engine/control/app/TzEngineApp.h"

#include <QApplication>
#include <cstdio>

#include "common/desktop/DesktopMessageBox.h"
#include "common/dialer/RasDialerThread.h"
#include "common/dialer/SnmpMib.h"
#include "engine/control/app/TzEngineWnd.h"
#include "engine/control/lists/IPMaskList.h"
#include "engine/control/lists/RecordListAdapter.h"
#include "engine/control/lists/SiteList.h"
#include "engine/seams/EngineStrings.h"
#include "platform/core/MessageBox.h"

// The engine's start-up: Initialize with the order of its steps, and the steps that the
// components of the control part and the proxy part are created in.

namespace es = engine_strings;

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
  m_tray.AddTrayIcon();
  // A shut-down refused so far (before the engine could stop) leaves no mark on it.
  m_shuttingDown.store(false);
  m_stopped.store(false);
  // The rest of the start-up, in this order. Each step shows its status first; from here a
  // shut-down asked for during a status report ends the start-up: nothing more is created
  // after the components were deleted.
  struct StartUpStep {
    uint32_t statusId;
    void (CTzEngineApp::*run)();  // null: the status alone
  };
  static constexpr StartUpStep kStartUpOrder[] = {
      {es::kInitSnmp, &CTzEngineApp::CreateSnmpReader},
      {es::kInitProxySettings, &CTzEngineApp::ReadProxySettings},
      {es::kInitClientList, &CTzEngineApp::CreateClientList},
      {es::kInitDnsCache, &CTzEngineApp::CreateDnsCache},
      {es::kInitPrefetchFilters, &CTzEngineApp::CreatePrefetchFilters},
      {es::kInitAlwaysCheckFilters, &CTzEngineApp::CreateAlwaysCheckFilters},
      {es::kInitIpMasks, &CTzEngineApp::CreateIPMasks},
      {es::kInitSites, &CTzEngineApp::CreateSites},
      {es::kInitFilterSites, &CTzEngineApp::CreateFilterSites},
      {es::kInitAdSites, &CTzEngineApp::CreateAdSites},
      {es::kInitHttpCache, &CTzEngineApp::CreateHttpCache},
      {es::kInitRequestList, &CTzEngineApp::CreateRequestList},
      {es::kOpeningListenSocket, &CTzEngineApp::OpenProxyListeningSockets},
      {es::kOpeningLinkwatchSocket, &CTzEngineApp::OpenMonitorLink},
      {es::kOpeningConfigSocket, &CTzEngineApp::OpenConfigServer},
      {es::kInitPrefetchThreads, &CTzEngineApp::CreatePrefetchManager},
      {es::kStartingSievemarkLoader, &CTzEngineApp::StartSievemarkLoader},
      {es::kInitDialer, &CTzEngineApp::CreateDialer},
      {es::kInitScheduler, &CTzEngineApp::CreateScheduler},
      {es::kDialerInitialized, &CTzEngineApp::EndInitializing},
      {es::kAcceptingConnections, nullptr},
  };
  for (const StartUpStep& step : kStartUpOrder) {
    if (!Step(step.statusId)) return 0;
    if (step.run) (this->*step.run)();
  }
  return 0;
}

void CTzEngineApp::CreateSnmpReader() {
  m_snmpMib = std::make_unique<CSnmpMib>();
  m_dialOnDemand.SetSnmpMib(m_snmpMib.get());
}

void CTzEngineApp::ReadProxySettings() {
  m_settings.LoadProxySettings();
  m_settings.LoadLoginSettings();
}

void CTzEngineApp::CreateClientList() {
  // The proxy path's components come from the engine library's factory; without one the
  // engine runs with its control part alone.
  if (m_proxyPartFactory && !m_proxyPart) {
    std::unique_ptr<CProxyPart> part = m_proxyPartFactory(*this);
    tz::CriticalSection::Lock lock(m_listenLock);
    m_proxyPart = std::move(part);
  }
  if (m_proxyPart) m_proxyPart->CreateClientList();
}

void CTzEngineApp::CreateDnsCache() {
  if (m_proxyPart) m_proxyPart->CreateDnsCache();
}

void CTzEngineApp::CreatePrefetchFilters() {
  if (m_proxyPart) m_proxyPart->CreatePrefetchFilters();
}

void CTzEngineApp::CreateAlwaysCheckFilters() {
  if (m_proxyPart) m_proxyPart->CreateAlwaysCheckFilters();
}

void CTzEngineApp::CreateIPMasks() {
  m_ipMasks = std::make_unique<CIPMaskList>(
      ListFile(".IPMasks"), m_recordHandles,
      [this](const std::string& dotted) { return IsLocalPeer(dotted); }, this);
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

void CTzEngineApp::CreateSites() {
  // The exact-host sites mark their hosts in the DNS cache, which goes before them at
  // shut-down; by then no manager can edit the sites any more.
  m_sites = std::make_unique<CSiteList>(ListFile(".Sites"), m_recordHandles,
                                        m_proxyPart ? m_proxyPart->SiteMarks() : nullptr, this);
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

void CTzEngineApp::CreateFilterSites() {
  if (m_proxyPart) m_proxyPart->CreateFilterSites();
}

void CTzEngineApp::CreateAdSites() {
  if (m_proxyPart) m_proxyPart->CreateAdSites();
}

void CTzEngineApp::CreateHttpCache() {
  // Cache values (the cache folder is made here), prefetch and dial values, and the
  // set-up values, which also put the tray icon up as configured.
  m_settings.LoadCacheSettings();
  if (m_proxyPart) m_proxyPart->CreateHttpCache();
  m_settings.LoadPrefetchSettings();
  m_settings.ReadAlwaysCheckIgnoreCase();
  m_settings.LoadDialSettings();
  m_settings.LoadSetupSettings();
}

void CTzEngineApp::CreateRequestList() {
  if (m_proxyPart) m_proxyPart->CreateRequestList();
}

void CTzEngineApp::OpenProxyListeningSockets() {
  if (!m_proxyPart) return;
  tz::CriticalSection::Lock lock(m_listenLock);
  m_proxyPart->OpenProxyListeningSockets(m_settings.Get(EngineText::kAcceptIp),
                                         m_settings.Get(EngineDword::kPort));
}

void CTzEngineApp::OpenMonitorLink() {
  m_monitorLinks.Open();
}

void CTzEngineApp::CreatePrefetchManager() {
  if (m_proxyPart) m_proxyPart->CreatePrefetchManager();
}

void CTzEngineApp::StartSievemarkLoader() {
  m_settings.LoadSievemarkSettings();
  m_sievemarkLists.RestartSievemarkLoader();
}

void CTzEngineApp::CreateDialer() {
  // The engine hangs up its own idle connection; the entry's redials come with the
  // section's next load, which gives the dialer the whole entry.
  const CDodEntry entry = m_dialSettings.GetDialEntry();
  m_dialerThread =
      CRasDialerThread::Create(entry.m_entryName, entry.m_userName, entry.m_password, entry.m_domain,
                               entry.m_callbackNumber, m_settings.Get(EngineDword::kIdleDisconnect));
  if (m_dialerThread) {
    m_dialerThread->SetIdleDisconnect(true);
    if (const std::shared_ptr<CRasDialer> dialer = m_dialerThread->GetDialer()) dialer->SetErrorSink(this);
    m_dialOnDemand.SetDialerThread(m_dialerThread.get());
    m_settings.LoadDialSettings();
  }
}

void CTzEngineApp::EndInitializing() {
  m_initializing.store(false);
  UpdateTrayTip();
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
  // A desktop shows the engine's boxes; a headless engine keeps the default (standard error).
  if (IsOnAScreen()) InstallDesktopMessageBoxes();
  auto* window = new CTzEngineWnd(*this);
  m_tray.SetOwner(window, [window](ITrayIcon::Click click, QPoint at) { window->OnTrayClick(click, at); });
  std::lock_guard<std::mutex> lock(m_windowLock);
  m_mainWindow = window;
}
