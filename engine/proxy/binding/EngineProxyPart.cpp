#include "engine/proxy/binding/EngineProxyPart.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/net/ConfigClientSocket.h"
#include "common/net/LiveSocketList.h"
#include "common/records/ObjectMessage.h"
#include "engine/control/app/TzEngineApp.h"
#include "engine/control/lists/RecordListAdapter.h"
#include "engine/control/lists/SiteList.h"
#include "engine/proxy/connection/HttpProxyConnection.h"
#include "engine/proxy/connection/TargetDecision.h"
#include "engine/proxy/dns/NameResolver.h"
#include "engine/proxy/listeners/HttpClientSocket.h"
#include "engine/proxy/records/HttpHeader.h"
#include "platform/core/Descriptors.h"
#include "platform/core/MessageBox.h"

namespace {

// How long the shut-down waits for the connection threads to let go of a closed prefetch
// manager.
constexpr uint32_t kPrefetchReleaseBoundMs = 10000;

// A closed prefetch manager that a thread still held past the bound, with the context it
// reads: never destroyed, as that thread may still use both while the process exits.
void KeepPrefetchManager(std::shared_ptr<CHttpPrefetchManager> manager,
                         std::unique_ptr<CEnginePrefetchContext> context) {
  struct Kept {
    std::shared_ptr<CHttpPrefetchManager> manager;
    std::unique_ptr<CEnginePrefetchContext> context;
  };
  static std::mutex lock;
  static auto* kept = new std::vector<Kept>();
  std::lock_guard<std::mutex> hold(lock);
  kept->push_back(Kept{std::move(manager), std::move(context)});
}

}  // namespace

CEngineProxyPart::CEngineProxyPart(CTzEngineApp& app) : m_app(app), m_context(app, *this) {}

CEngineProxyPart::~CEngineProxyPart() {
  // In the engine's shut-down order, for a part deleted without one.
  DeletePrefetchManager();
  DeleteDnsCache();
  DeleteHttpCache();
  CloseProxyListeningSockets();
  DeleteClientList();
  DeleteRequestList();
  DeleteAdSites();
  DeleteFilterSites();
  DeleteFilterLists();
  // No connection waits for a name any more; a lookup still under way ends on its own.
  m_lookups.Stop();
}

void CEngineProxyPart::CreateClientList() {
  CClientConnectionList::Hooks hooks;
  hooks.loadTextOnly = [this] { return m_app.Settings().GetLoadTextOnly(); };
  hooks.anyBrowserSocketOpen = [this] { return BrowserSockets().Count() > 0; };
  hooks.requestHangUp = [this] {
    std::function<void()> hangUp;
    {
      std::lock_guard<std::mutex> lock(m_hangUpLock);
      hangUp = m_hangUp;
    }
    if (hangUp) {
      hangUp();
    } else {
      m_app.DialOnDemand().RequestHangUp();
    }
  };
  // The announcement is built while the client list's lock is held; the configuration
  // server's broadcast only queues its frame on each connection, from any thread, so it is
  // the queue to the engine thread that the list asks for.
  m_announcer = std::make_unique<CClientMessageAnnouncer>(
      [this](int, std::string payload) { m_app.Managers().BroadcastClientPayload(payload); },
      [] { return CConfigClientSocket::AnyWantsClientList(); });
  m_clients =
      std::make_unique<CClientConnectionList>(m_app.RecordHandles(), m_announcer.get(), std::move(hooks));
  m_clients->SetIdleLimit(300);
}

void CEngineProxyPart::DeleteClientList() {
  m_clients.reset();
  m_announcer.reset();
}

void CEngineProxyPart::CreateDnsCache() {
  // The resolver may outlive the part, in a lookup that shut-down left to finish: its hooks
  // reach the application, not the part.
  CNameResolver::Hooks names;
  names.dialIfNeeded = [&app = m_app] { return app.DialOnDemand().DialIfNeeded("", 0); };
  names.isUpstreamProxyUsed = [&app = m_app] { return app.Settings().IsUpstreamProxyUsed(kSchemeHttp) != 0; };
  names.lookup = m_nameLookup;
  CDnsCache::Hooks hooks;
  hooks.shouldRefreshDns = [this] {
    return m_app.Settings().Get(EngineDword::kRefreshDnsCache) != 0 && m_clients &&
           m_clients->GetAddressClientCount() > 0;
  };
  hooks.isLinkReady = [this] {
    CDialOnDemand& dial = m_app.DialOnDemand();
    return dial.IsDialerReady() != 0 && dial.IsLinkUpForAutoDial() != 0;
  };
  // The index is saved, and the browser's proxy setting checked, from the housekeeping
  // thread when they are due.
  hooks.checkCacheIndex = [this] {
    if (const std::shared_ptr<CHttpCache> cache = SharedHttpCache()) cache->SaveIfDue();
  };
  hooks.forceBrowserProxy = [this] { m_app.ForceBrowserProxy(); };
  auto dns = std::make_shared<CDnsCache>(m_app.ListFile(".DNS"), std::make_shared<const CNameResolver>(names),
                                         std::move(hooks), &m_app);
  std::lock_guard<std::mutex> lock(m_dnsLock);
  m_dns = std::move(dns);
}

void CEngineProxyPart::DeleteDnsCache() {
  std::shared_ptr<CDnsCache> gone;
  {
    std::lock_guard<std::mutex> lock(m_dnsLock);
    gone.swap(m_dns);
  }
  // Written and stopped here unless a lookup still holds it; then when that lookup ends.
  gone.reset();
}

void CEngineProxyPart::SetHangUp(std::function<void()> hangUp) {
  std::lock_guard<std::mutex> lock(m_hangUpLock);
  m_hangUp = std::move(hangUp);
}

std::shared_ptr<CDnsCache> CEngineProxyPart::SharedDnsCache() const {
  std::lock_guard<std::mutex> lock(m_dnsLock);
  return m_dns;
}

std::string CEngineProxyPart::CacheHooks::GetCacheFolder() const {
  return m_part.m_app.Settings().Get(EngineText::kCacheFolder);
}

int32_t CEngineProxyPart::CacheHooks::GetDiskSize() const {
  return m_part.m_app.Settings().Get(EngineDword::kDiskSize);
}

int32_t CEngineProxyPart::CacheHooks::GetMemorySize() const {
  return m_part.m_app.Settings().Get(EngineDword::kMemorySize);
}

int32_t CEngineProxyPart::CacheHooks::GetStoreIndexAfter() const {
  return m_part.m_app.Settings().Get(EngineDword::kStoreIndexAfter);
}

bool CEngineProxyPart::CacheHooks::IsNoCacheHost(const CHttpHeader& request) const {
  if (GetDiskSize() <= 0) return true;
  if (CSiteList* sites = m_part.m_app.Sites(); sites != nullptr && !sites->MayCacheHost(request.m_host))
    return true;
  const std::shared_ptr<CDnsCache> dns = m_part.SharedDnsCache();
  // A request that went to an upstream proxy leaves its server's name unresolved here.
  const bool upstream = m_part.m_app.Settings().IsUpstreamProxyUsed(target_decision::UpstreamScheme(
                            request.m_method == "CONNECT", request.m_scheme)) != 0;
  return dns && dns->IsDontCache(request.m_host, !upstream) != 0;
}

int32_t CEngineProxyPart::CacheHooks::GetAddressClientCount() const {
  return m_part.m_clients ? m_part.m_clients->GetAddressClientCount() : 0;
}

void CEngineProxyPart::CreateRequestList() {
  m_requests = std::make_unique<CHttpRequestList>();
}

void CEngineProxyPart::DeleteRequestList() {
  m_requests.reset();
}

void CEngineProxyPart::CreateHttpCache() {
  // "<application>.HTTP" in the cache folder.
  const std::string base = m_app.DataFileBase();
  const size_t slash = base.rfind('/');
  auto cache = std::make_shared<CHttpCache>(
      (slash == std::string::npos ? base : base.substr(slash + 1)) + ".HTTP", m_cacheHooks, &m_app);
  std::lock_guard<std::mutex> lock(m_cacheLock);
  m_cache = std::move(cache);
}

void CEngineProxyPart::DeleteHttpCache() {
  std::shared_ptr<CHttpCache> gone;
  {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    gone.swap(m_cache);
  }
  // Saved here unless a connection still holds it; then when that connection lets it go.
  gone.reset();
}

std::shared_ptr<CHttpCache> CEngineProxyPart::SharedHttpCache() const {
  std::lock_guard<std::mutex> lock(m_cacheLock);
  return m_cache;
}

void CEngineProxyPart::ClearCache(bool deleteFiles) {
  const std::shared_ptr<CHttpCache> cache = SharedHttpCache();
  if (!cache) return;
  if (deleteFiles) {
    cache->ClearAndDelete();
  } else {
    cache->Clear();
  }
}

uint64_t CEngineProxyPart::CacheBytes() const {
  const std::shared_ptr<CHttpCache> cache = SharedHttpCache();
  return cache ? static_cast<uint64_t>(std::max<int64_t>(cache->GetSizeTotal(), 0)) : 0;
}

void CEngineProxyPart::OpenProxyListeningSockets(const std::string& acceptIp, int32_t port) {
  // Every browser connection holds descriptors: the engine takes all the system lets it
  // before its listening sockets size their reserve from the limit.
  tz::RaiseDescriptorLimit();
  m_listeners = std::make_unique<CProxyListeners>(*this, CProxyListeners::kReplaceDelayMs);
  m_listeners->Open(acceptIp, port);
}

void CEngineProxyPart::CloseProxyListeningSockets() {
  m_listeners.reset();
}

void CEngineProxyPart::ReplaceProxyListeningSockets(const std::string& acceptIp, int32_t port) {
  if (m_listeners) m_listeners->Replace(acceptIp, port);
}

bool CEngineProxyPart::IsProxyListening() const {
  return m_listeners && m_listeners->IsListening();
}

void CEngineProxyPart::ForEachRequestInProgress(const Visitor& visit) {
  BrowserSockets().ForEach([&visit](CManagedSocket& socket) {
    if (const auto* browser = dynamic_cast<const CHttpClientSocket*>(&socket)) {
      browser->VisitRequestInProgress(visit);
    }
  });
}

void CEngineProxyPart::ForEachClient(const Visitor& visit) {
  if (m_clients) m_clients->SendAll([&visit](const CClientConnection& client) { visit(client); });
}

void CEngineProxyPart::CloseRequestConnection(std::string_view payload) {
  if (!m_listeners) return;
  if (auto request = CObjectMessage::Receive<CHttpHeader>(payload))
    m_listeners->CloseRequestConnection(*request);
}

// Without a prefetch manager nothing is queued: cancelling closes the connections of
// that kind that are open now.
void CEngineProxyPart::CancelPrefetchRequests() {
  if (const std::shared_ptr<CHttpPrefetchManager> prefetch = SharedPrefetchManager()) {
    prefetch->CancelPrefetch();
  } else {
    CloseKindConnections(false);
  }
}

void CEngineProxyPart::CancelScheduledRequests() {
  if (const std::shared_ptr<CHttpPrefetchManager> prefetch = SharedPrefetchManager()) {
    prefetch->CancelScheduled();
  } else {
    CloseKindConnections(true);
  }
}

void CEngineProxyPart::CloseKindConnections(bool scheduled) {
  if (!m_listeners) return;
  if (scheduled) {
    m_listeners->CloseScheduledConnections();
  } else {
    m_listeners->ClosePrefetchConnections();
  }
}

void CEngineProxyPart::ClosePrefetchConnections() {
  if (m_listeners) m_listeners->ClosePrefetchConnections();
}

void CEngineProxyPart::ReportError(int32_t kind, int32_t code, const std::string& text) {
  m_app.ReportError(kind, code, text);
}

void CEngineProxyPart::OnListenFailure(const std::string& text, bool showBox) {
  if (showBox) m_app.ShowMessageBox(text, tz::kMbIconStop);
  m_app.Managers().SendMessageBoxToManagers(text, tz::kMbIconStop);
}

bool CEngineProxyPart::IsBrowserAllowed(const std::string& dotted) {
  return m_app.IsAllowedByIPMasks(dotted);
}

bool CEngineProxyPart::IsShuttingDown() const {
  return m_app.IsShuttingDown();
}

std::unique_ptr<CHttpProxyConnectionBase> CEngineProxyPart::CreateConnection(
    CHttpProxyConnectionThread& thread) {
  return std::make_unique<CHttpProxyConnection>(*this, &thread, m_context);
}

std::unique_ptr<CProxyPart> CEngineProxyPart::Create(CTzEngineApp& app) {
  return std::make_unique<CEngineProxyPart>(app);
}

std::unique_ptr<CConfigRecordList> CEngineProxyPart::RecordsOf(CFilterList& list) {
  using Adapter = CRecordListAdapter<CFilter>;
  return std::make_unique<Adapter>(
      "CFilter", Adapter::Operations{
                     [&list](const std::function<void(const CFilter&)>& visit) {
                       list.SendAll([&visit](int32_t, uint32_t, const CTzObject& record) {
                         visit(static_cast<const CFilter&>(record));
                       });
                     },
                     [&list](std::unique_ptr<CFilter> received) { return list.Add(std::move(received)); },
                     [&list](const CFilter& received) { return list.Modify(received); },
                     [&list](uint32_t handle) { return list.Delete(handle); },
                     {},
                     {}});
}

void CEngineProxyPart::CreatePrefetchFilters() {
  const CEngineSettings& settings = m_app.Settings();
  m_prefetchFilters = CFilterList::CreatePrefetchFilters(
      m_app.DataFileBase(), [&settings] { return settings.Get(EngineDword::kFilterIgnoreCase) != 0; }, &m_app,
      m_app.RecordHandles());
  m_prefetchRecords = RecordsOf(*m_prefetchFilters);
}

void CEngineProxyPart::CreateAlwaysCheckFilters() {
  const CEngineSettings& settings = m_app.Settings();
  m_alwaysCheckFilters = CFilterList::CreateAlwaysCheckFilters(
      m_app.DataFileBase(), [&settings] { return settings.Get(EngineDword::kAlwaysCheckIgnoreCase) != 0; },
      &m_app, m_app.RecordHandles());
  m_alwaysCheckRecords = RecordsOf(*m_alwaysCheckFilters);
}

void CEngineProxyPart::CreateFilterSites() {
  m_filterSites =
      std::make_unique<CFilterSiteList>(m_app.ListFile(".FilterSites"), &m_app, m_app.RecordHandles());
  CFilterSiteList& list = *m_filterSites;
  using Adapter = CRecordListAdapter<CFilterSite>;
  m_filterSiteRecords = std::make_unique<Adapter>(
      "CFilterSite",
      Adapter::Operations{
          [&list](const std::function<void(const CFilterSite&)>& visit) {
            list.SendAll([&visit](int32_t, uint32_t, const CTzObject& record) {
              visit(static_cast<const CFilterSite&>(record));
            });
          },
          [&list](std::unique_ptr<CFilterSite> received) { return list.Add(std::move(received)); },
          [&list](const CFilterSite& received) { return list.Modify(received); },
          [&list](uint32_t handle) { return list.Delete(handle); },
          [&list] { return std::make_unique<CFilterSite>(list.GetDefault()); },
          [&list](const CFilterSite& received) { return list.SetDefault(received); }});
}

void CEngineProxyPart::CreateAdSites() {
  m_adSites = std::make_unique<CAdSiteList>(m_app.ListFile(".AdSites"), &m_app, m_app.RecordHandles());
  CAdSiteList& list = *m_adSites;
  using Adapter = CRecordListAdapter<CAdSite>;
  m_adSiteRecords = std::make_unique<Adapter>(
      "CAdSite", Adapter::Operations{
                     [&list](const std::function<void(const CAdSite&)>& visit) {
                       list.SendAll([&visit](int32_t, uint32_t, const CTzObject& record) {
                         visit(static_cast<const CAdSite&>(record));
                       });
                     },
                     [&list](std::unique_ptr<CAdSite> received) { return list.Add(std::move(received)); },
                     [&list](const CAdSite& received) { return list.Modify(received); },
                     [&list](uint32_t handle) { return list.Delete(handle); },
                     [&list] { return std::make_unique<CAdSite>(list.GetDefault()); },
                     [&list](const CAdSite& received) { return list.SetDefault(received); }});
}

void CEngineProxyPart::DeleteAdSites() {
  m_adSiteRecords.reset();
  m_adSites.reset();
}

void CEngineProxyPart::DeleteFilterSites() {
  m_filterSiteRecords.reset();
  m_filterSites.reset();
}

void CEngineProxyPart::DeleteFilterLists() {
  m_prefetchRecords.reset();
  m_prefetchFilters.reset();
  m_alwaysCheckRecords.reset();
  m_alwaysCheckFilters.reset();
}

bool CEngineProxyPart::GetAdListTime(int64_t* seconds) const {
  if (!m_adSites) return false;
  *seconds = m_adSites->GetListTime();
  return true;
}

bool CEngineProxyPart::SetAdListTime(int64_t seconds) {
  if (!m_adSites) return false;
  m_adSites->SetListTime(seconds);
  return true;
}

void CEngineProxyPart::CreatePrefetchManager() {
  m_prefetchContext = std::make_unique<CEnginePrefetchContext>(m_app, *this);
  auto prefetch = std::make_shared<CHttpPrefetchManager>(*m_prefetchContext);
  std::lock_guard<std::mutex> lock(m_prefetchLock);
  m_prefetch = std::move(prefetch);
}

void CEngineProxyPart::DeletePrefetchManager() {
  std::shared_ptr<CHttpPrefetchManager> gone;
  {
    std::lock_guard<std::mutex> lock(m_prefetchLock);
    gone.swap(m_prefetch);
  }
  if (!gone) return;
  // Its threads stop here, whoever holds it last; it takes no more work meanwhile.
  gone->Close();
  // A connection thread may hold it a moment longer (it refuses work once closed). One that
  // still holds it after the bound is logged, and the manager and its context are kept for
  // good: neither is freed under a thread that may still use them.
  const auto start = std::chrono::steady_clock::now();
  while (gone.use_count() > 1) {
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kPrefetchReleaseBoundMs)) {
      std::fprintf(stderr,
                   "Corvantile: the prefetch manager was still in use %u ms after it closed; it is kept\n",
                   kPrefetchReleaseBoundMs);
      KeepPrefetchManager(std::move(gone), std::move(m_prefetchContext));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  gone.reset();
  m_prefetchContext->ClearUrlsInProgress();
  m_prefetchContext.reset();
}

std::shared_ptr<CHttpPrefetchManager> CEngineProxyPart::SharedPrefetchManager() const {
  std::lock_guard<std::mutex> lock(m_prefetchLock);
  return m_prefetch;
}

void CEngineProxyPart::FinishResponse(const CHttpHeader& request, const CHttpHeader& response) {
  if ((response.m_contentClass & kContentHtml) == 0) return;
  if (m_app.Settings().Get(EngineDword::kPrefetchEnabled) == 0 && !request.IsScheduledRequest()) return;
  if (m_app.Settings().Get(EngineDword::kDiskSize) <= 0) return;
  const std::shared_ptr<CHttpPrefetchManager> prefetch = SharedPrefetchManager();
  if (!prefetch) return;
  std::string page;
  if (!prefetch->Context().LookupInCache(request, 0, &page) || page.empty()) return;
  CHttpHeader server;
  CopyHeaderFields(server, response);
  prefetch->QueuePage(request, server, std::move(page));
}

void CEngineProxyPart::PrefetchCachedPage(const CHttpHeader& request, const CHttpHeader& response,
                                          std::string_view page) {
  if ((response.m_contentClass & kContentHtml) == 0) return;
  if (m_app.Settings().Get(EngineDword::kPrefetchEnabled) == 0 && !request.IsScheduledRequest()) return;
  const std::shared_ptr<CHttpPrefetchManager> prefetch = SharedPrefetchManager();
  if (!prefetch || IsNoCacheRequest(request)) return;
  CHttpHeader server;
  CopyHeaderFields(server, response);
  if (server.m_serverAddress.empty()) server.m_serverAddress = request.m_serverAddress;
  prefetch->QueuePage(request, server, std::string(page));
}

void CEngineProxyPart::QueueScheduledUrl(const std::string& url, int32_t maxDepth, uint32_t item,
                                         int32_t kind) {
  if (const std::shared_ptr<CHttpPrefetchManager> prefetch = SharedPrefetchManager())
    prefetch->QueueUrl(url, maxDepth, item, kind);
}
