// The started engine prefetches the links of the pages users read through its own proxy:
// which links, how deep, what it never fetches, and that it stops when asked.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/control/settings/EngineSettings.h"
#include "engine/proxy/prefetch/HttpFetchSocket.h"
#include "engine/proxy/prefetch/HttpPrefetchManager.h"
#include "platform/core/Clock.h"
#include "tests/engine/control/protocol/OriginServer.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"
#include "tests/support/LoopbackServer.h"

namespace {

using namespace protocoltest;

// An origin on its own loopback address that answers "GET <path>" from a table (with a
// redirect for a "->" entry) and counts each path asked for, and the "Tz-" lines it saw.
class CountingOrigin {
 public:
  // Paths that begin with "/slow" are never answered (the origin holds them 12 s).
  CountingOrigin(std::map<std::string, std::string> pages, const char* address)
      : m_server(
            [this, pages = std::move(pages)](const std::string& request) {
              // Cuts out the text between the first two spaces. For "GET /one.html HTTP/1.0" the
              // spaces are at 3 and 13, so substr(4, 9) gives "/one.html".
              const size_t space = request.find(' ');
              const size_t end = request.find(' ', space + 1);
              std::string path = request.substr(space + 1, end - space - 1);
              {
                // The lock covers the counting alone and is released before the 12 s hold below,
                // so that Count() on the test's thread never waits for a held request.
                std::lock_guard<std::mutex> lock(m_lock);
                ++m_counts[path];
                // The newline in the pattern ties the match to the start of a header line. A
                // request adds one here however many such lines it carries.
                if (request.find("\nTz-") != std::string::npos) ++m_private;
              }
              if (path.rfind("/slow", 0) == 0) {
                std::this_thread::sleep_for(std::chrono::seconds(12));
                return std::string();
              }
              // A path missing from the table gets a 404, but it was counted above. A count of 0
              // in a test therefore means the path was never asked for, not that it was refused.
              const auto page = pages.find(path);
              if (page == pages.end())
                return std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
              // An entry "->/loop2" becomes a 302 with "Location: /loop2"; the target is looked up
              // in the same table when it is asked for.
              if (page->second.rfind("->", 0) == 0)
                return "HTTP/1.0 302 Found\r\nLocation: " + page->second.substr(2) +
                       "\r\nContent-Length: 0\r\n\r\n";
              return LoopbackOrigin::Page(page->second);
            },
            false, address) {}

  int32_t Port() const { return m_server.Port(); }
  // operator[] adds a zero entry for a path nobody asked for, so even this read changes the map
  // and needs the lock. Such entries leave Total() as it was.
  int Count(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_counts[path];
  }
  int Total() {
    std::lock_guard<std::mutex> lock(m_lock);
    int total = 0;
    for (const auto& [path, count] : m_counts) total += count;
    return total;
  }
  int PrivateLines() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_private;
  }

 private:
  std::mutex m_lock;
  std::map<std::string, int> m_counts;
  int m_private = 0;
  // Declared last, so it is built after the lock and counters that its handler uses and destroyed
  // before them.
  LoopbackOrigin m_server;
};

class ProxyPrefetchTest : public ProtocolTest {
 protected:
  static CEngineProxyPart& Part() { return *static_cast<CEngineProxyPart*>(App().GetProxyPart()); }

  // The defaults follow links one level deep and ask for no quiet time first. A fatal assertion in
  // here only leaves this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end the test
  // as well.
  void Start(uint32_t depth = 1, uint32_t okayAfterMs = 0) {
    ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + kSetupSection,
                                        "AcceptIP", "127.0.0.1"));
    // The settings go into the registry before the start, so the engine finds them when it comes
    // up.
    SetDword(kPrefetchSection, "OkayToPrefetchAfter", okayAfterMs);
    SetDword(kPrefetchSection, "PrefetchEnabled", 1);
    SetDword(kPrefetchSection, "PrecacheDepth", depth);
    ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
    Part().GetDnsCache()->AddEntry("a.example", "127.0.0.3");
    Part().GetDnsCache()->AddEntry("b.example", "127.0.0.4");
  }

  std::string Read(const std::string& host, int32_t port, const std::string& path) {
    const std::string target = host + ":" + std::to_string(port);
    return FetchThroughProxy(m_proxyPort, ProxyGet(target, path));
  }

  // Pumps the engine until `done` or the bound, then a little longer for anything extra.
  static void Settle(const std::function<bool()>& done, int boundMs = 8000) {
    // Whether `done` was reached is not reported: the counts checked afterwards tell. The extra
    // 700 ms give an unwanted or repeated fetch time to arrive, without which checks for 0 or
    // exactly 1 would prove little.
    PumpEngine(done, boundMs);
    PumpEngine([] { return false; }, 700);
  }
};

TEST_F(ProxyPrefetchTest, AUsersPageYieldsItsOwnServersAnchorsOnly) {
  ASSERT_NO_FATAL_FAILURE(Start());
  CountingOrigin origin({{"/page.html",
                          "<a href=\"one.html\">1</a><a href=\"/two.html\">2</a>"
                          "<A HREF=\"http://a.example:PORT/three.html\">3</A>"
                          "<a href=\"http://b.example/far.html\">far</a><img src=\"pic.gif\">"},
                         {"/one.html", "one"},
                         {"/two.html", "two"},
                         {"/three.html", "three"}},
                        "127.0.0.3");
  ASSERT_NE(Read("a.example", origin.Port(), "/page.html").find("200 OK"), std::string::npos);
  // The sum may also reach 3 through a repeated fetch, which is why each path is then checked for
  // exactly 1.
  Settle([&] {
    return origin.Count("/one.html") + origin.Count("/two.html") + origin.Count("/three.html") >= 3;
  });
  EXPECT_EQ(origin.Count("/one.html"), 1);
  EXPECT_EQ(origin.Count("/two.html"), 1);
  EXPECT_EQ(origin.Count("/three.html"), 1) << "an absolute link to the page's own server";
  EXPECT_EQ(origin.Count("/pic.gif"), 0) << "a user's page fetches no images";
  EXPECT_EQ(origin.PrivateLines(), 0) << "private lines went upstream";
}

TEST_F(ProxyPrefetchTest, SelfLinksAndRedirectLoopsAreBounded) {
  ASSERT_NO_FATAL_FAILURE(Start(5));
  // The first four links, "", "#x", "./" and "/", all lead back to the page being read. "/loop"
  // and "/loop2" redirect to each other without end.
  CountingOrigin origin({{"/",
                          "<a href=\"\">e</a><a href=\"#x\">x</a><a href=\"./\">d</a><a href=\"/\">r</a>"
                          "<a href=\"/loop\">l</a><a href=\"http://b.example/x\">o</a>"},
                         {"/loop", "->/loop2"},
                         {"/loop2", "->/loop"}},
                        "127.0.0.3");
  ASSERT_NE(Read("a.example", origin.Port(), "/").find("200 OK"), std::string::npos);
  Settle([&] { return origin.Count("/loop2") >= 3; }, 6000);
  // The one request is the user's own read.
  EXPECT_EQ(origin.Count("/"), 1) << "the page linked to itself was fetched again";
  EXPECT_GE(origin.Count("/loop"), 1);
  // Every step of the redirect chain is counted under one of the two paths, so their sum is its
  // length: the first request plus at most kMaxHops redirects.
  EXPECT_LE(origin.Count("/loop") + origin.Count("/loop2"), 1 + CHttpFetchSocket::kMaxHops);
}

TEST_F(ProxyPrefetchTest, ShutDownEndsWhileFetchesHangOnASilentOrigin) {
  ASSERT_NO_FATAL_FAILURE(Start());
  CountingOrigin page({{"/page.html", "<a href=\"/slow1\">1</a><a href=\"/slow2\">2</a>"}}, "127.0.0.3");
  ASSERT_NE(Read("a.example", page.Port(), "/page.html").find("200 OK"), std::string::npos);
  // The path is counted before the origin starts its hold, so a count of 1 means that a fetch is
  // now waiting for an answer.
  Settle([&] { return page.Count("/slow1") >= 1; }, 5000);
  ASSERT_GE(page.Count("/slow1"), 1) << "no fetch was stuck when the shut-down began";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(App().ShutDown(), 1);
  // The origin holds a request for 12 s, and Settle() uses up about 0.7 s of that after seeing it.
  // A shut-down that waited for the answer would need some 11 s and miss this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(ProxyPrefetchTest, APrefetchedPageYieldsItsPartsButNoAnchorsBeyondTheDepth) {
  // With depth 1 the user's page leads to "/deep.html", and that uses up the depth. "/deeper.html"
  // would be a second level, while the image, frame and style sheet count as parts of the
  // prefetched page.
  ASSERT_NO_FATAL_FAILURE(Start(1));
  CountingOrigin origin({{"/page.html", "<a href=\"/deep.html\">d</a>"},
                         {"/deep.html",
                          "<a href=\"/deeper.html\">x</a><img src=\"/pic.gif\">"
                          "<iframe src=\"/frame.html\"></iframe><link rel=stylesheet href=\"/s.css\">"},
                         {"/pic.gif", "gif"},
                         {"/frame.html", "frame"},
                         {"/s.css", "css"}},
                        "127.0.0.3");
  ASSERT_NE(Read("a.example", origin.Port(), "/page.html").find("200 OK"), std::string::npos);
  // The parts become known only once "/deep.html" has been fetched and scanned, so their arrival
  // shows that its anchor was seen too.
  Settle(
      [&] { return origin.Count("/pic.gif") + origin.Count("/frame.html") + origin.Count("/s.css") >= 3; });
  EXPECT_EQ(origin.Count("/deep.html"), 1);
  EXPECT_EQ(origin.Count("/pic.gif"), 1);
  EXPECT_EQ(origin.Count("/frame.html"), 1);
  EXPECT_EQ(origin.Count("/s.css"), 1);
  EXPECT_EQ(origin.Count("/deeper.html"), 0) << "an anchor beyond PrecacheDepth was followed";
}

TEST_F(ProxyPrefetchTest, TzFieldsFromAnotherPeerAreIgnoredAndNeverGoUpstream) {
  ASSERT_NO_FATAL_FAILURE(Start());
  CountingOrigin origin({{"/page.html", "plain"}}, "127.0.0.3");
  const std::string target = "a.example:" + std::to_string(origin.Port());
  // A browser bound to 127.0.0.2 that poses as the engine's fetcher.
  auto result = std::async(std::launch::async, [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    sockaddr_in proxy{};
    proxy.sin_family = AF_INET;
    proxy.sin_port = htons(static_cast<uint16_t>(m_proxyPort));
    proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string page;
    // If the connect fails, the page stays empty and the check for "200 OK" fails.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&proxy), sizeof(proxy)) == 0) {
      const std::string request = "GET http://" + target +
                                  "/page.html HTTP/1.0\r\nTz-Precache-Depth: 1\r\n"
                                  "Tz-Dont-Store-to-Cache: 1\r\nTz-Precache-Client: 10.1.1.1\r\n\r\n";
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buffer[4096];
      // Reads until the proxy closes the connection, which marks the end of the answer.
      for (ssize_t got; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) page.append(buffer, got);
    }
    ::close(fd);
    return page;
  });
  // The client blocks in recv on its own thread, because the engine only gets on with its work
  // while this thread pumps it.
  ASSERT_TRUE(PumpEngine([&] { return IsReady(result); }, 20000));
  EXPECT_NE(result.get().find("200 OK"), std::string::npos);
  EXPECT_EQ(origin.PrivateLines(), 0);
  EXPECT_TRUE(Part().GetClientList()->Exists("127.0.0.2")) << "not listed under its own address";
  EXPECT_FALSE(Part().GetClientList()->Exists("Prefetch"));
  // The dont-store line was ignored: the page was kept (a copy says its age).
  EXPECT_NE(Read("a.example", origin.Port(), "/page.html").find("\r\nAge: "), std::string::npos);
  // The second read was answered from the cache, so the origin still has just the first request.
  EXPECT_EQ(origin.Count("/page.html"), 1);
}

// Two pages that link each other are each fetched once, however deep the prefetch goes.
TEST_F(ProxyPrefetchTest, PagesThatLinkEachOtherAreFetchedOnceEach) {
  // Depth 5 would leave room to go from a to b and back several times, so the depth alone does not
  // keep the counts at 1.
  ASSERT_NO_FATAL_FAILURE(Start(5));
  CountingOrigin origin({{"/a.html", "<a href=\"/b.html\">b</a>"}, {"/b.html", "<a href=\"/a.html\">a</a>"}},
                        "127.0.0.3");
  ASSERT_NE(Read("a.example", origin.Port(), "/a.html").find("200 OK"), std::string::npos);
  Settle([&] { return origin.Count("/b.html") >= 1; });
  // This one is the user's read; the link back from "/b.html" must not add another.
  EXPECT_EQ(origin.Count("/a.html"), 1);
  EXPECT_EQ(origin.Count("/b.html"), 1);
}

// A link to a banned URL is never fetched: the engine's own fetches pass the same checks as
// a browser's.
TEST_F(ProxyPrefetchTest, ALinkToABannedUrlNeverReachesTheOrigin) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto manager = LoggedIn();
  // A banned pattern: any URL that contains "secret".
  const std::string pattern = U32(1) + U32(0) + U32(7) + Str("secrets") + Str("") + Str("secret") + U32(0) +
                              U32(1) + U32(0) + U32(0) + U32(0) + U32(1) + U32(0);
  manager->SendPayload(ObjectMessage(25, 0, '+', "CSite", pattern));
  // Waits for the reply to the new pattern before any page is read, so that the links are judged
  // with the ban in place.
  ASSERT_EQ(manager->Read(1).size(), 1u);
  CountingOrigin origin({{"/page.html", "<a href=\"/secret.html\">s</a><a href=\"/open.html\">o</a>"},
                         {"/secret.html", "hidden"},
                         {"/open.html", "open"}},
                        "127.0.0.3");
  ASSERT_NE(Read("a.example", origin.Port(), "/page.html").find("200 OK"), std::string::npos);
  Settle([&] { return origin.Count("/open.html") >= 1; });
  // The allowed link is the control: it shows that prefetching ran, so the 0 for "/secret.html"
  // comes from the ban.
  EXPECT_EQ(origin.Count("/open.html"), 1);
  EXPECT_EQ(origin.Count("/secret.html"), 0) << "a banned link was prefetched";
}

// A page of 100,000 links costs a bounded scan: at most 1,000 of them are fetched, and a
// browser is still answered while the engine works through them.
TEST_F(ProxyPrefetchTest, AHugeLinkListIsScannedWithinItsBounds) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::string links;
  // Gives "/l0.html" to "/l99999.html", about 2.8 MB of page. None of them is in the origin's
  // table, so each fetch gets a 404 but still counts.
  for (int i = 0; i < 100000; ++i) links += "<a href=\"/l" + std::to_string(i) + ".html\">x</a>";
  CountingOrigin origin({{"/huge.html", links}, {"/other.html", "other"}}, "127.0.0.3");
  ASSERT_NE(Read("a.example", origin.Port(), "/huge.html").find("200 OK"), std::string::npos);
  // More than 20 requests means the page and at least 20 links, so the prefetch is well under way
  // when the browser asks for "/other.html".
  Settle([&] { return origin.Total() > 20; }, 5000);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_NE(Read("a.example", origin.Port(), "/other.html").find("200 OK"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  // The condition is never true, so this pumps for its full time and lets further fetches arrive
  // before the total is taken.
  Settle([] { return false; }, 4000);
  // The 2 are the user's reads of "/huge.html" and "/other.html".
  EXPECT_LE(origin.Total() - 2, 1000) << "more links were fetched than the scan may keep";
}

// An origin on 127.0.0.3 that answers only "/page.html": every other request is held until
// the engine closes its side, which is noted per path.
class HoldingOrigin {
 public:
  HoldingOrigin() : m_server([this](int fd) { Hold(fd); }, {"127.0.0.3", 0, false, 16}) {}
  bool Ok() const { return m_server.Ok(); }
  int32_t Port() const { return m_server.Port(); }
  bool Asked(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_asked.count(path) != 0;
  }
  bool Closed(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_closed.count(path) != 0;
  }

 private:
  void Hold(int fd) {
    std::string request;
    char buffer[4096];
    // At most 200 waits of 50 ms, about 10 s, for the end of the headers. The short waits let the
    // loop notice within 50 ms that the server is stopping.
    for (int i = 0; i < 200 && !m_server.Stopping() && request.find("\r\n\r\n") == std::string::npos; ++i) {
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 50) != 1) continue;
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    const size_t space = request.find(' ');
    const std::string path = space == std::string::npos
                                 ? std::string()
                                 : request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Noted before the hold begins, so Asked() turns true while the request is still open.
      m_asked.insert(path);
    }
    if (path == "/page.html") {
      // The page a user reads, whose one link is held.
      const std::string page = LoopbackOrigin::Page("<a href=\"/prefetched\">p</a>");
      ::send(fd, page.data(), page.size(), MSG_NOSIGNAL);
      return;
    }
    // Bounded: 20 s at the most.
    for (int i = 0; i < 400 && !m_server.Stopping(); ++i) {
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 50) != 1) continue;
      // A closed connection makes poll report the socket readable and recv return 0, or -1 after a
      // reset. Bytes that still arrive are read and dropped. Running out of time or a stopping
      // server leaves the path out of m_closed, so Closed() speaks only of the other side ending
      // it.
      if (::recv(fd, buffer, sizeof(buffer), 0) <= 0) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_closed.insert(path);
        break;
      }
    }
  }

  std::mutex m_lock;
  std::set<std::string> m_asked;
  std::set<std::string> m_closed;
  testsupport::LoopbackServer m_server;  // last: it stops before what its connections use goes
};

// A manager's two cancel requests each end only their own kind: 32 the prefetches, 33 the
// scheduled fetches.
TEST_F(ProxyPrefetchTest, EachCancelRequestEndsOnlyItsOwnKind) {
  ASSERT_NO_FATAL_FAILURE(Start());
  HoldingOrigin held;
  ASSERT_TRUE(held.Ok());
  ASSERT_NE(Read("a.example", held.Port(), "/page.html").find("200 OK"), std::string::npos);
  App().QueueScheduledUrl("http://a.example:" + std::to_string(held.Port()) + "/scheduled", 1, 0, 0);
  Settle([&] { return held.Asked("/prefetched") && held.Asked("/scheduled"); });
  // Both fetches must be hanging at once before the first cancel; otherwise the test could not
  // tell which of them a request ended.
  ASSERT_TRUE(held.Asked("/prefetched"));
  ASSERT_TRUE(held.Asked("/scheduled"));

  auto manager = LoggedIn();
  manager->SendText("32");
  // The extra pumping in Settle() also gives a wrongly cancelled scheduled fetch time to show up
  // as closed before it is checked.
  Settle([&] { return held.Closed("/prefetched"); }, 5000);
  EXPECT_TRUE(held.Closed("/prefetched")) << "request 32 left the prefetch running";
  EXPECT_FALSE(held.Closed("/scheduled")) << "request 32 ended a scheduled fetch";
  manager->SendText("33");
  Settle([&] { return held.Closed("/scheduled"); }, 5000);
  EXPECT_TRUE(held.Closed("/scheduled")) << "request 33 left the scheduled fetch running";
}

// Browsers come first: while users' traffic is more recent than OkayToPrefetchAfter, no
// link is fetched; once the line has been quiet that long, the fetches start.
class ProxyPrefetchQuietLineTest : public ProxyPrefetchTest {
 protected:
  void SetUp() override {
    // The tick source is set before the base set-up, so whatever reads the clock from there on
    // gets the test's time.
    tz::SetTickSource([this] { return m_tick.load(); });
    ProxyPrefetchTest::SetUp();
  }
  void TearDown() override {
    // The reverse order of SetUp: the source reads m_tick through `this`, so it is taken away only
    // after the base tear-down.
    ProxyPrefetchTest::TearDown();
    tz::SetTickSource({});
  }
  // Atomic because the test moves it while other threads may be reading it. It stands still unless
  // the test adds to it.
  std::atomic<uint32_t> m_tick{5000000};
};

TEST_F(ProxyPrefetchQuietLineTest, NoLinkIsFetchedUntilTheLineWasQuietLongEnough) {
  ASSERT_NO_FATAL_FAILURE(Start(1, 5000));
  CountingOrigin origin({{"/page.html", "<a href=\"/one.html\">1</a>"}, {"/one.html", "one"}}, "127.0.0.3");
  ASSERT_NE(Read("a.example", origin.Port(), "/page.html").find("200 OK"), std::string::npos);
  // Real time passes here but the tick does not move, so by the engine's clock the line has been
  // quiet for 0 of the 5000 ms.
  Settle([&] { return origin.Count("/one.html") > 0; }, 1500);
  EXPECT_EQ(origin.Count("/one.html"), 0) << "a link was fetched while a browser had just used the line";
  // 6000 ms of quiet is more than the 5000 asked for, so the waiting link may now be fetched.
  m_tick += 6000;
  Settle([&] { return origin.Count("/one.html") > 0; });
  EXPECT_EQ(origin.Count("/one.html"), 1);
}

}  // namespace
