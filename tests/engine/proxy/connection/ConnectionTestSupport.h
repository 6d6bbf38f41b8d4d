/*
 * Puts a real proxy between a scripted browser and a scripted server inside one test process. The
 * fixture opens a listening socket over the host, the host builds each connection around the
 * context, and the context answers the connection's questions from fields a test sets, while it
 * records what it was asked. Callbacks and servers run beside the test body, so what they share
 * sits behind a mutex or in atomics, and settings belong in place before a browser connects. The
 * socket helpers return what they have when a peer goes away, so it is the caller's comparison
 * that notices a short read.
 */
#pragma once

// Shared by the request-path tests: a host that makes real CHttpProxyConnections, a context
// with settable settings, names and lists, and small blocking servers on 127.0.0.1 threads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ListenersTestSupport.h"
#include "engine/proxy/cache/HttpCache.h"
#include "engine/proxy/connection/HttpProxyConnection.h"
#include "engine/proxy/connection/ProxyConnectionContext.h"
#include "engine/proxy/listeners/HttpListenSocket.h"
#include "engine/proxy/records/HttpHeaderText.h"
#include "engine/proxy/requests/HttpRequestList.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/LoopbackServer.h"

namespace connection_test {

using listeners_test::Browser;
using listeners_test::FreePort;
using listeners_test::PumpUntil;
using listeners_test::RunBrowser;

class TestContext : public CProxyConnectionContext {
 public:
  // Null: bodies go as they are. Set before the browser connects.
  CHtmlFilterProvider* HtmlFilter() override { return m_htmlFilter; }
  // Borrowed, and read without m_lock.
  CHtmlFilterProvider* m_htmlFilter = nullptr;
  // The http proxy serves the secure scheme too unless the secure one is set apart.
  bool IsUpstreamProxyUsed(int scheme) override {
    std::lock_guard<std::mutex> lock(m_lock);
    // An empty name means no proxy. With m_sameProxy false, m_upstreamName set and m_secureName
    // empty, http requests go upstream while secure ones go direct. A scheme that is neither of
    // the two gets false.
    if (scheme == kSchemeSecure && !m_sameProxy) return !m_secureName.empty();
    return (scheme == kSchemeHttp || scheme == kSchemeSecure) && !m_upstreamName.empty();
  }
  std::string GetUpstreamProxyName(int scheme) override {
    std::lock_guard<std::mutex> lock(m_lock);
    return scheme == kSchemeSecure && !m_sameProxy ? m_secureName : m_upstreamName;
  }
  // Makes the same choice as GetUpstreamProxyName, so name and port belong together as long as no
  // test changes the fields between the two calls.
  int32_t GetUpstreamProxyPort(int scheme) override {
    std::lock_guard<std::mutex> lock(m_lock);
    return scheme == kSchemeSecure && !m_sameProxy ? m_securePort : m_upstreamPort;
  }
  // Answers from the test's own tables and asks no name server: a name that is in neither m_names
  // nor dotted form stays unknown, which is how a test gets a host that does not resolve.
  Resolved ResolveWithVerdict(const std::string& host, const LookedUp* lookedUp, bool upstream) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_resolveAsked.push_back({host, upstream});
    Resolved result;
    in_addr parsed{};
    auto found = m_names.find(host);
    // A lookup that was already made is final: an empty address in it means unknown, even for a
    // host that m_names lists.
    if (lookedUp != nullptr) {
      result.known = !lookedUp->dotted.empty();
      result.dotted = lookedUp->dotted;
    } else if (found != m_names.end()) {
      result.known = true;
      result.dotted = found->second;
    } else if (::inet_pton(AF_INET, host.c_str(), &parsed) == 1) {
      result.known = true;
      result.dotted = host;
    }
    // The verdict does not depend on the lookup, so a host can be blocked and unknown at once.
    result.blocked = m_dnsBlocked.count(host) != 0;
    return result;
  }
  bool MatchBannedUrl(const std::string& url) override { return Contains(m_banned, url); }
  bool MatchApprovedUrl(const std::string& url) override { return Contains(m_approved, url); }
  // The opposite sense of the two matches above: a URL found in the set is refused, and an empty
  // set allows everything.
  bool IsUrlAllowedByCategory(const std::string& url) override { return !Contains(m_categoryRefused, url); }
  std::string GetSysAdminText() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sysAdmin;
  }
  std::string GetVersionText() override { return "2.0.1"; }
  bool IsLocalAddress(const std::string& dotted) override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_local.count(dotted) != 0;
  }
  bool IsProxyPort(int32_t port) override { return port == m_proxyPort.load(); }
  // The attempt is recorded before the hook runs, so a hook that calls Attempts() already sees the
  // current one.
  void BeforeConnect(const std::string& dotted, int32_t port, uint32_t attempt) override {
    std::function<void(uint32_t)> hook;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_attempts.push_back(dotted + ":" + std::to_string(port));
      hook = m_beforeConnect;
    }
    // Runs on a copy after the lock is released, so the hook may take m_lock itself or take its
    // time starting a server. The check matters because calling an empty std::function throws.
    if (hook) hook(attempt);
  }

  uint32_t RequestStarted(const CHttpHeader& request, CHttpClientSocket&) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_started.push_back(request.GetUrl());
    // The count after the push serves as the announcement number: the first request gets 1, the
    // second 2, and number n belongs to m_started[n - 1]. RequestProgress and RequestEnded record
    // the number they are given.
    return static_cast<uint32_t>(m_started.size());
  }
  void RequestProgress(const CHttpHeader& request, uint32_t announced) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_progress.push_back({announced, request.m_transferred, request.m_expected});
  }
  void RequestEnded(const CHttpHeader&, uint32_t announced) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_ended.push_back(announced);
  }

  CHttpRequestList* RequestList() override { return m_requests.get(); }
  // Null until a test sets m_cache. The returned copy shares ownership, so a caller keeps its
  // cache alive even when the test replaces the field.
  std::shared_ptr<CHttpCache> Cache() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cache;
  }
  CompareMode GetCompareMode() override { return static_cast<CompareMode>(m_compare.load()); }
  int32_t GetCompMinutes() override { return m_compMinutes.load(); }
  bool MustAlwaysCheck(const std::string& path) override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_alwaysCheck.count(path) != 0;
  }
  void CountCacheBytesRead(uint64_t bytes) override { m_cacheRead += bytes; }
  void CountCacheBytesSent(uint64_t bytes, bool) override { m_cacheSent += bytes; }
  bool IsLineIdle() override { return m_lineIdle.load(); }
  bool DialBeforeConnect(const CHttpHeader& request) override {
    std::lock_guard<std::mutex> lock(m_lock);
    // The scheduled check comes first, so a request that is both scheduled and prefetch is
    // recorded as 's'; one that is neither becomes 'u'.
    m_dialKinds.push_back(request.IsScheduledRequest() ? 's' : request.IsPrefetchRequest() ? 'p' : 'u');
    return m_dialWorks;
  }

  std::vector<std::string> Attempts() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_attempts;
  }

  // Guards the records and the plain settings below; the atomics and m_requests are read without
  // it. It is not recursive, so a test that holds it must not call Attempts() or wait for a
  // connection that needs one of the locking overrides.
  std::mutex m_lock;
  std::string m_upstreamName;
  int32_t m_upstreamPort = 0;
  bool m_sameProxy = true;
  std::string m_secureName;
  int32_t m_securePort = 0;
  // Every ResolveWithVerdict: the host and whether its request goes to an upstream proxy.
  std::vector<std::pair<std::string, bool>> m_resolveAsked;
  std::map<std::string, std::string> m_names{{"origin.test", "127.0.0.1"}};
  std::set<std::string> m_dnsBlocked;
  std::set<std::string> m_banned, m_approved, m_categoryRefused;  // substrings of URLs
  std::string m_sysAdmin;
  std::set<std::string> m_local{"127.0.0.1"};
  std::atomic<int32_t> m_proxyPort{0};
  std::function<void(uint32_t)> m_beforeConnect;
  std::vector<std::string> m_attempts;
  std::vector<std::string> m_started;
  std::vector<uint32_t> m_ended;
  struct Progress {
    uint32_t announced, transferred, expected;
  };
  std::vector<Progress> m_progress;
  std::shared_ptr<CHttpCache> m_cache;
  std::unique_ptr<CHttpRequestList> m_requests = std::make_unique<CHttpRequestList>();
  std::atomic<int32_t> m_compare{1};
  std::atomic<int32_t> m_compMinutes{1200};
  std::set<std::string> m_alwaysCheck;  // paths
  std::atomic<uint64_t> m_cacheRead{0}, m_cacheSent{0};
  std::vector<char> m_dialKinds;
  bool m_dialWorks = true;
  std::atomic<bool> m_lineIdle{true};

 private:
  bool Contains(const std::set<std::string>& parts, const std::string& url) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const std::string& part : parts) {
      if (url.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

// Lets every browser in, never reports a shutdown and ignores listen failures, so ListeningProxy
// checks IsListening() itself. It keeps a reference to the context, which therefore has to outlive
// it.
class ConnectionHost : public CProxyHost {
 public:
  explicit ConnectionHost(CProxyConnectionContext& context) : m_context(context) {}
  void ReportError(int32_t kind, int32_t code, const std::string& text) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_errors.push_back({kind, code, text});
  }
  void OnListenFailure(const std::string&, bool) override {}
  bool IsBrowserAllowed(const std::string&) override { return true; }
  bool IsShuttingDown() const override { return false; }
  CInternalPeers& InternalPeers() override { return m_peers; }
  CLiveSocketList& ManagedSockets() override { return m_managedSockets; }
  CLiveSocketList& BrowserSockets() override { return m_browserSockets; }
  std::unique_ptr<CHttpProxyConnectionBase> CreateConnection(CHttpProxyConnectionThread& thread) override {
    return std::make_unique<CHttpProxyConnection>(*this, &thread, m_context);
  }
  // The socket failures of the request path (kinds 5 and 6); the listener reports its own.
  std::vector<listeners_test::ErrorReport> Errors() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<listeners_test::ErrorReport> failures;
    for (const auto& error : m_errors) {
      if (error.kind == 5 || error.kind == 6) failures.push_back(error);
    }
    return failures;
  }

 private:
  CProxyConnectionContext& m_context;
  CInternalPeers m_peers;
  CLiveSocketList m_managedSockets;
  CLiveSocketList m_browserSockets;
  std::mutex m_lock;
  std::vector<listeners_test::ErrorReport> m_errors;
};

// A blocking server on 127.0.0.1 that runs `serve` for each connection it accepts, one at a
// time, on its own thread, until it is destroyed.
class TestServer {
 public:
  using Serve = std::function<void(int fd)>;

  // `port` 0 picks a free one.
  explicit TestServer(Serve serve, int32_t port = 0)
      : m_serve(std::move(serve)),
        m_server(
            [this](int fd) {
              // Ten seconds for each blocking receive or send: after that the call fails and
              // `serve` can return, so a stuck peer does not hang the server's thread for good.
              timeval bound{10, 0};
              ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
              ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
              m_serve(fd);
            },
            {"127.0.0.1", static_cast<uint16_t>(port), true, 16}) {}
  bool Ok() const { return m_server.Ok(); }
  int32_t Port() const { return m_server.Port(); }
  int Accepted() const { return m_server.Accepted(); }

 private:
  Serve m_serve;
  testsupport::LoopbackServer m_server;  // last: it stops before what it serves with goes
};

// The largest of a socket-buffer setting's three values ("/proc/sys/net/ipv4/tcp_wmem"):
// what the kernel may buffer at most; `fallback` when it cannot be read.
inline size_t KernelBufferMost(const char* path, size_t fallback = 4u << 20) {
  std::ifstream in(path);
  size_t low = 0, initial = 0, most = 0;
  // A line such as "4096 16384 4194304" gives 4194304. A missing file or fewer than three numbers
  // makes the chain fail and gives the fallback.
  return in >> low >> initial >> most ? most : fallback;
}

inline bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // One send may take only part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL
    // turns a write to a closed connection into an error return instead of a SIGPIPE that would
    // end the whole test process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads a request header block and, when it announces one, its body.
inline std::string ReadRequest(int fd) {
  std::string bytes;
  char buffer[65536];
  for (int i = 0; i < 100000; ++i) {
    const std::ptrdiff_t end = FindHeaderEnd(bytes);
    if (end >= 0) {
      std::string value;
      int64_t length = 0;
      if (GetFieldValue("Content-Length:", bytes.substr(0, static_cast<size_t>(end)), &value)) {
        ReadDecimal(value, &length);
      }
      // Without a Content-Length the length stays 0 and the header block alone is enough. With a
      // 60-byte block and a length of 4 reading stops at 64 bytes or more; surplus bytes from the
      // same read stay in the result, so a test can see them.
      if (bytes.size() >= static_cast<size_t>(end) + static_cast<size_t>(length)) break;
    }
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

// Everything until the end of the stream; `reset` tells whether it ended with a reset.
inline std::string ReadAll(Browser& browser, bool* reset) {
  std::string bytes;
  char buffer[4096];
  *reset = false;
  // Caps the result at 10000 reads of at most 4096 bytes, about 40 MB, so an endless stream still
  // ends the loop.
  for (int i = 0; i < 10000; ++i) {
    const ssize_t got = ::recv(browser.Fd(), buffer, sizeof(buffer), 0);
    if (got > 0) {
      bytes.append(buffer, static_cast<size_t>(got));
      continue;
    }
    *reset = got < 0 && errno == ECONNRESET;
    break;
  }
  return bytes;
}

// One answer read by its length (none with `bodyless`: a HEAD's, a 204, a 304), the
// connection left open for the next.
inline std::string ReadOneAnswer(Browser& browser, bool bodyless = false) {
  std::string answer;
  // Reads byte by byte so that nothing past the blank line is taken: on a kept connection those
  // bytes belong to the body or to the next answer.
  for (int i = 0; i < 65536 && answer.find("\r\n\r\n") == std::string::npos; ++i) {
    const std::string byte = browser.Read(1);
    if (byte.empty()) return answer;
    answer += byte;
  }
  std::string length;
  int64_t count = 0;
  if (!bodyless && GetFieldValue("Content-Length:", answer, &length) && ReadDecimal(length, &count) &&
      count > 0)
    answer += browser.Read(static_cast<size_t>(count));
  return answer;
}

// An origin that records each request and answers with `response`, then closes.
class Origin {
 public:
  explicit Origin(std::string response, int32_t port = 0)
      : m_response(std::move(response)),
        m_server(
            [this](int fd) {
              const std::string request = ReadRequest(fd);
              {
                // Recorded before the answer goes out, so a browser that has its answer can rely
                // on Requests() holding the request. The lock ends before the send, which may
                // block.
                std::lock_guard<std::mutex> lock(m_lock);
                m_requests.push_back(request);
              }
              SendAll(fd, m_response);
            },
            port) {}
  int32_t Port() const { return m_server.Port(); }
  bool Ok() const { return m_server.Ok(); }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
  }

 private:
  std::string m_response;
  std::mutex m_lock;
  std::vector<std::string> m_requests;
  // Declared last so that its thread starts after the members it uses are built and stops before
  // they go.
  TestServer m_server;
};

// A proxy listening on a free 127.0.0.1 port over a test context, torn down once its
// connections have ended.
template <class Context = TestContext, class Base = ::testing::Test>
class ListeningProxy : public Base {
 protected:
  void SetUp() override {
    m_port = FreePort();
    // Set before the listener exists, so the first connection already knows which port is the
    // proxy's own.
    m_context.m_proxyPort = m_port;
    m_listen = std::make_unique<CHttpListenSocket>(m_host, "127.0.0.1", m_port, false);
    ASSERT_TRUE(m_listen->IsListening());
  }
  void TearDown() override {
    // The wait is bounded and its result ignored, so a connection that hangs does not block the
    // teardown for good.
    PumpUntil([&] { return m_listen->BusyCount() == 0; }, 5000);
    m_listen.reset();
  }

  // Context, host and listener depend on each other in this order, and members are destroyed in
  // reverse, so each one outlives what refers to it.
  Context m_context;
  ConnectionHost m_host{m_context};
  int32_t m_port = 0;
  std::unique_ptr<CHttpListenSocket> m_listen;
};

}  // namespace connection_test
