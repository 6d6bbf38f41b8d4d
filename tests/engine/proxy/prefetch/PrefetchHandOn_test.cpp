// A prefetch thread that has taken a page's next link and is starting its fetch is busy:
// a page handed to the prefetcher meanwhile waits in the queue, and the link is fetched as
// the page it came from says.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/proxy/HttpHeader.h"
#include "engine/proxy/HttpPrefetchManager.h"
#include "engine/proxy/InternalPeers.h"
#include "engine/proxy/PrefetchContext.h"
#include "tests/support/LoopbackServer.h"

namespace {

// Stands in for the engine's proxy port: notes the path of every request the prefetcher
// sends and answers it with a small page.
class FakeProxy {
 public:
  FakeProxy() : m_server([this](int fd) { Serve(fd); }) {}
  bool Ok() const { return m_server.Ok(); }
  int32_t Port() const { return m_server.Port(); }
  bool Saw(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_paths.count(path) != 0;
  }

 private:
  void Serve(int fd) {
    std::string request;
    char buffer[4096];
    for (int i = 0; i < 100 && !m_server.Stopping() && request.find("\r\n\r\n") == std::string::npos; ++i) {
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 50) != 1) continue;
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<size_t>(got));
    }
    const size_t scheme = request.find("://");
    const size_t slash = scheme == std::string::npos ? std::string::npos : request.find('/', scheme + 3);
    if (slash == std::string::npos) return;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_paths.insert(request.substr(slash, request.find(' ', slash) - slash));
    }
    const std::string body = "done";
    const std::string response =
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
  }

  std::mutex m_lock;
  std::set<std::string> m_paths;
  testsupport::LoopbackServer m_server;  // last: it stops before what its connections use goes
};

// The engine's side of the prefetcher, with one pause: the check of `heldLink` when its
// fetch is about to start (its second check: the first is made when the page is read) waits
// until the test lets it go.
class HoldingContext : public CPrefetchContext {
 public:
  explicit HoldingContext(int32_t proxyPort) { m_settings.proxyPort = proxyPort; }

  Settings GetSettings() override {
    Settings settings = m_settings;
    settings.maxThreads = 1;
    settings.maxSocketsPerThread = 1;
    settings.precacheDepth = 1;
    return settings;
  }
  bool IsTextOnlyPrefetch() override { return false; }
  bool IsLineIdle() override { return true; }
  std::string ResolveWithoutDial(const std::string&) override { return std::string(); }
  bool IsPrefetchAllowed(const std::string& link) override {
    if (link != heldLink) return true;
    std::unique_lock<std::mutex> lock(m_lock);
    if (++m_heldChecks != 2) return true;
    m_holding = true;
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
    return true;
  }
  bool IsAdLink(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  bool IsNoCacheHost(const std::string&) override { return false; }
  std::string GetClientCurrentPage(const std::string&) override { return "127.0.0.3"; }
  void SetClientCurrentPage(const std::string&, const std::string&) override {}
  bool ClientExists(const std::string&) override { return true; }
  bool LookupInCache(const CHttpHeader&, int32_t, std::string*) override { return false; }
  bool GetCachedUrlInfo(const std::string&, int64_t*) override { return false; }
  bool MarkUrlInProgress(const std::string& url) override {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_inProgress.insert(url).second;
  }
  void UnmarkUrlInProgress(const std::string& url) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_inProgress.erase(url);
  }
  void ClosePrefetchConnections() override {}
  void CloseScheduledConnections() override {}
  CInternalPeers& InternalPeers() override { return CInternalPeers::Instance(); }

  bool WaitUntilHolding() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_holding; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_released = true;
    m_changed.notify_all();
  }

  std::string heldLink;

 private:
  Settings m_settings;
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_heldChecks = 0;
  bool m_holding = false;
  bool m_released = false;
  std::set<std::string> m_inProgress;
};

CHttpHeader Request(const std::string& text) {
  CHttpHeader request(text);
  request.m_clientAddress = "127.0.0.1";
  return request;
}

CHttpHeader HtmlResponse() {
  CHttpHeader response("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n");
  response.m_serverAddress = "127.0.0.3";
  return response;
}

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

TEST(PrefetchHandOnTest, APageThatComesWhileALinksFetchStartsWaitsItsTurn) {
  FakeProxy proxy;
  ASSERT_TRUE(proxy.Ok());
  HoldingContext context(proxy.Port());
  context.heldLink = "/two.html";
  CHttpPrefetchManager manager(context);

  const std::string userPage =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
      "<a href=\"/one.html\">1</a><a href=\"/two.html\">2</a>";
  manager.QueuePage(Request("GET http://a.example/page.html HTTP/1.0\r\nHost: a.example\r\n\r\n"),
                    HtmlResponse(), userPage);
  ASSERT_TRUE(context.WaitUntilHolding()) << "the second link's fetch never began to start";
  ASSERT_TRUE(proxy.Saw("/one.html"));

  // A page that prefetching found, one level down: its links would be beyond the depth.
  CHttpHeader found = Request("GET http://a.example/found.html HTTP/1.0\r\nHost: a.example\r\n\r\n");
  found.m_hasPrecacheDepth = true;
  found.m_precacheDepth = "1";
  found.m_precacheClient = "127.0.0.1";
  manager.QueuePage(found, HtmlResponse(),
                    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<a href=\"/deeper.html\">d</a>");
  EXPECT_EQ(manager.QueuedCount(), 1u) << "the page went to a thread that was starting a fetch";
  context.Release();

  EXPECT_TRUE(WaitFor([&] { return proxy.Saw("/two.html"); }))
      << "the link was judged by the page that came while its fetch started";
  manager.Close();
}

}  // namespace
