#include "engine/control/app/TzEngineApp.h"

#include <QCoreApplication>

#include "common/dialer/RasDialerThread.h"
#include "common/dialer/SnmpMib.h"
#include "common/net/LiveSocketList.h"
#include "engine/control/app/TzEngineWnd.h"
#include "engine/control/lists/ConfigRecordList.h"
#include "engine/control/lists/IPMaskList.h"
#include "engine/control/lists/SiteList.h"

// The engine's shut-down: ShutDown with the order of its steps, the steps, and the end of
// the main window.

int32_t CTzEngineApp::ShutDown() {
  // A dial in progress refuses; the host asks again.
  if (m_dialerThread && m_dialerThread->IsBusy()) return 0;
  m_shuttingDown.store(true);
  if (m_stopped.load()) return 0;
  m_stopped.store(true);
  UpdateTrayTip();
  // The rest of the shut-down, in this order.
  static constexpr void (CTzEngineApp::*kShutDownOrder[])() = {
      &CTzEngineApp::DeleteMonitorLinks,
      &CTzEngineApp::CancelFetches,
      &CTzEngineApp::DetachDialer,
      &CTzEngineApp::StopScheduler,
      &CTzEngineApp::DeletePrefetcherAndCaches,
      &CTzEngineApp::CloseProxyListeningSockets,
      &CTzEngineApp::CloseConfigServer,
      &CTzEngineApp::CloseIdleSockets,
      &CTzEngineApp::DeleteRequestLists,
      &CTzEngineApp::UnloadSievemarkLists,
      &CTzEngineApp::DeleteLists,
      &CTzEngineApp::DeleteProxyPart,
      &CTzEngineApp::StopDialer,
      &CTzEngineApp::DeleteSnmpReader,
      &CTzEngineApp::DestroyMainWindow,
      &CTzEngineApp::ReleaseRunMutex,
  };
  for (void (CTzEngineApp::*step)() : kShutDownOrder) (this->*step)();
  return 1;
}

void CTzEngineApp::CancelFetches() {
  // Nothing more is fetched once the engine stops.
  if (m_managers.Protocol()) {
    CancelScheduledRequests();
    CancelPrefetchRequests();
  }
}

void CTzEngineApp::DetachDialer() {
  // Forgotten before the schedule stops; the dialer itself is stopped late (StopDialer).
  m_dialOnDemand.SetDialerThread(nullptr);
}

void CTzEngineApp::DeletePrefetcherAndCaches() {
  // The prefetch threads stop; the DNS cache writes its file, the HTTP cache its index.
  if (!m_proxyPart) return;
  m_proxyPart->DeletePrefetchManager();
  m_proxyPart->DeleteDnsCache();
  m_proxyPart->DeleteHttpCache();
}

void CTzEngineApp::CloseProxyListeningSockets() {
  // The proxy's listening sockets with their connections; the configuration server with
  // its connections follows.
  if (!m_proxyPart) return;
  tz::CriticalSection::Lock lock(m_listenLock);
  m_proxyPart->CloseProxyListeningSockets();
}

void CTzEngineApp::CloseIdleSockets() {
  // Whatever managed socket outlived its listening socket and its thread (a connection, an
  // internal fetch) is closed before the lists it reports to go; the listening sockets left
  // answer busy and are their owners' to close.
  CLiveSocketList::Managed().CloseIdle(false);
}

void CTzEngineApp::DeleteRequestLists() {
  // The connections are gone: no client counts a request and nothing shares one any more.
  // The client list goes first, then the request list.
  if (!m_proxyPart) return;
  m_proxyPart->DeleteClientList();
  m_proxyPart->DeleteRequestList();
}

void CTzEngineApp::DeleteLists() {
  // In this order: ad sites, filter sites, sites, the two filter lists, IP masks. The
  // category lists went before them (their load thread ends first, then the basic list,
  // then the resolved one).
  if (m_proxyPart) {
    m_proxyPart->DeleteAdSites();
    m_proxyPart->DeleteFilterSites();
  }
  m_siteRecords.reset();
  m_sites.reset();
  if (m_proxyPart) m_proxyPart->DeleteFilterLists();
  m_ipMaskRecords.reset();
  m_ipMasks.reset();
}

void CTzEngineApp::DeleteProxyPart() {
  // Other threads read the part under the listening-socket lock (the tray's state); it is
  // freed outside it.
  std::unique_ptr<CProxyPart> part;
  {
    tz::CriticalSection::Lock lock(m_listenLock);
    part = std::move(m_proxyPart);
  }
  part.reset();
}

void CTzEngineApp::StopDialer() {
  // The dialer hangs up what it dialed itself.
  if (m_dialerThread) CRasDialerThread::Stop(std::move(m_dialerThread));
}

void CTzEngineApp::DeleteSnmpReader() {
  m_dialOnDemand.SetSnmpMib(nullptr);
  m_snmpMib.reset();
}

void CTzEngineApp::ReleaseRunMutex() {
  m_runMutex.Release();
  m_shutDownDone = true;
}

void CTzEngineApp::DestroyMainWindow() {
  CTzEngineWnd* window = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_windowLock);
    window = m_mainWindow;
    m_mainWindow = nullptr;
  }
  m_tray.Release();
  // Without the application object the widgets cannot be freed safely; the process ends.
  if (window && QCoreApplication::instance()) delete window;
}

void CTzEngineApp::OnMainWindowDestroyed() {
  {
    std::lock_guard<std::mutex> lock(m_windowLock);
    m_mainWindow = nullptr;
  }
  m_tray.Release();
}
