// The started engine's prefetch gives way to the people who browse through it: a running
// fetch waits while a browser downloads, a user's page goes before pages found by
// prefetching, a user who moves to another server takes the prefetch along, and links that
// the lists keep out, and scheduled fetches beyond their depth, never reach an origin.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/records/Site.h"
#include "engine/control/settings/EngineSettings.h"
#include "engine/control/settings/EngineStatistics.h"
#include "engine/proxy/prefetch/HttpPrefetchManager.h"
#include "engine/proxy/prefetch/PrefetchContext.h"
#include "engine/proxy/records/AdSite.h"
#include "engine/proxy/records/FilterSite.h"
#include "platform/core/Clock.h"
#include "tests/engine/control/protocol/OriginServer.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"
#include "tests/support/LoopbackServer.h"

namespace {

using namespace protocoltest;

// An origin on a loopback address of its own that answers "GET <path>" from a table (404
// for the rest) and notes, in order, every path asked for. A held path is answered only once
// the test releases it, after the first `sendFirst` bytes of its response when given; an
// engine that closes a held request before that is noted.
class ScriptedOrigin {
 public:
  ScriptedOrigin(std::map<std::string, std::string> pages, const char* address)
      : m_pages(std::move(pages)), m_server([this](int fd) { Answer(fd); }, {address, 0, false, 64}) {}
  ScriptedOrigin(const ScriptedOrigin&) = delete;
  ScriptedOrigin& operator=(const ScriptedOrigin&) = delete;

  bool Ok() const { return m_server.Ok(); }
  int32_t Port() const { return m_server.Port(); }
  std::string HostPort(const std::string& host) const { return host + ":" + std::to_string(Port()); }

  // Before the request comes.
  void Hold(const std::string& path, size_t sendFirst = 0) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_held[path] = sendFirst;
  }
  void Release(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_released.insert(path);
  }
  int Count(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(std::count(m_order.begin(), m_order.end(), path));
  }
  // Where the path first came in the order of requests, -1 when it never came.
  int Position(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = std::find(m_order.begin(), m_order.end(), path);
    return it == m_order.end() ? -1 : static_cast<int>(it - m_order.begin());
  }
  int Total() {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_order.size());
  }
  std::string LastRequest(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests[path];
  }
  // Closed by the engine while held; and sent whole.
  bool Closed(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_closed.count(path) != 0;
  }
  bool Finished(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_finished.count(path) != 0;
  }
  std::string Order() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::string text;
    for (const std::string& path : m_order) text += path + " ";
    return text;
  }

 private:
  void Answer(int fd) {
    timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
    std::string request;
    char buffer[4096];
    for (int i = 0; i < 200 && !m_server.Stopping() && request.find("\r\n\r\n") == std::string::npos; ++i) {
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 50) != 1) continue;
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    const size_t space = request.find(' ');
    if (space == std::string::npos || request.find("\r\n\r\n") == std::string::npos) {
      return;
    }
    const std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    std::string response = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    bool held = false;
    size_t sendFirst = 0;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_order.push_back(path);
      m_requests[path] = request;
      if (const auto page = m_pages.find(path); page != m_pages.end())
        response = LoopbackOrigin::Page(page->second);
      if (const auto hold = m_held.find(path); hold != m_held.end()) {
        held = true;
        sendFirst = std::min(hold->second, response.size());
      }
    }
    size_t sent = 0;
    if (held) {
      if (sendFirst > 0 && ::send(fd, response.data(), sendFirst, MSG_NOSIGNAL) > 0) sent = sendFirst;
      // Bounded: 30 s at the most.
      for (int i = 0; i < 600 && !m_server.Stopping(); ++i) {
        {
          std::lock_guard<std::mutex> lock(m_lock);
          if (m_released.count(path) != 0) break;
        }
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 50) != 1) continue;
        if (::recv(fd, buffer, sizeof(buffer), 0) <= 0) {
          std::lock_guard<std::mutex> lock(m_lock);
          m_closed.insert(path);
          return;
        }
      }
    }
    // The rest in pieces, as a server far away sends it.
    while (sent < response.size() && !m_server.Stopping()) {
      const size_t piece = std::min<size_t>(4096, response.size() - sent);
      const ssize_t n = ::send(fd, response.data() + sent, piece, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
      if (held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (sent == response.size()) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_finished.insert(path);
    }
  }

  const std::map<std::string, std::string> m_pages;
  std::mutex m_lock;
  std::vector<std::string> m_order;
  std::map<std::string, std::string> m_requests;
  std::map<std::string, size_t> m_held;
  std::set<std::string> m_released;
  std::set<std::string> m_closed;
  std::set<std::string> m_finished;
  testsupport::LoopbackServer m_server;  // last: it stops before what its connections use goes
};

struct PrefetchSettings {
  uint32_t depth = 1;
  uint32_t okayAfterMs = 0;
  uint32_t maxThreads = 2;
  uint32_t socketsPerThread = 2;
};

class PrefetchOrderTest : public ProtocolTest {
 protected:
  static CEngineProxyPart& Part() { return *static_cast<CEngineProxyPart*>(App().GetProxyPart()); }

  void Start(const PrefetchSettings& settings = {}) {
    ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + kSetupSection,
                                        "AcceptIP", "127.0.0.1"));
    SetDword(kPrefetchSection, "PrefetchEnabled", 1);
    SetDword(kPrefetchSection, "PrecacheDepth", settings.depth);
    SetDword(kPrefetchSection, "OkayToPrefetchAfter", settings.okayAfterMs);
    SetDword(kPrefetchSection, "MaxThreads", settings.maxThreads);
    SetDword(kPrefetchSection, "MaxSocketsPerThread", settings.socketsPerThread);
    ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
    Part().GetDnsCache()->AddEntry("a.example", "127.0.0.3");
    Part().GetDnsCache()->AddEntry("b.example", "127.0.0.4");
    Part().GetDnsCache()->AddEntry("c.example", "127.0.0.5");
  }

  std::string Read(const ScriptedOrigin& origin, const std::string& host, const std::string& path) {
    return FetchThroughProxy(m_proxyPort, ProxyGet(origin.HostPort(host), path));
  }

  // Pumps the engine until `done` or the bound, then a little longer for anything extra.
  static void Settle(const std::function<bool()>& done, int boundMs = 8000) {
    PumpEngine(done, boundMs);
    PumpEngine([] { return false; }, 700);
  }

  static size_t Queued() {
    const std::shared_ptr<CHttpPrefetchManager> manager = Part().SharedPrefetchManager();
    return manager ? manager->QueuedCount() : 0;
  }

  static bool IsCached(const ScriptedOrigin& origin, const std::string& host, const std::string& path) {
    const std::shared_ptr<CHttpPrefetchManager> manager = Part().SharedPrefetchManager();
    int64_t stored = 0;
    return manager && manager->Context().GetCachedUrlInfo(ProxyGet(origin.HostPort(host), path), &stored);
  }

  // Sends a record the way a manager does and waits for the engine's announcement of it.
  static void Send(RawManager& manager, int code, const char* className, const CTzObject& record) {
    manager.SendPayload(ObjectMessage(code, 0, '+', className, record.ToBytes()));
    ASSERT_EQ(manager.Read(1).size(), 1u) << "request " << code << " was not announced";
  }
};

// The line counts as busy from the injected tick: the test says when time passes.
class PrefetchOrderQuietLineTest : public PrefetchOrderTest {
 protected:
  void SetUp() override {
    tz::SetTickSource([this] { return m_tick.load(); });
    PrefetchOrderTest::SetUp();
  }
  void TearDown() override {
    PrefetchOrderTest::TearDown();
    tz::SetTickSource({});
  }
  std::atomic<uint32_t> m_tick{5000000};
};

// A fetch that has begun reads no more of its answer while a browser downloads, and reads
// the rest once the line has been quiet for OkayToPrefetchAfter.
TEST_F(PrefetchOrderQuietLineTest, ARunningFetchPausesWhileABrowserDownloads) {
  ASSERT_NO_FATAL_FAILURE(Start({.okayAfterMs = 5000}));
  const std::string big(256 * 1024, 'x');
  ScriptedOrigin origin(
      {{"/page.html", "<a href=\"/big.html\">b</a>"}, {"/big.html", big}, {"/user.html", "u"}}, "127.0.0.3");
  ASSERT_TRUE(origin.Ok());
  const size_t whole = LoopbackOrigin::Page(big).size();
  const size_t first = whole - big.size() + 1024;
  origin.Hold("/big.html", first);
  ASSERT_NE(Read(origin, "a.example", "/page.html").find("200 OK"), std::string::npos);
  const CEngineStatistics& statistics = App().Statistics();
  m_tick += 6000;
  ASSERT_TRUE(PumpEngine([&] {
    return statistics.GetCounter(CEngineStatistics::kInternalReceived) >= first;
  })) << "the fetch did not begin once the line was quiet";

  // A browser downloads; the tick stands still, so the line stays busy.
  ASSERT_NE(Read(origin, "a.example", "/user.html").find("200 OK"), std::string::npos);
  origin.Release("/big.html");
  // The rest ends in the kernel's buffers, or waits for room there: the engine reads none.
  PumpEngine([&] { return origin.Finished("/big.html"); }, 5000);
  PumpEngine([] { return false; }, 1500);
  EXPECT_LT(statistics.GetCounter(CEngineStatistics::kInternalReceived), whole)
      << "the fetch read its answer while a browser was busy";
  EXPECT_FALSE(IsCached(origin, "a.example", "/big.html"));

  m_tick += 6000;
  EXPECT_TRUE(PumpEngine([&] { return IsCached(origin, "a.example", "/big.html"); }))
      << "the fetch did not resume once the line was quiet again";
  EXPECT_GE(statistics.GetCounter(CEngineStatistics::kInternalReceived), whole);
  EXPECT_EQ(origin.Count("/big.html"), 1);
}

// With both threads busy, a page a user reads waits at the head of the queue, before the
// pages that prefetching found: the first thread that comes free takes the user's page.
TEST_F(PrefetchOrderTest, AUsersPageGoesBeforeQueuedPrefetchedPages) {
  ASSERT_NO_FATAL_FAILURE(Start({.depth = 2, .maxThreads = 2}));
  ScriptedOrigin origin({{"/u1.html", "<a href=\"/held1\">h</a><a href=\"/p1.html\">p</a>"},
                         {"/u2.html", "<a href=\"/held2\">h</a><a href=\"/p2.html\">p</a>"},
                         {"/u3.html", "<a href=\"/u3link.html\">u</a>"},
                         {"/p1.html", "<a href=\"/q1.html\">q</a>"},
                         {"/p2.html", "<a href=\"/q2.html\">q</a>"},
                         {"/held1", "h"},
                         {"/held2", "h"}},
                        "127.0.0.3");
  ASSERT_TRUE(origin.Ok());
  for (const char* path : {"/held1", "/held2", "/p1.html", "/p2.html"}) origin.Hold(path);
  ASSERT_NE(Read(origin, "a.example", "/u1.html").find("200 OK"), std::string::npos);
  ASSERT_NE(Read(origin, "a.example", "/u2.html").find("200 OK"), std::string::npos);
  // A thread for each page, each with both links open.
  ASSERT_TRUE(PumpEngine([&] { return origin.Total() == 6; })) << origin.Order();
  // The pages that prefetching found come in while both threads are busy: they wait at the
  // tail of the queue.
  origin.Release("/p1.html");
  origin.Release("/p2.html");
  ASSERT_TRUE(PumpEngine([&] { return Queued() == 2; })) << origin.Order();
  ASSERT_NE(Read(origin, "a.example", "/u3.html").find("200 OK"), std::string::npos);
  ASSERT_TRUE(PumpEngine([&] { return Queued() == 3; }));

  origin.Release("/held1");
  Settle([&] {
    return origin.Count("/q1.html") + origin.Count("/q2.html") >= 1 && origin.Count("/u3link.html");
  });
  const int user = origin.Position("/u3link.html");
  ASSERT_GE(user, 0) << origin.Order();
  for (const char* found : {"/q1.html", "/q2.html"}) {
    const int position = origin.Position(found);
    if (position >= 0) {
      EXPECT_LT(user, position) << "a prefetched page went first: " << origin.Order();
    }
  }
  origin.Release("/held2");
}

// The user leaves for another server: the next pump finds the page stale, forgets its
// links, closes its fetches and drops the user's queued pages of the old server, keeping
// the one of the new server.
TEST_F(PrefetchOrderTest, AUserWhoMovesToAnotherServerTakesThePrefetchAlong) {
  ASSERT_NO_FATAL_FAILURE(Start({.maxThreads = 1, .socketsPerThread = 1}));
  ScriptedOrigin first(
      {{"/page.html", "<a href=\"/held1\">h</a><a href=\"/l2.html\">2</a><a href=\"/l3.html\">3</a>"},
       {"/page2.html", "<a href=\"/p2link.html\">p</a>"},
       {"/held1", "h"},
       {"/l2.html", "2"},
       {"/l3.html", "3"},
       {"/p2link.html", "p"}},
      "127.0.0.3");
  ScriptedOrigin second({{"/x.html", "<a href=\"/xlink.html\">x</a>"}, {"/xlink.html", "x"}}, "127.0.0.4");
  ASSERT_TRUE(first.Ok() && second.Ok());
  first.Hold("/held1");
  ASSERT_NE(Read(first, "a.example", "/page.html").find("200 OK"), std::string::npos);
  ASSERT_TRUE(PumpEngine([&] { return first.Count("/held1") == 1; }));
  // Another page of the same server waits for the one thread.
  ASSERT_NE(Read(first, "a.example", "/page2.html").find("200 OK"), std::string::npos);
  ASSERT_TRUE(PumpEngine([&] { return Queued() == 1; }));

  // The new server's page takes the thread and holds it: nothing else may still wait.
  second.Hold("/xlink.html");
  ASSERT_NE(Read(second, "b.example", "/x.html").find("200 OK"), std::string::npos);
  Settle([&] { return second.Count("/xlink.html") == 1; });
  EXPECT_EQ(second.Count("/xlink.html"), 1) << "the page of the new server was not prefetched";
  EXPECT_TRUE(first.Closed("/held1")) << "the old page's fetch was left open";
  EXPECT_EQ(Queued(), 0u) << "the user's queued page of the old server was kept";
  second.Release("/xlink.html");
  Settle([] { return false; }, 1000);
  EXPECT_EQ(first.Count("/l2.html") + first.Count("/l3.html"), 0) << "the old page's links were fetched";
  EXPECT_EQ(first.Count("/p2link.html"), 0) << "the user's queued page of the old server was fetched";
}

// The browser loads a frame of the page from another server: the user is still on the page,
// whose links go on being fetched.
TEST_F(PrefetchOrderTest, AFrameOnAnotherServerKeepsThePageCurrent) {
  ASSERT_NO_FATAL_FAILURE(Start({.maxThreads = 1, .socketsPerThread = 1}));
  ScriptedOrigin frame({{"/frame.html", "frame"}}, "127.0.0.4");
  ScriptedOrigin origin(
      {{"/page.html", "<iframe src=\"http://" + frame.HostPort("b.example") +
                          "/frame.html\"></iframe><a href=\"/held1\">h</a><a href=\"/l2.html\">2</a>"},
       {"/held1", "h"},
       {"/l2.html", "2"}},
      "127.0.0.3");
  ASSERT_TRUE(origin.Ok() && frame.Ok());
  origin.Hold("/held1");
  ASSERT_NE(Read(origin, "a.example", "/page.html").find("200 OK"), std::string::npos);
  ASSERT_TRUE(PumpEngine([&] { return origin.Count("/held1") == 1; }));
  ASSERT_NE(Read(frame, "b.example", "/frame.html").find("200 OK"), std::string::npos);
  Settle([] { return false; }, 500);
  origin.Release("/held1");
  Settle([&] { return origin.Count("/l2.html") == 1; });
  EXPECT_FALSE(origin.Closed("/held1")) << "the page's fetch was closed";
  EXPECT_EQ(origin.Count("/l2.html"), 1)
      << "the page was given up for its frame's server; the origin saw: " << origin.Order() << "; queued "
      << Queued() << ", finished /held1 " << origin.Finished("/held1");
  EXPECT_EQ(Part().GetClientList()->GetCurrentPage("127.0.0.1"), "127.0.0.3");
}

// What the lists keep out: links that the prefetch filters match (shipped and added ones),
// and a link the ad filter would take out of the page, which the cache keeps as it came.
TEST_F(PrefetchOrderTest, FilteredLinksAndAdsNeverReachTheOrigin) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto manager = LoggedIn();
  manager->SendPayload(ObjectMessage(29, 0, '+', "CFilter", FilterBytes(0, "*private*")));
  ASSERT_EQ(manager->Read(1).size(), 1u);
  CAdSite ads;
  ads.m_host = "a.example";
  ads.m_urlSubstrings = {"/ads/"};
  ASSERT_NO_FATAL_FAILURE(Send(*manager, 62, "CAdSite", ads));
  CFilterSite everything;
  everything.m_options.fill(kOptionOn);
  ASSERT_NO_FATAL_FAILURE(Send(*manager, 60, "CFilterSite", everything));

  const std::vector<std::string> kept = {"/tool.exe", "/cart.html", "/my-private.html", "/ads/banner.html"};
  std::string page = "<a href=\"/open.html\">o</a>";
  std::map<std::string, std::string> pages = {{"/open.html", "open"}};
  for (const std::string& link : kept) {
    page += "<a href=\"" + link + "\">k</a>";
    pages[link] = "kept out";
  }
  pages["/page.html"] = page;
  ScriptedOrigin origin(pages, "127.0.0.3");
  ASSERT_TRUE(origin.Ok());
  ASSERT_NE(Read(origin, "a.example", "/page.html").find("200 OK"), std::string::npos);
  Settle([&] { return origin.Count("/open.html") == 1; });
  EXPECT_EQ(origin.Count("/open.html"), 1);
  for (const std::string& link : kept) EXPECT_EQ(origin.Count(link), 0) << link << " was prefetched";
}

// A don't-cache host is never fetched for the prefetcher: not as a scheduled URL, nor as
// the remaining links of a page whose host became one while they waited.
TEST_F(PrefetchOrderTest, ADontCacheHostNeverReachesTheOrigin) {
  ASSERT_NO_FATAL_FAILURE(Start({.maxThreads = 2, .socketsPerThread = 1}));
  auto manager = LoggedIn();
  auto dontCache = [&](const std::string& host) {
    CSite site;
    site.m_name = host;
    site.m_address = host;
    site.m_dontCache = true;
    ASSERT_NO_FATAL_FAILURE(Send(*manager, 25, "CSite", site));
  };
  ScriptedOrigin page({{"/page.html", "<a href=\"/held1\">h</a><a href=\"/after.html\">a</a>"},
                       {"/held1", "h"},
                       {"/after.html", "a"}},
                      "127.0.0.3");
  ScriptedOrigin scheduled({{"/sched.html", "s"}}, "127.0.0.5");
  ScriptedOrigin control({{"/sched.html", "s"}}, "127.0.0.4");
  ASSERT_TRUE(page.Ok() && scheduled.Ok() && control.Ok());

  ASSERT_NO_FATAL_FAILURE(dontCache("c.example"));
  App().QueueScheduledUrl("http://" + scheduled.HostPort("c.example") + "/sched.html", 1, 0, 0);
  App().QueueScheduledUrl("http://" + control.HostPort("b.example") + "/sched.html", 1, 0, 0);
  Settle([&] { return control.Count("/sched.html") == 1; });
  EXPECT_EQ(control.Count("/sched.html"), 1);
  EXPECT_EQ(scheduled.Count("/sched.html"), 0) << "a scheduled URL of a don't-cache host was fetched";

  page.Hold("/held1");
  ASSERT_NE(Read(page, "a.example", "/page.html").find("200 OK"), std::string::npos);
  ASSERT_TRUE(PumpEngine([&] { return page.Count("/held1") == 1; }));
  ASSERT_NO_FATAL_FAILURE(dontCache("a.example"));
  page.Release("/held1");
  Settle([&] { return page.Finished("/held1"); }, 5000);
  Settle([] { return false; }, 1000);
  EXPECT_EQ(page.Count("/after.html"), 0) << "a link of a don't-cache host was fetched";
}

// A scheduled URL with depth 3 is fetched at depth 1, its links at 2 and theirs at 3 (with
// that page's images); nothing at depth 4. Every fetch goes as the scheduler's.
TEST_F(PrefetchOrderTest, AScheduledUrlOfDepthThreeStopsAtThatDepth) {
  ASSERT_NO_FATAL_FAILURE(Start({.depth = 1}));
  ScriptedOrigin origin({{"/d1.html", "<a href=\"/d2.html\">2</a>"},
                         {"/d2.html", "<a href=\"/d3.html\">3</a>"},
                         {"/d3.html", "<a href=\"/d4.html\">4</a><img src=\"/d3.gif\">"},
                         {"/d3.gif", "gif"},
                         {"/d4.html", "<a href=\"/d5.html\">5</a><img src=\"/d4.gif\">"},
                         {"/d4.gif", "gif"},
                         {"/d5.html", "5"}},
                        "127.0.0.3");
  ASSERT_TRUE(origin.Ok());
  App().QueueScheduledUrl("http://" + origin.HostPort("a.example") + "/d1.html", 3, 0, 0);
  Settle([&] { return origin.Count("/d3.gif") == 1; });
  for (const char* path : {"/d1.html", "/d2.html", "/d3.html", "/d3.gif"})
    EXPECT_EQ(origin.Count(path), 1) << path << ": " << origin.Order();
  for (const char* path : {"/d4.html", "/d4.gif", "/d5.html"})
    EXPECT_EQ(origin.Count(path), 0) << path << " is beyond the depth: " << origin.Order();
  for (const char* path : {"/d1.html", "/d3.html"}) {
    const std::string request = origin.LastRequest(path);
    EXPECT_NE(request.find("\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 4.01; Windows NT; Windows 95; "
                           "Windows 98)\r\n"),
              std::string::npos)
        << request;
    EXPECT_EQ(request.find("\nTz-"), std::string::npos) << request;
  }
  EXPECT_TRUE(Part().GetClientList()->Exists("Scheduler"));
}

}  // namespace
