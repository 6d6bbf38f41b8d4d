#include "engine/proxy/binding/EngineConnectionContext.h"

#include "platform/thread/RunGate.h"

#include <memory>
#include <utility>

#include "common/records/VersionText.h"
#include "engine/control/app/TzEngineApp.h"
#include "engine/control/lists/SiteList.h"
#include "engine/proxy/binding/EngineProxyPart.h"
#include "engine/proxy/clients/ClientConnectionList.h"
#include "engine/proxy/clients/ClientListSocket.h"
#include "engine/proxy/dns/DnsCache.h"
#include "engine/proxy/filters/FilterList.h"
#include "engine/proxy/filters/HtmlFilter.h"
#include "engine/proxy/listeners/HttpClientSocket.h"
#include "engine/proxy/records/HttpHeader.h"

namespace {

// A browser socket as the client list reads it: its peer, the precache fields that name the
// engine's own fetchers, and the marks the socket keeps for the list.
class CBrowserClientView final : public CClientListSocket {
 public:
  CBrowserClientView(CHttpClientSocket& socket, bool precacheDepth, bool precacheMaxDepth)
      : m_socket(socket),
        m_peer(socket.GetPeerAddress()),
        m_precacheDepth(precacheDepth),
        m_precacheMaxDepth(precacheMaxDepth) {}
  // The fields of the request being counted (read only from the engine's own peers).
  CBrowserClientView(CHttpClientSocket& socket, const CHttpHeader& request)
      : CBrowserClientView(socket, request.m_hasPrecacheDepth, request.m_hasPrecacheMaxDepth) {}
  // Once the request is gone, the marks the list set when it named the client stand for
  // its fields.
  explicit CBrowserClientView(CHttpClientSocket& socket)
      : CBrowserClientView(socket, socket.IsPrefetchClient() || socket.IsSchedulerClient(),
                           socket.IsSchedulerClient()) {}

  std::string GetPeerAddress() const override { return m_peer; }
  bool HasPrecacheDepth() const override { return m_precacheDepth; }
  bool HasPrecacheMaxDepth() const override { return m_precacheMaxDepth; }
  bool IsCounted() const override { return m_socket.IsCounted(); }
  void SetCounted() override { m_socket.SetCounted(); }
  bool IsPrefetchRequest() const override { return m_socket.IsPrefetchClient(); }
  void SetPrefetchRequest() override { m_socket.SetPrefetchClient(); }
  bool IsScheduledRequest() const override { return m_socket.IsSchedulerClient(); }
  void SetScheduledRequest() override { m_socket.SetSchedulerClient(); }
  std::shared_ptr<CClientListEntry> KeptClient() const override { return m_socket.KeptClient(); }
  void KeepClient(std::shared_ptr<CClientListEntry> client) override {
    m_socket.KeepClient(std::move(client));
  }

 private:
  CHttpClientSocket& m_socket;
  const std::string m_peer;
  const bool m_precacheDepth;
  const bool m_precacheMaxDepth;
};

}  // namespace

CEngineConnectionContext::CEngineConnectionContext(CTzEngineApp& app, CEngineProxyPart& part)
    : m_app(app), m_part(part) {}

bool CEngineConnectionContext::IsUpstreamProxyUsed(int scheme) {
  return m_app.Settings().IsUpstreamProxyUsed(scheme) != 0;
}

std::string CEngineConnectionContext::GetUpstreamProxyName(int scheme) {
  return m_app.Settings().GetUpstreamProxyName(scheme);
}

int32_t CEngineConnectionContext::GetUpstreamProxyPort(int scheme) {
  return m_app.Settings().GetUpstreamProxyPort(scheme);
}

CProxyConnectionContext::Resolved CEngineConnectionContext::ResolveWithVerdict(const std::string& host,
                                                                               const LookedUp* lookedUp,
                                                                               bool upstream) {
  Resolved resolved;
  const std::shared_ptr<CDnsCache> dns = m_part.SharedDnsCache();
  // Without a DNS cache (before start-up made it, after shut-down deleted it) nothing is
  // resolved: the request is answered as for a host that cannot be reached.
  if (!dns) return resolved;
  std::string address;
  if (lookedUp != nullptr) {
    address = lookedUp->dotted;
  } else if (upstream) {
    // The upstream proxy finds the server: its name stands for its address.
    address = host;
  } else if (CNameResolver::IsDottedAddress(host) || dns->NeedsLookup(host, false)) {
    // Not by the cache's own rule, which leaves names unresolved whenever an http upstream
    // proxy is set: this request goes to the server itself (a tunnel while only http goes
    // upstream).
    const uint32_t found = dns->SharedResolver()->ResolveName(host, false);
    if (found != CNameResolver::kNoAddress) address = CNameResolver::FormatDotted(found);
  }
  int32_t blocked = 0;
  dns->Lookup(host, address, &blocked, false);
  resolved.known = !address.empty();
  resolved.dotted = address;
  resolved.blocked = blocked != 0;
  return resolved;
}

bool CEngineConnectionContext::NeedsLookup(const std::string& host, bool upstream) {
  const std::shared_ptr<CDnsCache> dns = m_part.SharedDnsCache();
  return dns && dns->NeedsLookup(host, upstream);
}

CProxyConnectionContext::Resolved CEngineConnectionContext::ResolveUpstreamProxy(const std::string& name,
                                                                                 const LookedUp* lookedUp) {
  Resolved resolved;
  const std::shared_ptr<CDnsCache> dns = m_part.SharedDnsCache();
  if (!dns) return resolved;
  resolved.dotted = lookedUp != nullptr ? lookedUp->dotted : dns->ResolveOwnAddress(name);
  resolved.known = !resolved.dotted.empty();
  return resolved;
}

bool CEngineConnectionContext::NeedsUpstreamProxyLookup(const std::string& name) {
  const std::shared_ptr<CDnsCache> dns = m_part.SharedDnsCache();
  return dns && dns->NeedsOwnLookup(name);
}

uint64_t CEngineConnectionContext::StartLookup(const std::string& host, LookupDone done) {
  const std::shared_ptr<CDnsCache> dns = m_part.SharedDnsCache();
  if (!dns) return 0;
  // The resolver, not the cache, goes with the lookup: a lookup that outlives shut-down must
  // not keep the cache (and the writing of its file) waiting.
  return m_part.NameLookups().Start(dns->SharedResolver(), host, std::move(done));
}

void CEngineConnectionContext::CancelLookup(uint64_t ticket) {
  m_part.NameLookups().Cancel(ticket);
}

void CEngineConnectionContext::KeepLookedUp(const LookedUp& answer) {
  if (answer.dotted.empty()) return;
  if (const std::shared_ptr<CDnsCache> dns = m_part.SharedDnsCache())
    dns->AddResolvedHost(answer.name, answer.dotted);
}

bool CEngineConnectionContext::MatchBannedUrl(const std::string& url) {
  CSiteList* sites = m_app.Sites();
  return sites != nullptr && sites->MatchBannedUrl(url);
}

bool CEngineConnectionContext::MatchApprovedUrl(const std::string& url) {
  CSiteList* sites = m_app.Sites();
  return sites != nullptr && sites->MatchApprovedUrl(url);
}

bool CEngineConnectionContext::IsUrlAllowedByCategory(const std::string& url) {
  return m_app.SievemarkLists().IsUrlAllowedBySievemark(url);
}

std::string CEngineConnectionContext::GetSysAdminText() {
  return m_app.Settings().GetSysAdminText();
}

std::string CEngineConnectionContext::GetVersionText() {
  return ::GetVersionText();
}

bool CEngineConnectionContext::IsLocalAddress(const std::string& dotted) {
  return m_app.IsLocalAddress(dotted);
}

bool CEngineConnectionContext::IsProxyPort(int32_t port) {
  return m_app.Settings().Get(EngineDword::kPort) == port;
}

// Traffic with a server also keeps a dialed link from being hung up as idle.
void CEngineConnectionContext::CountBytesSent(uint64_t bytes, bool internal, bool tunnel) {
  m_app.Statistics().CountBytesSent(bytes, internal, tunnel);
  m_app.DialOnDemand().StampDialActivity();
}

void CEngineConnectionContext::CountBytesReceived(uint64_t bytes, bool internal, bool tunnel) {
  m_app.Statistics().CountBytesReceived(bytes, internal, tunnel);
  m_app.DialOnDemand().StampDialActivity();
}

CHttpRequestList* CEngineConnectionContext::RequestList() {
  return m_part.GetRequestList();
}

std::shared_ptr<CHttpCache> CEngineConnectionContext::Cache() {
  return m_part.SharedHttpCache();
}

CompareMode CEngineConnectionContext::GetCompareMode() {
  return static_cast<CompareMode>(m_app.Settings().Get(EngineDword::kCompare));
}

int32_t CEngineConnectionContext::GetCompMinutes() {
  return m_app.Settings().Get(EngineDword::kCompMinutes);
}

bool CEngineConnectionContext::MustAlwaysCheck(const std::string& path) {
  CFilterList* filters = m_part.GetAlwaysCheckFilterList();
  return filters != nullptr && filters->MustAlwaysCheck(path);
}

void CEngineConnectionContext::CountCacheBytesRead(uint64_t bytes) {
  m_app.Statistics().CountCacheBytesRead(bytes);
}

void CEngineConnectionContext::CountCacheBytesSent(uint64_t bytes, bool internal) {
  m_app.Statistics().CountCacheBytesSent(bytes, internal);
}

bool CEngineConnectionContext::DialBeforeConnect(const CHttpHeader& request) {
  CDialOnDemand& dial = m_app.DialOnDemand();
  // Without AutoDial nothing dials (DialIfNeeded answers "go on"): every request would only
  // queue on the link-up test's lock.
  if (!dial.IsAutoDialOn()) return true;
  const DialRequestKind kind = request.IsScheduledRequest()  ? DialRequestKind::kScheduled
                               : request.IsPrefetchRequest() ? DialRequestKind::kPrefetch
                                                             : DialRequestKind::kUser;
  if (!dial.MayDial(kind)) return true;
  // Dialing waits for the link: a bounded connection thread lets its slot go meanwhile.
  tz::RunGate::Leave waiting;
  return dial.DialIfNeeded(std::string(), 0) != 0;
}

bool CEngineConnectionContext::IsLineIdle() {
  return m_app.Statistics().IsLineIdle();
}

bool CEngineConnectionContext::IsFilteringOn() {
  return m_part.GetFilterSiteList() != nullptr && m_app.Settings().Get(EngineDword::kEnableFiltering) != 0;
}

bool CEngineConnectionContext::FilterHtmlTags(std::string_view host, std::string& buffer,
                                              CHtmlFilterState& state, size_t start) {
  const CFilterSiteList* sites = m_part.GetFilterSiteList();
  if (sites == nullptr) return false;
  // A filter is a few references: one per buffer reads the lists and the setting as they
  // are now.
  const CEngineSettings& settings = m_app.Settings();
  const CHtmlFilter filter(*sites, m_part.GetAdSiteList(), &m_app.Statistics(),
                           [&settings] { return settings.Get(EngineDword::kEnableFiltering) != 0; });
  filter.FilterHtmlTags(host, buffer, state, start);
  return true;
}

uint32_t CEngineConnectionContext::RequestStarted(const CHttpHeader& request, CHttpClientSocket& browser) {
  if (CClientConnectionList* clients = m_part.GetClientList()) {
    CBrowserClientView view(browser, request);
    clients->RequestStarted(view);
    browser.SetOnGone([this](CHttpClientSocket& gone) { BrowserGone(gone); });
  }
  m_app.Managers().BroadcastRequestStarted(request);
  // Announced whether or not a manager listens now: one that subscribes while the request
  // runs must still hear of its end.
  uint32_t number = m_lastAnnouncement.fetch_add(1, std::memory_order_relaxed) + 1;
  while (number == 0) number = m_lastAnnouncement.fetch_add(1, std::memory_order_relaxed) + 1;
  return number;
}

void CEngineConnectionContext::RequestEnded(const CHttpHeader& request, uint32_t announced) {
  if (announced != 0) m_app.Managers().BroadcastRequestEnded(request);
}

void CEngineConnectionContext::RequestProgress(const CHttpHeader& request, uint32_t announced) {
  if (announced != 0) m_app.Managers().BroadcastRequestChanged(request);
}

void CEngineConnectionContext::ResponseToBrowser(const CHttpHeader& request, CHttpClientSocket& browser,
                                                 bool textPage) {
  if (!browser.TakeUrlRecording()) return;
  CClientConnectionList* clients = m_part.GetClientList();
  if (clients == nullptr) return;
  // Only a text page becomes the page the client views (the one prefetching follows).
  CBrowserClientView view(browser, request);
  clients->SetLastUrl(view, request.m_serverAddress, textPage);
}

void CEngineConnectionContext::BrowserGone(CHttpClientSocket& browser) {
  CClientConnectionList* clients = m_part.GetClientList();
  if (clients == nullptr) return;
  CBrowserClientView view(browser);
  clients->RequestEnded(view);
}

void CEngineConnectionContext::FinishResponse(const CHttpHeader& request, const CHttpHeader& response) {
  m_app.FinishResponse(request, response);
}

void CEngineConnectionContext::PrefetchCachedPage(const CHttpHeader& request, const CHttpHeader& response,
                                                  std::string_view page) {
  m_app.PrefetchCachedPage(request, response, page);
}
