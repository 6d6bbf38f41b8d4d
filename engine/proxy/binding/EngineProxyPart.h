#pragma once

#include "engine/proxy/binding/ProxyBindingScope.h"

#include <functional>
#include <memory>
#include <mutex>

#include "engine/control/config/ProxyPart.h"
#include "engine/control/lists/ConfigRecordList.h"
#include "engine/proxy/binding/EngineConnectionContext.h"
#include "engine/proxy/binding/EnginePrefetchContext.h"
#include "engine/proxy/cache/HttpCache.h"
#include "engine/proxy/cache/HttpCacheHooks.h"
#include "engine/proxy/clients/ClientConnectionList.h"
#include "engine/proxy/clients/ClientMessageAnnouncer.h"
#include "engine/proxy/dns/DnsCache.h"
#include "engine/proxy/dns/NameLookupPool.h"
#include "engine/proxy/filters/AdSiteList.h"
#include "engine/proxy/filters/FilterList.h"
#include "engine/proxy/filters/FilterSiteList.h"
#include "engine/proxy/listeners/InternalPeers.h"
#include "engine/proxy/listeners/ProxyHost.h"
#include "engine/proxy/listeners/ProxyListeners.h"
#include "engine/proxy/prefetch/HttpPrefetchManager.h"
#include "engine/proxy/requests/HttpRequestList.h"

class CTzEngineApp;

// The proxy request path's components that the engine has so far: the client list, the
// DNS cache, the prefetch and always-check filter lists, the filter sites and the ad sites
// (each list with its file beside the engine's other data files and the engine's record
// handles, and offered to managers as a record list), and the proxy's listening sockets.
//
// It is also the listening sockets' host: errors go to the engine's error callback,
// browsers are admitted by the IP masks, and every browser connection is a proxy connection
// that reads the engine through the part's connection context.
class CEngineProxyPart final : public CProxyPart, public CProxyHost {
 public:
  explicit CEngineProxyPart(CTzEngineApp& app);
  ~CEngineProxyPart() override;

  // The factory the engine library gives the application object.
  static std::unique_ptr<CProxyPart> Create(CTzEngineApp& app);

  void CreateClientList() override;
  void CreateDnsCache() override;
  void DeleteDnsCache() override;
  void DeleteClientList() override;
  CSiteMarksSink* SiteMarks() override { return m_dns.get(); }
  void CreateRequestList() override;
  void DeleteRequestList() override;
  CHttpRequestList* GetRequestList() const { return m_requests.get(); }
  void CreateHttpCache() override;
  void DeleteHttpCache() override;
  void ClearCache(bool deleteFiles) override;
  uint64_t CacheBytes() const override;

  void CreatePrefetchFilters() override;
  void CreateAlwaysCheckFilters() override;
  void CreateFilterSites() override;
  void CreateAdSites() override;
  void DeleteAdSites() override;
  void DeleteFilterSites() override;
  void DeleteFilterLists() override;

  CConfigRecordList* PrefetchFilters() override { return m_prefetchRecords.get(); }
  CConfigRecordList* AlwaysCheckFilters() override { return m_alwaysCheckRecords.get(); }
  CConfigRecordList* FilterSites() override { return m_filterSiteRecords.get(); }
  CConfigRecordList* AdSites() override { return m_adSiteRecords.get(); }
  bool GetAdListTime(int64_t* seconds) const override;
  bool SetAdListTime(int64_t seconds) override;

  void OpenProxyListeningSockets(const std::string& acceptIp, int32_t port) override;
  void CloseProxyListeningSockets() override;
  void ReplaceProxyListeningSockets(const std::string& acceptIp, int32_t port) override;
  bool IsProxyListening() const override;
  void ForEachRequestInProgress(const Visitor& visit) override;
  void ForEachClient(const Visitor& visit) override;
  void CloseRequestConnection(std::string_view payload) override;
  void CancelPrefetchRequests() override;
  void CancelScheduledRequests() override;
  void ClosePrefetchConnections() override;
  void CreatePrefetchManager() override;
  void DeletePrefetchManager() override;
  void FinishResponse(const CHttpHeader& request, const CHttpHeader& response) override;
  void PrefetchCachedPage(const CHttpHeader& request, const CHttpHeader& response,
                          std::string_view page) override;
  void QueueScheduledUrl(const std::string& url, int32_t maxDepth, uint32_t item, int32_t kind) override;
  // The prefetcher while it exists, kept alive for the caller.
  std::shared_ptr<CHttpPrefetchManager> SharedPrefetchManager() const;
  // Nothing of the request's host may be cached or prefetched.
  bool IsNoCacheRequest(const CHttpHeader& request) const { return m_cacheHooks.IsNoCacheHost(request); }
  // Closes the open connections of the engine's scheduled fetches, or of its prefetches.
  void CloseKindConnections(bool scheduled);

  // CProxyHost.
  void ReportError(int32_t kind, int32_t code, const std::string& text) override;
  void OnListenFailure(const std::string& text, bool showBox) override;
  bool IsBrowserAllowed(const std::string& dotted) override;
  bool IsShuttingDown() const override;
  std::unique_ptr<CHttpProxyConnectionBase> CreateConnection(CHttpProxyConnectionThread& thread) override;
  // The process's one registry, which outlives every socket however late it closes.
  CInternalPeers& InternalPeers() override { return CInternalPeers::Instance(); }
  // The process's lists, which the control part's sockets share.
  CLiveSocketList& ManagedSockets() override { return CLiveSocketList::Managed(); }
  CLiveSocketList& BrowserSockets() override { return CLiveSocketList::Browser(); }

  // The components themselves, for the proxy path and tests; null while absent.
  CClientConnectionList* GetClientList() const { return m_clients.get(); }
  CDnsCache* GetDnsCache() const { return m_dns.get(); }
  // The document cache for a connection thread, alive while the caller holds it.
  std::shared_ptr<CHttpCache> SharedHttpCache() const;
  // The DNS cache for a connection thread: it stays alive while the caller holds it, even
  // when the engine deletes it meanwhile. Null while absent.
  std::shared_ptr<CDnsCache> SharedDnsCache() const;
  CProxyListeners* GetListeners() const { return m_listeners.get(); }
  // Where the client list's hang-up goes when its last client has gone; empty (the
  // default) asks the engine's dialer. Tests watch the hang-up here.
  void SetHangUp(std::function<void()> hangUp);
  // The lookup of the DNS cache's resolver (CNameResolver::Hooks::lookup; empty, the default:
  // the system's); takes effect at the next CreateDnsCache. Tests hold and count lookups here.
  void SetNameLookup(std::function<bool(const std::string& name, uint32_t* networkOrder)> lookup) {
    m_nameLookup = std::move(lookup);
  }
  // The threads that look names up for the browsers' requests; stopped with the part.
  CNameLookupPool& NameLookups() { return m_lookups; }
  CFilterList* GetPrefetchFilterList() const { return m_prefetchFilters.get(); }
  CFilterList* GetAlwaysCheckFilterList() const { return m_alwaysCheckFilters.get(); }
  CFilterSiteList* GetFilterSiteList() const { return m_filterSites.get(); }
  CAdSiteList* GetAdSiteList() const { return m_adSites.get(); }

 private:
  static std::unique_ptr<CConfigRecordList> RecordsOf(CFilterList& list);

  CTzEngineApp& m_app;
  std::unique_ptr<CClientMessageAnnouncer> m_announcer;
  std::unique_ptr<CClientConnectionList> m_clients;
  std::mutex m_hangUpLock;
  std::function<void()> m_hangUp;
  // Set and cleared on the engine thread; connection threads copy it under the lock.
  mutable std::mutex m_dnsLock;
  std::shared_ptr<CDnsCache> m_dns;
  std::function<bool(const std::string& name, uint32_t* networkOrder)> m_nameLookup;
  // Before the connection context and the listeners: the connections cancel their lookups
  // as they end.
  CNameLookupPool m_lookups;
  // The cache's view of the engine: settings, the don't-cache verdicts, the client count.
  class CacheHooks final : public CHttpCacheHooks {
   public:
    explicit CacheHooks(CEngineProxyPart& part) : m_part(part) {}
    std::string GetCacheFolder() const override;
    int32_t GetDiskSize() const override;
    int32_t GetMemorySize() const override;
    int32_t GetStoreIndexAfter() const override;
    bool IsNoCacheHost(const CHttpHeader& request) const override;
    int32_t GetAddressClientCount() const override;

   private:
    CEngineProxyPart& m_part;
  };
  CacheHooks m_cacheHooks{*this};
  std::unique_ptr<CHttpRequestList> m_requests;
  mutable std::mutex m_cacheLock;
  std::shared_ptr<CHttpCache> m_cache;
  CEngineConnectionContext m_context;
  std::unique_ptr<CProxyListeners> m_listeners;
  std::unique_ptr<CFilterList> m_prefetchFilters;
  std::unique_ptr<CConfigRecordList> m_prefetchRecords;
  std::unique_ptr<CFilterList> m_alwaysCheckFilters;
  std::unique_ptr<CConfigRecordList> m_alwaysCheckRecords;
  std::unique_ptr<CFilterSiteList> m_filterSites;
  std::unique_ptr<CConfigRecordList> m_filterSiteRecords;
  std::unique_ptr<CAdSiteList> m_adSites;
  std::unique_ptr<CConfigRecordList> m_adSiteRecords;
  std::unique_ptr<CEnginePrefetchContext> m_prefetchContext;
  mutable std::mutex m_prefetchLock;
  std::shared_ptr<CHttpPrefetchManager> m_prefetch;
};
