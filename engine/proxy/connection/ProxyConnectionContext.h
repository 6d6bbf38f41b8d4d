#pragma once

#include "engine/proxy/connection/ProxyConnectionScope.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/proxy/cache/CompareMode.h"

class CHttpCache;
class CHtmlFilterProvider;
class CHttpClientSocket;
class CHttpRequestList;
class CHttpHeader;

// What a proxy connection asks of the engine beyond CProxyHost: settings, name lookups with
// their block verdicts, the site lists, the machine's own addresses and ports, the counters.
// The engine's proxy part implements it over the application; tests give their own.
//
// Called on connection threads, any number at once: implementations lock what they share.
class CProxyConnectionContext {
 public:
  // The schemes of the upstream-proxy queries: http, and the secure scheme (a CONNECT
  // tunnel, an "https://" request), which may have an upstream proxy of its own.
  static constexpr int kSchemeHttp = 1;
  static constexpr int kSchemeSecure = 2;

  // A host name resolved to a dotted address, with the DNS cache's block verdict.
  struct Resolved {
    bool known = false;  // an address was found
    std::string dotted;
    bool blocked = false;  // the cached banned/approved marks block the host
  };
  // What a lookup made for the current request found for a name: its dotted address, ""
  // when the name does not resolve.
  struct LookedUp {
    std::string name;
    std::string dotted;
  };
  using LookedUpNames = std::vector<LookedUp>;
  // The answer `names` holds for `name`, or null.
  static const LookedUp* FindLookedUp(const LookedUpNames& names, const std::string& name) {
    for (const LookedUp& answer : names) {
      if (answer.name == name) return &answer;
    }
    return nullptr;
  }
  // The answer of StartLookup: the address in network order, 0xFFFFFFFF when the name does
  // not resolve.
  using LookupDone = std::function<void(uint32_t networkOrder)>;

  virtual ~CProxyConnectionContext() = default;

  virtual bool IsUpstreamProxyUsed(int scheme) = 0;
  virtual std::string GetUpstreamProxyName(int scheme) = 0;
  virtual int32_t GetUpstreamProxyPort(int scheme) = 0;

  // `lookedUp` (may be null) is what this request's own lookup of `host` found: the host is
  // not looked up again. Without it a name that needs a lookup (NeedsLookup) blocks the
  // calling thread while it is looked up. `upstream`: the request goes to an upstream
  // proxy, which finds the server itself, so its name is not looked up here (the verdict
  // still comes from what the engine knows of the name).
  virtual Resolved ResolveWithVerdict(const std::string& host, const LookedUp* lookedUp, bool upstream) = 0;
  // The upstream proxy's own address. The names of the servers go to it unresolved, but the
  // engine must find the proxy itself, named or dotted. The defaults: as any host the
  // engine connects to itself.
  virtual Resolved ResolveUpstreamProxy(const std::string& name, const LookedUp* lookedUp) {
    return ResolveWithVerdict(name, lookedUp, false);
  }
  virtual bool NeedsUpstreamProxyLookup(const std::string& name) { return NeedsLookup(name, false); }
  // Lookups off the connection thread, so that one browser's lookup does not hold up the
  // thread's other browsers. NeedsLookup: ResolveWithVerdict with the same `upstream` would
  // wait for the network for `host`. StartLookup queues the lookup and returns its ticket, 0
  // when it cannot (then the caller resolves as before); `done` runs on another thread, never
  // after CancelLookup of its ticket has returned, and must only post. KeepLookedUp: a name
  // the request found, kept where the engine keeps the names it resolves (the cache's
  // don't-cache check of the request reads it there). The defaults look nothing up on the
  // side.
  virtual bool NeedsLookup(const std::string& /*host*/, bool /*upstream*/) { return false; }
  virtual uint64_t StartLookup(const std::string& /*host*/, LookupDone /*done*/) { return 0; }
  virtual void CancelLookup(uint64_t /*ticket*/) {}
  virtual void KeepLookedUp(const LookedUp& /*answer*/) {}
  virtual bool MatchBannedUrl(const std::string& url) = 0;
  virtual bool MatchApprovedUrl(const std::string& url) = 0;
  // The category check; no categoriser allows everything.
  virtual bool IsUrlAllowedByCategory(const std::string& /*url*/) { return true; }

  // The administrator lines joined with "<br>" (empty: none) and the engine's version text.
  virtual std::string GetSysAdminText() = 0;
  virtual std::string GetVersionText() = 0;

  // One of this machine's own addresses (the loopback range included).
  virtual bool IsLocalAddress(const std::string& dotted) = 0;
  // A port the proxy itself listens on.
  virtual bool IsProxyPort(int32_t port) = 0;

  // Traffic counters (bytes to servers, bytes from servers).
  virtual void CountBytesSent(uint64_t /*bytes*/, bool /*internal*/, bool /*tunnel*/) {}
  virtual void CountBytesReceived(uint64_t /*bytes*/, bool /*internal*/, bool /*tunnel*/) {}

  // A request began on a browser connection: the client list counts it and managers hear
  // of it. Returns the number it was announced under, 0 when it was not; RequestEnded gets
  // that number back when the request ends. The connection's count in the client list ends
  // with the browser socket, which the implementation arranges on the socket itself.
  virtual uint32_t RequestStarted(const CHttpHeader& /*request*/, CHttpClientSocket& /*browser*/) {
    return 0;
  }
  virtual void RequestEnded(const CHttpHeader& /*request*/, uint32_t /*announced*/) {}
  // The request announced under `announced` has moved more bytes (its transferred and
  // expected counts): managers following requests hear of it.
  virtual void RequestProgress(const CHttpHeader& /*request*/, uint32_t /*announced*/) {}
  // The response to `request` begins on its way to the browser (from a server, the cache or
  // a shared fetch). The first on a browser connection tells the client list which server
  // (and, for a text page, which page) the client is on.
  virtual void ResponseToBrowser(const CHttpHeader& /*request*/, CHttpClientSocket& /*browser*/,
                                 bool /*textPage*/) {}

  // The GET requests in flight that browsers may share; null when requests are not shared.
  // It outlives every connection that uses it.
  virtual CHttpRequestList* RequestList() { return nullptr; }

  // The document cache, shared with the caller for as long as it holds it; null when the
  // engine has none (nothing is then stored or served from it).
  virtual std::shared_ptr<CHttpCache> Cache() { return nullptr; }
  // The revalidation mode and its age limit in minutes.
  virtual CompareMode GetCompareMode() { return kCompareAfterMinutes; }
  virtual int32_t GetCompMinutes() { return 1200; }
  // A path the always-check filters match: a user's copy of it is revalidated every time.
  virtual bool MustAlwaysCheck(const std::string& /*path*/) { return false; }
  // Cache traffic counters: request bytes answered from the cache, and bytes it sent.
  virtual void CountCacheBytesRead(uint64_t /*bytes*/) {}
  virtual void CountCacheBytesSent(uint64_t /*bytes*/, bool /*internal*/) {}

  // Dial on demand before a connect: dials when the request may (a scheduled fetch
  // always, a prefetch never, a browser's request unless only scheduled fetches may or the
  // link is up) and answers false when that dial failed. Blocks the calling thread.
  virtual bool DialBeforeConnect(const CHttpHeader& /*request*/) { return true; }

  // The HTML filter that the bodies of text responses pass on their way to the browser;
  // null: they pass unchanged. It lives as long as the context.
  virtual CHtmlFilterProvider* HtmlFilter() { return nullptr; }

  // No browser's traffic is moving now: the engine's own fetches need not give way.
  virtual bool IsLineIdle() { return true; }

  // Right before each connect attempt to a server (attempt 0, then each retry).
  virtual void BeforeConnect(const std::string& /*dotted*/, int32_t /*port*/, uint32_t /*attempt*/) {}

  // The cache committed the response to `request`, or served a text page from its first
  // chunk `page`: the prefetcher may take it.
  virtual void FinishResponse(const CHttpHeader& /*request*/, const CHttpHeader& /*response*/) {}
  virtual void PrefetchCachedPage(const CHttpHeader& /*request*/, const CHttpHeader& /*response*/,
                                  std::string_view /*page*/) {}

  virtual int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }
};
