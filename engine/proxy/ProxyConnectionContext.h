#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

class CHttpClientSocket;
class CHttpHeader;

// What a proxy connection asks of the engine beyond CProxyHost: settings, name lookups with
// their block verdicts, the site lists, the machine's own addresses and ports, the counters.
// The engine's proxy part implements it over the application; tests give their own.
//
// Called on connection threads, any number at once: implementations lock what they share.
class CProxyConnectionContext {
 public:
  // The schemes of the upstream-proxy queries.
  static constexpr int kSchemeHttp = 1;

  // A host name resolved to a dotted address, with the DNS cache's block verdict.
  struct Resolved {
    bool known = false;  // an address was found
    std::string dotted;
    bool blocked = false;  // the cached banned/approved marks block the host
  };

  virtual ~CProxyConnectionContext() = default;

  virtual bool IsUpstreamProxyUsed(int scheme) = 0;
  virtual std::string GetUpstreamProxyName(int scheme) = 0;
  virtual int32_t GetUpstreamProxyPort(int scheme) = 0;

  // Blocks the calling thread while the name is looked up.
  virtual Resolved ResolveWithVerdict(const std::string& host) = 0;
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
  // Bytes of the response to `request` are on their way to the browser. The first of them on
  // a browser connection tell the client list which server (and, for a text page, which
  // page) the client is on.
  virtual void ResponseToBrowser(const CHttpHeader& /*request*/, CHttpClientSocket& /*browser*/,
                                 std::string_view /*bytes*/) {}

  // The cache's turn before a request goes to a server: true when it answered the browser
  // itself (the request then ends there). Without a cache nothing is cached.
  virtual bool ServeFromCache(const CHttpHeader& /*request*/, CHttpClientSocket& /*browser*/) {
    return false;
  }

  // Right before each connect attempt to a server (attempt 0, then each retry).
  virtual void BeforeConnect(const std::string& /*dotted*/, int32_t /*port*/, uint32_t /*attempt*/) {}

  virtual int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }
};
