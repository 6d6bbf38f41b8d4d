#pragma once

#include "engine/proxy/binding/ProxyBindingScope.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/proxy/connection/ProxyConnectionContext.h"
#include "engine/proxy/filters/HtmlFilterProvider.h"

class CEngineProxyPart;
class CTzEngineApp;

// The request path's view of a running engine: the settings, the statistics, the site list,
// the machine's own addresses and the proxy part's DNS cache.
//
// Names the DNS cache does not know are looked up by the part's lookup pool, with the DNS
// cache's resolver; a name found is kept in the DNS cache, as its don't-cache check would
// keep it.
//
// Each call reads the engine's current state, so a setting a manager changes applies to the
// next request; the DNS cache is borrowed per lookup from the part, so a cache deleted at
// shut-down stays alive until a lookup that holds it is done.
//
// Browser connections are counted in the part's client list: each request starts one (the
// socket keeps the marks that make a connection count once), the socket's end ends it, and
// the first response bytes on a connection record the client's server and page. Requests
// are announced to the managers subscribed to them as they start and end. The client list
// outlives the connection threads (the part closes the listeners before deleting it).
//
// It is also the HTML filter of text bodies, over the part's filter sites and ad sites, with
// EnableFiltering and the engine's filter counters. The lists lock themselves; the part makes
// them before the proxy listens and deletes them after its connection threads have stopped.
class CEngineConnectionContext final : public CProxyConnectionContext, public CHtmlFilterProvider {
 public:
  CEngineConnectionContext(CTzEngineApp& app, CEngineProxyPart& part);

  bool IsUpstreamProxyUsed(int scheme) override;
  std::string GetUpstreamProxyName(int scheme) override;
  int32_t GetUpstreamProxyPort(int scheme) override;

  Resolved ResolveWithVerdict(const std::string& host, const LookedUp* lookedUp, bool upstream) override;
  bool NeedsLookup(const std::string& host, bool upstream) override;
  Resolved ResolveUpstreamProxy(const std::string& name, const LookedUp* lookedUp) override;
  bool NeedsUpstreamProxyLookup(const std::string& name) override;
  uint64_t StartLookup(const std::string& host, LookupDone done) override;
  void CancelLookup(uint64_t ticket) override;
  void KeepLookedUp(const LookedUp& answer) override;
  bool MatchBannedUrl(const std::string& url) override;
  bool MatchApprovedUrl(const std::string& url) override;
  bool IsUrlAllowedByCategory(const std::string& url) override;

  std::string GetSysAdminText() override;
  std::string GetVersionText() override;

  bool IsLocalAddress(const std::string& dotted) override;
  bool IsProxyPort(int32_t port) override;

  void CountBytesSent(uint64_t bytes, bool internal, bool tunnel) override;
  void CountBytesReceived(uint64_t bytes, bool internal, bool tunnel) override;

  CHttpRequestList* RequestList() override;
  std::shared_ptr<CHttpCache> Cache() override;
  CompareMode GetCompareMode() override;
  int32_t GetCompMinutes() override;
  bool MustAlwaysCheck(const std::string& path) override;
  void CountCacheBytesRead(uint64_t bytes) override;
  void CountCacheBytesSent(uint64_t bytes, bool internal) override;
  bool DialBeforeConnect(const CHttpHeader& request) override;
  bool IsLineIdle() override;
  CHtmlFilterProvider* HtmlFilter() override { return this; }
  bool IsFilteringOn() override;
  bool FilterHtmlTags(std::string_view host, std::string& buffer, CHtmlFilterState& state,
                      size_t start) override;
  uint32_t RequestStarted(const CHttpHeader& request, CHttpClientSocket& browser) override;
  void RequestEnded(const CHttpHeader& request, uint32_t announced) override;
  void RequestProgress(const CHttpHeader& request, uint32_t announced) override;
  void ResponseToBrowser(const CHttpHeader& request, CHttpClientSocket& browser, bool textPage) override;
  void FinishResponse(const CHttpHeader& request, const CHttpHeader& response) override;
  void PrefetchCachedPage(const CHttpHeader& request, const CHttpHeader& response,
                          std::string_view page) override;

 private:
  // The browser socket is gone: its connection's count in the client list ends.
  void BrowserGone(CHttpClientSocket& browser);

  CTzEngineApp& m_app;
  CEngineProxyPart& m_part;
  std::atomic<uint32_t> m_lastAnnouncement{0};
};
