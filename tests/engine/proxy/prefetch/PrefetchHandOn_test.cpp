// A prefetch thread that has taken a page's next link and is starting its fetch is busy:
// a page handed to the prefetcher meanwhile waits in the queue, and the link is fetched as
// the page it came from says. While it asks the cache about the link it holds no lock that
// a connection thread handing on a page would wait for.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "engine/proxy/listeners/InternalPeers.h"
#include "engine/proxy/prefetch/HttpPrefetchManager.h"
#include "engine/proxy/prefetch/PrefetchContext.h"
#include "engine/proxy/records/HttpHeader.h"
#include "tests/support/LoopbackOrigin.h"
#include "tests/support/Wait.h"

namespace {

// The engine's side of the prefetcher, with two pauses that wait until the test lets them
// go: the check of `heldLink` when its fetch is about to start (its second check: the first
// is made when the page is read), and the cache's answer about `heldCacheUrl`.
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
    Hold(lock);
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
  bool GetCachedUrlInfo(const std::string& requestText, int64_t*) override {
    if (heldCacheUrl.empty() || requestText.find("GET " + heldCacheUrl + " ") != 0) return false;
    std::unique_lock<std::mutex> lock(m_lock);
    Hold(lock);
    return false;
  }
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
  // The pause has ended, let go or given up.
  bool HoldEnded() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_holdEnded;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_released = true;
    m_changed.notify_all();
  }

  std::string heldLink;
  std::string heldCacheUrl;

 private:
  void Hold(std::unique_lock<std::mutex>& lock) {
    m_holding = true;
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
    m_holdEnded = true;
  }

  Settings m_settings;
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_heldChecks = 0;
  bool m_holding = false;
  bool m_released = false;
  bool m_holdEnded = false;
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

TEST(PrefetchHandOnTest, APageThatComesWhileALinksFetchStartsWaitsItsTurn) {
  // Stands in for the engine's proxy port: the prefetcher's requests come in absolute form.
  testsupport::LoopbackOrigin proxy("done");
  ASSERT_TRUE(proxy.Ok());
  auto saw = [&](const std::string& path) { return proxy.Count("http://a.example" + path) > 0; };
  HoldingContext context(proxy.Port());
  context.heldLink = "/two.html";
  CHttpPrefetchManager manager(context);

  const std::string userPage =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
      "<a href=\"/one.html\">1</a><a href=\"/two.html\">2</a>";
  manager.QueuePage(Request("GET http://a.example/page.html HTTP/1.0\r\nHost: a.example\r\n\r\n"),
                    HtmlResponse(), userPage);
  ASSERT_TRUE(context.WaitUntilHolding()) << "the second link's fetch never began to start";
  ASSERT_TRUE(saw("/one.html"));

  // A page that prefetching found, one level down: its links would be beyond the depth.
  CHttpHeader found = Request("GET http://a.example/found.html HTTP/1.0\r\nHost: a.example\r\n\r\n");
  found.m_hasPrecacheDepth = true;
  found.m_precacheDepth = "1";
  found.m_precacheClient = "127.0.0.1";
  manager.QueuePage(found, HtmlResponse(),
                    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<a href=\"/deeper.html\">d</a>");
  EXPECT_EQ(manager.QueuedCount(), 1u) << "the page went to a thread that was starting a fetch";
  context.Release();

  EXPECT_TRUE(testsupport::WaitFor([&] { return saw("/two.html"); }))
      << "the link was judged by the page that came while its fetch started";
  manager.Close();
}

TEST(PrefetchHandOnTest, APageHandedOnWhileAThreadAsksTheCacheIsQueuedAtOnce) {
  testsupport::LoopbackOrigin proxy("done");
  ASSERT_TRUE(proxy.Ok());
  HoldingContext context(proxy.Port());
  context.heldCacheUrl = "http://a.example/start.html";
  CHttpPrefetchManager manager(context);

  // A scheduled URL: its fetch asks the cache first.
  manager.QueueUrl("http://a.example/start.html", 1, 0, 0);
  ASSERT_TRUE(context.WaitUntilHolding()) << "the scheduled fetch never asked the cache";

  manager.QueuePage(Request("GET http://a.example/page.html HTTP/1.0\r\nHost: a.example\r\n\r\n"),
                    HtmlResponse(), "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<a href=\"/x\">x</a>");
  EXPECT_FALSE(context.HoldEnded()) << "handing on the page waited for the thread's cache read";
  EXPECT_EQ(manager.QueuedCount(), 1u);
  context.Release();

  EXPECT_TRUE(testsupport::WaitFor([&] { return proxy.Count("http://a.example/start.html") > 0; }))
      << "the URL was not fetched after the cache's answer";
  manager.Close();
}

}  // namespace
