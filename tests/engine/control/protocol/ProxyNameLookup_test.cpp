// A browser's name lookup inside a started engine, on one connection thread: the other
// browsers of that thread are served while it waits, its answer (or the lack of one) is used
// without a second lookup, and neither a browser that leaves nor the engine's shut-down has
// to wait for it.
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/net/SocketErrorText.h"
#include "common/records/ErrorSink.h"
#include "common/records/VersionText.h"
#include "engine/proxy/connection/ProxyErrorPages.h"
#include "engine/proxy/listeners/HttpListenSocket.h"
#include "platform/net/SocketError.h"
#include "tests/engine/control/protocol/OriginServer.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"
#include "tests/support/HeldLookups.h"

namespace {

using namespace protocoltest;
using testsupport::HeldLookups;

const std::string kSlow = "slow.example";

struct Report {
  int32_t kind;
  int32_t code;
  std::string text;
};
std::mutex g_reportLock;
std::vector<Report> g_reports;

void RecordError(int32_t kind, int32_t code, const char* text) {
  std::lock_guard<std::mutex> lock(g_reportLock);
  g_reports.push_back({kind, code, text});
}

// The reports of server connections that failed, as "<code> <text>".
std::vector<std::string> ConnectFailures() {
  std::lock_guard<std::mutex> lock(g_reportLock);
  std::vector<std::string> failures;
  for (const Report& report : g_reports) {
    if (report.kind == kErrorCannotConnectServer)
      failures.push_back(std::to_string(report.code) + " " + report.text);
  }
  return failures;
}

std::string BodyOf(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// The response without its date line, which tells only when it was made.
std::string Undated(const std::string& response) {
  const size_t date = response.find("\r\nLast-modified: ");
  if (date == std::string::npos) return response;
  return response.substr(0, date) + response.substr(response.find("\r\n", date + 2));
}

// A browser that sends its request and can leave before the answer.
class Browser {
 public:
  Browser(int32_t port, const std::string& request) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_ok = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
           ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  ~Browser() { Close(); }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  bool Ok() const { return m_ok; }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
  bool m_ok = false;
};

class ProxyNameLookupTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    {
      std::lock_guard<std::mutex> lock(g_reportLock);
      g_reports.clear();
    }
    App().SetErrorCallback(&RecordError);
    ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + kSetupSection,
                                        "AcceptIP", "127.0.0.1"));
    // The engine's own proxy part, with the lookup this test holds.
    UseProxyPartLookingUpWith(m_names.Hook());
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    ASSERT_TRUE(PumpEngine([] { return !App().SievemarkLists().IsLoaderBusy(); }, 30000));
    ASSERT_TRUE(m_origin.Ok());
    // One connection thread serves every browser, as on a machine with one core.
    CProxyListeners* listeners = Part().GetListeners();
    ASSERT_NE(listeners, nullptr);
    tz::CriticalSection::Lock lock(listeners->Lock());
    ASSERT_NE(listeners->Main(), nullptr);
    listeners->Main()->SetThreadBound(1);
  }
  void TearDown() override {
    // A test that failed may leave its lookup held.
    m_names.Release(kSlow);
    ProtocolTest::TearDown();
    App().SetErrorCallback(nullptr);
  }

  static CEngineProxyPart& Part() { return *static_cast<CEngineProxyPart*>(App().GetProxyPart()); }
  static CHttpListenSocket& Listener() { return *Part().GetListeners()->Main(); }

  std::string SlowRequest(const std::string& path = "/slow.html") const {
    return ProxyGet(kSlow + ":" + std::to_string(m_origin.Port()), path);
  }
  // The page a browser is given for an unresolvable host: the host's 503 page, as the engine
  // answers a server it cannot connect to.
  std::string UnresolvablePage() const {
    const std::string text =
        proxy_pages::FormatHostPort(proxy_pages::kUnableToConnectServerSocket, kSlow, true, m_origin.Port());
    return proxy_pages::BuildErrorResponse(503, text, ::GetErrorText(tz::kWsaeHostUnreach),
                                           App().Settings().GetSysAdminText(), ::GetVersionText(), 0);
  }
  std::string UnresolvableReport() const {
    return std::to_string(tz::kWsaeHostUnreach) + " " +
           proxy_pages::FormatHostPort(proxy_pages::kUnableToConnectServerSocket, kSlow, true,
                                       m_origin.Port());
  }
  bool WaitForHeldLookup() {
    return PumpEngine([&] { return m_names.Waiting(kSlow) == 1; });
  }

  HeldLookups m_names;
  // Each path gets a page of its own.
  LoopbackOrigin m_origin{[](const std::string& request) {
    return LoopbackOrigin::Page("page " + LoopbackOrigin::PathOf(request));
  }};
};

TEST_F(ProxyNameLookupTest, WhileABrowsersLookupIsHeldTheOtherBrowsersOfItsThreadAreServed) {
  m_names.Answer(kSlow, "127.0.0.1");
  m_names.Hold(kSlow);
  std::future<std::string> slow = BrowseAsync(m_proxyPort, SlowRequest());
  ASSERT_TRUE(WaitForHeldLookup());

  // A page from the origin by its address, then the same page from the cache.
  for (const char* round : {"origin", "cache"}) {
    SCOPED_TRACE(round);
    std::future<std::string> other = BrowseAsync(m_proxyPort, ProxyGet(m_origin.HostPort(), "/other.html"));
    const bool answered = PumpEngine([&] { return IsReady(other); }, 15000);
    EXPECT_TRUE(answered) << "the other browser waits for the held lookup";
    if (!answered) m_names.Release(kSlow);
    EXPECT_EQ(BodyOf(other.get()), "page /other.html");
  }
  EXPECT_EQ(m_origin.Served(), 1);
  EXPECT_EQ(m_names.Waiting(kSlow), 1);
  EXPECT_FALSE(IsReady(slow));
  EXPECT_EQ(Listener().IdleCount() + Listener().BusyCount(), 1u);

  m_names.Release(kSlow);
  ASSERT_TRUE(PumpEngine([&] { return IsReady(slow); }));
  EXPECT_EQ(BodyOf(slow.get()), "page /slow.html");
  EXPECT_EQ(m_names.Calls(kSlow), 1);
}

// The answer of the held lookup is the request's: a page from the address it found, or the
// page of a host that cannot be reached; either way the name was looked up once. The address
// found is kept for the next request; a name that did not resolve is asked again.
TEST_F(ProxyNameLookupTest, TheReleasedAnswerIsUsedWithoutASecondLookup) {
  const struct {
    const char* name;
    const char* address;
    int callsAfterNext;
  } cases[] = {
      // First the name that does not resolve: the other is kept once found.
      {"does not resolve", "", 2},
      {"resolves", "127.0.0.1", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/case" + std::to_string(n++);
    const int callsBefore = m_names.Calls(kSlow);
    const size_t failuresBefore = ConnectFailures().size();
    m_names.Answer(kSlow, c.address);
    m_names.Hold(kSlow);
    std::future<std::string> slow = BrowseAsync(m_proxyPort, SlowRequest(path));
    ASSERT_TRUE(WaitForHeldLookup());
    m_names.Release(kSlow);
    ASSERT_TRUE(PumpEngine([&] { return IsReady(slow); }));
    const std::string got = slow.get();
    EXPECT_EQ(m_names.Calls(kSlow), callsBefore + 1);
    if (*c.address != '\0') {
      EXPECT_EQ(BodyOf(got), "page " + path);
      EXPECT_EQ(ConnectFailures().size(), failuresBefore);
    } else {
      EXPECT_EQ(Undated(got), Undated(UnresolvablePage()));
      const std::vector<std::string> failures = ConnectFailures();
      ASSERT_EQ(failures.size(), failuresBefore + 1);
      EXPECT_EQ(failures.back(), UnresolvableReport());
    }

    const std::string next = FetchThroughProxy(m_proxyPort, SlowRequest(path + "/next"));
    EXPECT_EQ(m_names.Calls(kSlow), callsBefore + c.callsAfterNext);
    if (*c.address != '\0') {
      EXPECT_EQ(BodyOf(next), "page " + path + "/next");
    } else {
      EXPECT_EQ(Undated(next), Undated(UnresolvablePage()));
    }
  }
}

// The browser leaves while its lookup is held: its connection goes at once, the answer that
// comes later finds nobody, and the engine goes on serving.
TEST_F(ProxyNameLookupTest, ABrowserThatLeavesBeforeItsAnswerLeavesNothingBehind) {
  // The name that does not resolve first: the other is kept once a request found it.
  for (const char* address : {"", "127.0.0.1"}) {
    SCOPED_TRACE(*address != '\0' ? "resolves" : "does not resolve");
    m_names.Answer(kSlow, address);
    m_names.Hold(kSlow);
    {
      Browser leaving(m_proxyPort, SlowRequest("/left"));
      ASSERT_TRUE(leaving.Ok());
      ASSERT_TRUE(WaitForHeldLookup());
      leaving.Close();
      ASSERT_TRUE(PumpEngine([&] { return Listener().BusyCount() == 0; }));
    }
    m_names.Release(kSlow);
    ASSERT_TRUE(PumpEngine([&] { return m_names.Inside() == 0; }));

    EXPECT_EQ(BodyOf(FetchThroughProxy(m_proxyPort, ProxyGet(m_origin.HostPort(), "/after.html"))),
              "page /after.html");
    const std::string again = FetchThroughProxy(m_proxyPort, SlowRequest("/again"));
    if (*address != '\0') {
      EXPECT_EQ(BodyOf(again), "page /again");
    } else {
      EXPECT_EQ(Undated(again), Undated(UnresolvablePage()));
    }
  }
}

// Shut-down goes on while a lookup is held; the lookup's late answer is dropped.
TEST_F(ProxyNameLookupTest, ShutDownDoesNotWaitForAHeldLookup) {
  m_names.Answer(kSlow, "127.0.0.1");
  m_names.Hold(kSlow);
  std::future<std::string> slow = BrowseAsync(m_proxyPort, SlowRequest());
  ASSERT_TRUE(WaitForHeldLookup());
  App().ShutDown();
  EXPECT_EQ(m_names.Waiting(kSlow), 1);
  EXPECT_EQ(m_origin.Requests(), 0u);
  m_names.Release(kSlow);
  ASSERT_TRUE(PumpEngine([&] { return m_names.Inside() == 0 && IsReady(slow); }));
  EXPECT_EQ(BodyOf(slow.get()), "");
  EXPECT_EQ(m_origin.Requests(), 0u);
}

// An upstream proxy set up by its host name: the servers' names go to it unresolved, but
// the engine finds the proxy itself, looking its name up once (off the connection thread)
// and keeping the address for the requests after.
TEST_F(ProxyNameLookupTest, AnUpstreamProxyNamedByAHostNameIsLookedUpOnceAndUsed) {
  LoopbackOrigin upstream{[](const std::string&) { return LoopbackOrigin::Page("via upstream"); }};
  ASSERT_TRUE(upstream.Ok());
  const std::string section = std::string(kCorvantileBaseKey) + kProxySection;
  ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, section, "EnableProxy", 1));
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, section, "ProxyName", "upstream.example"));
  ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, section, "ProxyPort",
                                     static_cast<uint32_t>(upstream.Port())));
  App().Settings().LoadProxySettings();
  m_names.Answer("upstream.example", "127.0.0.1");

  for (const char* path : {"/first.html", "/second.html"}) {
    SCOPED_TRACE(path);
    std::future<std::string> page = BrowseAsync(m_proxyPort, ProxyGet("far.example", path));
    ASSERT_TRUE(PumpEngine([&] { return IsReady(page); }));
    EXPECT_EQ(BodyOf(page.get()), "via upstream");
  }
  EXPECT_EQ(m_names.Calls("upstream.example"), 1);
  EXPECT_EQ(m_names.Calls("far.example"), 0) << "a server's name was looked up with an upstream proxy";
  const std::vector<std::string> lines = upstream.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "GET http://far.example/first.html HTTP/1.0");
}

}  // namespace

namespace {

using namespace protocoltest;

// What a request's first line became, as an upstream proxy or the server saw it.
std::string FirstLine(LoopbackOrigin& server) {
  const std::vector<std::string> lines = server.Lines();
  return lines.empty() ? std::string() : lines.back();
}

// The secure scheme's upstream proxy and the http one, each by its host name, set up as the
// manager's Cascaded Proxy page leaves them: a tunnel goes to the secure proxy when it is set
// apart, to the http one with "the same proxy for all", and to the server itself when no
// proxy takes it; an http request goes its own way meanwhile.
TEST_F(ProxyNameLookupTest, TunnelsAndHttpRequestsEachGoWhereTheirSchemesProxySettingSends) {
  LoopbackOrigin httpProxy{[](const std::string&) { return LoopbackOrigin::Page("via the http proxy"); }};
  LoopbackOrigin secureProxy{[](const std::string&) {
    return std::string("HTTP/1.0 200 Connection established\r\n\r\nvia the secure proxy");
  }};
  ASSERT_TRUE(httpProxy.Ok());
  ASSERT_TRUE(secureProxy.Ok());
  enum class To { kHttpProxy, kSecureProxy, kServer };
  const struct {
    const char* name;
    uint32_t enableProxy;
    uint32_t useSameProxy;
    bool httpProxyNamed;
    bool secureProxyNamed;
    To tunnel;
    To get;
  } cases[] = {
      {"the secure proxy set apart", 1, 0, true, true, To::kSecureProxy, To::kHttpProxy},
      {"secure requests to the secure proxy while http goes direct", 0, 0, true, true, To::kSecureProxy,
       To::kServer},
      {"only http goes upstream", 1, 0, true, false, To::kServer, To::kHttpProxy},
      {"the same proxy for all", 1, 1, true, true, To::kHttpProxy, To::kHttpProxy},
      {"no upstream proxy", 0, 1, true, true, To::kServer, To::kServer},
  };
  const std::string section = std::string(kCorvantileBaseKey) + kProxySection;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Names of this case's own, so that each is looked up afresh.
    const std::string tag = std::to_string(n++);
    const std::string httpName = "http" + tag + ".example";
    const std::string secureName = "secure" + tag + ".example";
    const std::string tunnelHost = "tunnel" + tag + ".example";
    m_names.Answer(httpName, "127.0.0.1");
    m_names.Answer(secureName, "127.0.0.1");
    m_names.Answer(tunnelHost, "127.0.0.1");
    ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, section, "EnableProxy", c.enableProxy));
    ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, section, "UseSameProxy", c.useSameProxy));
    ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, section, "ProxyName",
                                        c.httpProxyNamed ? httpName : std::string()));
    ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, section, "ProxyPort",
                                       static_cast<uint32_t>(httpProxy.Port())));
    ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, section, "SecureProxyName",
                                        c.secureProxyNamed ? secureName : std::string()));
    ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, section, "SecureProxyPort",
                                       static_cast<uint32_t>(secureProxy.Port())));
    App().Settings().LoadProxySettings();

    for (const char* round : {"first", "second"}) {
      SCOPED_TRACE(round);
      const size_t httpBefore = httpProxy.Requests();
      const size_t secureBefore = secureProxy.Requests();
      const size_t serverBefore = m_origin.Requests();

      // A tunnel, with the request it carries sent at once.
      const std::string target = tunnelHost + ":" + std::to_string(m_origin.Port());
      const std::string tunnel =
          FetchThroughProxy(m_proxyPort, "CONNECT " + target + " HTTP/1.0\r\nHost: " + target +
                                             "\r\n\r\nGET /tunnelled HTTP/1.0\r\n\r\n");
      switch (c.tunnel) {
        case To::kSecureProxy:
          EXPECT_EQ(tunnel, "HTTP/1.0 200 Connection established\r\n\r\nvia the secure proxy");
          ASSERT_EQ(secureProxy.Requests(), secureBefore + 1);
          EXPECT_EQ(FirstLine(secureProxy), "CONNECT " + target + " HTTP/1.0");
          break;
        case To::kHttpProxy:
          EXPECT_EQ(BodyOf(tunnel), "via the http proxy");
          ASSERT_EQ(httpProxy.Requests(), httpBefore + 1);
          EXPECT_EQ(FirstLine(httpProxy), "CONNECT " + target + " HTTP/1.0");
          break;
        case To::kServer:
          EXPECT_EQ(tunnel.substr(0, tunnel.find("\r\n")), "HTTP/1.0 200 Connection established");
          EXPECT_EQ(BodyOf(BodyOf(tunnel)), "page /tunnelled");
          ASSERT_EQ(m_origin.Requests(), serverBefore + 1);
          break;
      }

      // An http request of the same moment, for a page no cache has yet.
      const std::string path = "/plain" + tag + round + ".html";
      const std::string page = FetchThroughProxy(m_proxyPort, ProxyGet(m_origin.HostPort(), path));
      if (c.get == To::kHttpProxy) {
        EXPECT_EQ(BodyOf(page), "via the http proxy");
        EXPECT_EQ(FirstLine(httpProxy), "GET http://" + m_origin.HostPort() + path + " HTTP/1.0");
      } else {
        EXPECT_EQ(BodyOf(page), "page " + path);
        EXPECT_EQ(FirstLine(m_origin), "GET " + path + " HTTP/1.0");
      }

      // A request for an https URL goes where tunnels go; the engine cannot fetch one
      // itself.
      const std::string secureUrl = "https://" + target + path;
      const std::string secure =
          FetchThroughProxy(m_proxyPort, "GET " + secureUrl + " HTTP/1.0\r\nHost: " + target + "\r\n\r\n");
      switch (c.tunnel) {
        case To::kSecureProxy:
          EXPECT_EQ(BodyOf(secure), "via the secure proxy");
          EXPECT_EQ(FirstLine(secureProxy), "GET " + secureUrl + " HTTP/1.0");
          break;
        case To::kHttpProxy:
          EXPECT_EQ(BodyOf(secure), "via the http proxy");
          EXPECT_EQ(FirstLine(httpProxy), "GET " + secureUrl + " HTTP/1.0");
          break;
        case To::kServer:
          EXPECT_EQ(secure.substr(0, secure.find("\r\n")), "HTTP/1.0 400 Bad Request");
          break;
      }
    }
    // A name is looked up only where the engine connects to its host itself: a proxy's once
    // and then kept, the server of a tunnel the engine opens itself for each tunnel (such
    // a name is not kept).
    EXPECT_EQ(m_names.Calls(secureName), c.tunnel == To::kSecureProxy ? 1 : 0);
    EXPECT_EQ(m_names.Calls(httpName), c.tunnel == To::kHttpProxy || c.get == To::kHttpProxy ? 1 : 0);
    EXPECT_EQ(m_names.Calls(tunnelHost), c.tunnel == To::kServer ? 2 : 0);
  }
}

// The secure proxy's name is looked up off the connection thread: while that lookup waits,
// the thread's other browsers are served.
TEST_F(ProxyNameLookupTest, TheSecureProxysNameIsLookedUpOffTheConnectionThread) {
  LoopbackOrigin secureProxy{[](const std::string&) {
    return std::string("HTTP/1.0 200 Connection established\r\n\r\nvia the secure proxy");
  }};
  ASSERT_TRUE(secureProxy.Ok());
  const std::string section = std::string(kCorvantileBaseKey) + kProxySection;
  ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, section, "UseSameProxy", 0));
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, section, "SecureProxyName", kSlow));
  ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, section, "SecureProxyPort",
                                     static_cast<uint32_t>(secureProxy.Port())));
  App().Settings().LoadProxySettings();
  m_names.Answer(kSlow, "127.0.0.1");
  m_names.Hold(kSlow);

  std::future<std::string> tunnel = BrowseAsync(m_proxyPort, "CONNECT far.example:443 HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(WaitForHeldLookup());
  std::future<std::string> other = BrowseAsync(m_proxyPort, ProxyGet(m_origin.HostPort(), "/other.html"));
  const bool answered = PumpEngine([&] { return IsReady(other); }, 15000);
  EXPECT_TRUE(answered) << "the other browser waits for the held lookup";
  if (!answered) m_names.Release(kSlow);
  EXPECT_EQ(BodyOf(other.get()), "page /other.html");
  EXPECT_FALSE(IsReady(tunnel));
  EXPECT_EQ(secureProxy.Requests(), 0u);

  m_names.Release(kSlow);
  ASSERT_TRUE(PumpEngine([&] { return IsReady(tunnel); }));
  EXPECT_EQ(tunnel.get(), "HTTP/1.0 200 Connection established\r\n\r\nvia the secure proxy");
  EXPECT_EQ(FirstLine(secureProxy), "CONNECT far.example:443 HTTP/1.0");
  EXPECT_EQ(m_names.Calls(kSlow), 1);
  EXPECT_EQ(m_names.Calls("far.example"), 0) << "a tunnel's server was looked up with an upstream proxy";
}

}  // namespace
