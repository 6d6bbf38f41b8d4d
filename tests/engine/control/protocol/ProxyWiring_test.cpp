// The proxy part inside a started engine: its listening sockets with the tray's state, the
// error reports and a move to another port; the DNS cache with its file and the site
// lists' marks; the client list as managers see it; pages fetched through the proxy from an
// origin server on this machine.
#include <poll.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "engine/control/lists/SiteList.h"
#include "engine/proxy/clients/ClientListSocket.h"
#include "platform/thread/MessageThread.h"
#include "tests/engine/control/protocol/OriginServer.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"
#include "tests/support/FakeClientSocket.h"
#include "tests/support/FreePort.h"

namespace {

using namespace protocoltest;

const std::string kTipRunning = "Corvantile Pro Network (unlimited users) is running";

// What the engine reported through the host's error callback.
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

std::vector<Report> Reports() {
  std::lock_guard<std::mutex> lock(g_reportLock);
  return g_reports;
}

// An origin server on 127.0.0.1 (a port of its own): each connection gets kOriginPage once
// its request's header block is in, then the server closes it.
const std::string kOriginPage =
    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nfrom origin\n";

class Origin : public LoopbackOrigin {
 public:
  Origin()
      : LoopbackOrigin([](const std::string& request) {
          return request.rfind("GET /x HTTP/1.0\r\n", 0) == 0 ? kOriginPage : std::string();
        }) {}
  // "GET http://127.0.0.1:<port>/x HTTP/1.0" as a browser set up for the proxy sends it.
  std::string Request() const {
    const std::string host = "127.0.0.1:" + std::to_string(Port());
    return "GET http://" + host + "/x HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
  }
};

using testsupport::CanBind;

class ProxyWiringTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    {
      std::lock_guard<std::mutex> lock(g_reportLock);
      g_reports.clear();
    }
    App().SetErrorCallback(&RecordError);
    tz::SetMessageBoxHandler([this](const std::string& text, const std::string&, unsigned type) {
      std::lock_guard<std::mutex> lock(g_reportLock);
      m_boxes.push_back({static_cast<int32_t>(type), 0, text});
      return 1;
    });
  }
  void TearDown() override {
    ProtocolTest::TearDown();
    App().SetErrorCallback(nullptr);
  }

  static void SetAcceptIp(const std::string& dotted) {
    ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + kSetupSection,
                                        "AcceptIP", dotted));
  }
  static CEngineProxyPart& Part() { return *static_cast<CEngineProxyPart*>(App().GetProxyPart()); }

  std::vector<Report> Boxes() {
    std::lock_guard<std::mutex> lock(g_reportLock);
    return m_boxes;
  }

  std::vector<Report> m_boxes;
};

TEST_F(ProxyWiringTest, TheStartedEngineIsRunningAndABrowserGetsTheOriginsPage) {
  ASSERT_NO_FATAL_FAILURE(SetAcceptIp("127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  EXPECT_TRUE(App().IsProxyListening());
  EXPECT_EQ(Inspect(App()).TrayTipText(), kTipRunning);
  ASSERT_NE(Part().GetListeners(), nullptr);
  EXPECT_EQ(Part().GetListeners()->Count(), 1);

  Origin origin;
  ASSERT_TRUE(origin.Ok());
  EXPECT_EQ(FetchThroughProxy(m_proxyPort, origin.Request()), kOriginPage);
  // A second browser is served from the engine's cache: the same body, the origin not asked.
  const std::string cached = FetchThroughProxy(m_proxyPort, origin.Request());
  EXPECT_EQ(cached.substr(cached.find("\r\n\r\n")), kOriginPage.substr(kOriginPage.find("\r\n\r\n")));
  EXPECT_EQ(origin.Served(), 1);
  EXPECT_GT(App().GetProxyPart()->CacheBytes(), 0u);

  // A manager forgets the cache (19), and forgets it with its files (20): each time the next
  // browser goes to the origin again.
  RawManager manager(m_port);
  EXPECT_EQ(manager.Login("", ""), Text(LoginReply(1)));
  int served = 1;
  for (const char* code : {"19", "20"}) {
    SCOPED_TRACE(code);
    manager.SendText(code);
    EXPECT_TRUE(PumpEngine([&] { return App().GetProxyPart()->CacheBytes() == 0; }));
    EXPECT_EQ(FetchThroughProxy(m_proxyPort, origin.Request()), kOriginPage);
    EXPECT_EQ(origin.Served(), ++served);
  }

  const std::string created = "Listen socket created on port " + std::to_string(m_proxyPort) + ".";
  const std::string listening = "Listening on port " + std::to_string(m_proxyPort) + ".";
  bool sawCreated = false, sawListening = false;
  for (const Report& report : Reports()) {
    sawCreated |= report.kind == 0 && report.text == created;
    sawListening |= report.kind == 0 && report.text == listening;
  }
  EXPECT_TRUE(sawCreated);
  EXPECT_TRUE(sawListening);
  EXPECT_TRUE(Boxes().empty());
}

struct AcceptCase {
  const char* acceptIp;
  int sockets;
};

void PrintTo(const AcceptCase& c, std::ostream* out) {
  *out << '"' << c.acceptIp << '"';
}

class AcceptIpTest : public ProxyWiringTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(AcceptIpTest, AnAddressOtherThanLoopbackAddsTheSecondSocket) {
  const AcceptCase& c = GetParam();
  if (!CanBind(c.acceptIp)) GTEST_SKIP() << "this machine cannot bind " << c.acceptIp;
  ASSERT_NO_FATAL_FAILURE(SetAcceptIp(c.acceptIp));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  EXPECT_EQ(Part().GetListeners()->Count(), c.sockets);
  EXPECT_EQ(Inspect(App()).TrayTipText(), kTipRunning);
  // The engine's own fetches reach it on 127.0.0.1 either way.
  Origin origin;
  ASSERT_TRUE(origin.Ok());
  EXPECT_EQ(FetchThroughProxy(m_proxyPort, origin.Request()), kOriginPage);
}

INSTANTIATE_TEST_SUITE_P(Addresses, AcceptIpTest,
                         ::testing::Values(AcceptCase{"", 1}, AcceptCase{"127.0.0.1", 1},
                                           AcceptCase{"127.0.0.2", 2}));

TEST_F(ProxyWiringTest, APortInUseIsReportedAndTheEngineRunsOnNotListening) {
  // Something else holds the port on the address the engine is to use.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(holder, 5), 0);
  socklen_t length = sizeof(address);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const int32_t taken = ntohs(address.sin_port);
  SetDword(kSetupSection, "Port", static_cast<uint32_t>(taken));
  ASSERT_NO_FATAL_FAILURE(SetAcceptIp("127.0.0.1"));

  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  EXPECT_FALSE(App().IsProxyListening());
  EXPECT_EQ(Inspect(App()).TrayTipText(), kTipNotListening);

  const std::string port = std::to_string(taken);
  bool reported = false;
  for (const Report& report : Reports()) {
    reported |= (report.kind == 3 && report.text == "Unable to create listen socket on port " + port + ".") ||
                (report.kind == 2 && report.text == "Unable to listen on port " + port + ".");
  }
  EXPECT_TRUE(reported);
  const std::vector<Report> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind("Unable to open listen socket on 127.0.0.1 port " + port + ".\n\n", 0), 0u)
      << boxes[0].text;
  EXPECT_NE(boxes[0].text.find("Another copy of Corvantile may be running"), std::string::npos);
  EXPECT_EQ(static_cast<unsigned>(boxes[0].kind) & 0xF0u, static_cast<unsigned>(tz::kMbIconStop));

  // The engine goes on: a manager logs in and reads a value.
  auto manager = LoggedIn();
  manager->SendText("34 1Port");
  EXPECT_EQ(manager->Read(1), std::vector<std::string>{Text("6 1 + Port " + port)});
  ::close(holder);
}

TEST_F(ProxyWiringTest, APortWrittenByAManagerMovesTheProxyThere) {
  ASSERT_NO_FATAL_FAILURE(SetAcceptIp("127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  const int32_t oldPort = m_proxyPort;
  auto manager = LoggedIn();
  int32_t newPort = 0;
  std::vector<std::string> answer;
  // A port found free may be taken by another test before the engine binds it; the engine
  // then says so, and the move is tried once more on another port.
  for (int attempt = 0; attempt < 3; ++attempt) {
    newPort = FreeProxyPort();
    for (int i = 0; i < 10 && newPort == oldPort; ++i) newPort = FreeProxyPort();
    ASSERT_NE(newPort, oldPort);
    manager->SendText("35 Port 1" + std::to_string(newPort));
    manager->SendText("34 1Port");
    // The answer comes after the sockets were replaced (the one-second pause included).
    answer = manager->Read(1, 20000);
    if (answer.empty() || answer[0].rfind("58 ", 0) != 0) break;
    answer = manager->Read(1, 20000);  // the value reply behind the refusal
  }
  EXPECT_EQ(answer, std::vector<std::string>{Text("6 1 + Port " + std::to_string(newPort))});
  EXPECT_TRUE(App().IsProxyListening());
  EXPECT_EQ(Inspect(App()).TrayTipText(), kTipRunning);

  Origin origin;
  ASSERT_TRUE(origin.Ok());
  EXPECT_EQ(FetchThroughProxy(newPort, origin.Request()), kOriginPage);
  bool refused = false;
  EXPECT_EQ(FetchThroughProxy(oldPort, origin.Request(), &refused), "");
  EXPECT_TRUE(refused) << "the old port still takes connections";
  EXPECT_FALSE(manager->Ended());
}

TEST_F(ProxyWiringTest, AMoveToAPortInUseTellsTheManagersWithoutABoxAndStopsListening) {
  ASSERT_NO_FATAL_FAILURE(SetAcceptIp("127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(holder, 5), 0);
  socklen_t length = sizeof(address);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string taken = std::to_string(ntohs(address.sin_port));

  auto manager = LoggedIn();
  manager->SendText("35 Port 1" + taken);
  const std::vector<std::string> notice = manager->Read(1, 20000);
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(notice[0].rfind("58 16 + Unable to open listen socket on 127.0.0.1 port " + taken + ".", 0), 0u)
      << notice[0];
  EXPECT_TRUE(Boxes().empty()) << "a changed port shows no box";
  EXPECT_FALSE(App().IsProxyListening());
  EXPECT_EQ(Inspect(App()).TrayTipText(), kTipNotListening);
  ::close(holder);
}

TEST_F(ProxyWiringTest, TheDnsCacheIsWrittenAtShutDownAndReadAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  CDnsCache* dns = Part().GetDnsCache();
  ASSERT_NE(dns, nullptr);
  const std::string path = App().ListFile(".DNS");
  EXPECT_EQ(dns->GetPath(), path);
  dns->AddEntry("kept.example", "10.1.2.3");
  std::error_code ignored;
  std::filesystem::remove(path, ignored);

  ASSERT_EQ(App().ShutDown(), 1);
  ASSERT_TRUE(std::filesystem::exists(path));
  // What the file holds, read by a cache of its own (no dialing, nothing resolved).
  CNameResolver::Hooks names;
  names.dialIfNeeded = [] { return 0; };
  CDnsCache reread(path, std::make_shared<const CNameResolver>(names), {}, nullptr);
  CDnsCacheEntry entry;
  ASSERT_TRUE(reread.GetEntry("kept.example", &entry));
  EXPECT_EQ(entry.m_address, "10.1.2.3");
}

TEST_F(ProxyWiringTest, ABannedHostAddedByAManagerIsMarkedInTheDnsCache) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto manager = LoggedIn();
  manager->SendPayload(ObjectMessage(25, 0, '+', "CSite", SiteBytes(0, "ads", "ads.example", true)));
  const std::vector<std::string> added = manager->Read(1);
  ASSERT_EQ(added.size(), 1u);
  const uint32_t handle = HandleOf(added[0]);
  ASSERT_NE(handle, 0u);

  CDnsCacheEntry entry;
  ASSERT_TRUE(Part().GetDnsCache()->GetEntry("ads.example", &entry)) << "the site list marked nothing";
  EXPECT_EQ(entry.m_banned, 1);
  std::string address;
  int32_t blocked = 0;
  EXPECT_TRUE(Part().GetDnsCache()->Lookup("ads.example", address, &blocked));
  EXPECT_EQ(blocked, 1);

  // Deleting the site withdraws the mark.
  manager->SendPayload(
      ObjectMessage(27, handle, '+', "CSite", SiteBytes(handle, "ads", "ads.example", true)));
  ASSERT_EQ(manager->Read(1).size(), 1u);
  ASSERT_TRUE(Part().GetDnsCache()->GetEntry("ads.example", &entry));
  EXPECT_EQ(entry.m_banned, 0);
}

TEST_F(ProxyWiringTest, ManagersSeeTheClientListAndHearOfNewClients) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  CClientConnectionList* clients = Part().GetClientList();
  ASSERT_NE(clients, nullptr);
  EXPECT_EQ(clients->GetIdleLimit(), 300u);
  auto subscriber = LoggedIn();
  auto bystander = LoggedIn();

  // No client yet: the subscription answers nothing.
  subscriber->SendText("3");
  EXPECT_TRUE(subscriber->ReadFor(kQuietMs).empty());

  // A client that comes now is announced to the subscriber alone, from another thread.
  testsupport::FakeClientSocket first("127.0.0.5");
  std::thread([&] { clients->RequestStarted(first); }).join();
  std::vector<std::string> announced = subscriber->Read(1);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(Split(announced[0]).header.rfind("7 ", 0), 0u) << Split(announced[0]).header;
  EXPECT_NE(announced[0].find("CClientConnection"), std::string::npos);
  EXPECT_NE(announced[0].find("127.0.0.5"), std::string::npos);
  EXPECT_TRUE(bystander->ReadFor(kQuietMs).empty());

  // A new subscription is answered with every known client.
  testsupport::FakeClientSocket second("127.0.0.6");
  clients->RequestStarted(second);
  bystander->SendText("3");
  const std::vector<std::string> known = bystander->Read(2);
  ASSERT_EQ(known.size(), 2u);
  for (const std::string& frame : known) EXPECT_EQ(Split(frame).header.rfind("7 ", 0), 0u);
  EXPECT_NE(known[0].find("127.0.0.5"), std::string::npos);
  EXPECT_NE(known[1].find("127.0.0.6"), std::string::npos);

  // Unsubscribed, it hears no more.
  bystander->SendText("4");
  bystander->SendText("34 1Port");  // answered once the unsubscription was handled
  ASSERT_EQ(bystander->Read(1).size(), 1u);
  subscriber->Read(1);  // the subscriber hears of the second client
  clients->RemoveClient("127.0.0.6");
  announced = subscriber->Read(1);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(Split(announced[0]).header.rfind("8 ", 0), 0u);
  EXPECT_TRUE(bystander->ReadFor(kQuietMs).empty());
}

}  // namespace
