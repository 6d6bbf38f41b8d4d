/*
 * Opens real sockets through CProxyListeners on this machine, lets FakeHost collect what is
 * reported, and fetches a page from the address to prove that it is served. The tests cover how
 * many sockets an accept address leads to, what is reported when the port is taken, how Replace
 * and Close move or drop sockets, and the idle sweep. Open has to come before Replace, which
 * creates nothing while there is no main socket. The host is declared ahead of the listeners in
 * each test, so it outlives them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ListenersTestSupport.h"

namespace {

using namespace listeners_test;

// Keeps the report order, so a test can compare the sequence of kinds where texts and codes do not
// matter.
std::vector<int32_t> Kinds(const std::vector<ErrorReport>& reports) {
  std::vector<int32_t> kinds;
  for (const ErrorReport& report : reports) kinds.push_back(report.kind);
  return kinds;
}

// The page served on `dotted`:`port`, or "" when nothing answers there.
std::string Fetch(int32_t port, const std::string& dotted = "127.0.0.1") {
  return RunBrowser([port, dotted] {
    Browser browser;
    if (!browser.Connect(port, dotted)) return std::string();
    browser.Send(Request());
    return browser.ReadToEnd();
  });
}

// The name becomes the suffix of the generated test's name, so it has to be unique and made of
// letters, digits or underscores.
struct SocketCountCase {
  const char* name;
  const char* acceptIp;
  int count;
};

class ListenerCount : public ::testing::TestWithParam<SocketCountCase> {};

TEST_P(ListenerCount, AcceptIpDecidesWhetherASecondSocketListensOnLoopback) {
  const SocketCountCase& c = GetParam();
  if (c.acceptIp[0] != '\0' && !CanBind(c.acceptIp)) GTEST_SKIP() << c.acceptIp << " cannot be bound here";
  FakeHost host;
  CProxyListeners listeners(host);
  const int32_t port = FreePort();
  listeners.Open(c.acceptIp, port);

  EXPECT_EQ(listeners.Count(), c.count);
  EXPECT_TRUE(listeners.IsListening());
  EXPECT_TRUE(host.Failures().empty());
  const std::string portText = std::to_string(port);
  // Each socket reports that it was created and then that it listens, both with kind 0. Two
  // sockets therefore give four reports, one socket's pair after the other's.
  std::vector<ErrorReport> expected;
  for (int i = 0; i < c.count; ++i) {
    expected.push_back({0, 0, "Listen socket created on port " + portText + "."});
    expected.push_back({0, 0, "Listening on port " + portText + "."});
  }
  const std::vector<ErrorReport> errors = host.Errors();
  // Has to be an ASSERT: with differing sizes the loop below could read past the end of the
  // expected reports.
  ASSERT_EQ(errors.size(), expected.size());
  for (size_t i = 0; i < errors.size(); ++i) {
    EXPECT_EQ(errors[i].kind, expected[i].kind);
    EXPECT_EQ(errors[i].text, expected[i].text);
  }
  ASSERT_NE(listeners.Main(), nullptr);
  EXPECT_EQ(listeners.Main()->BindAddress(), c.acceptIp);
  if (c.count == 2) {
    ASSERT_NE(listeners.Local(), nullptr);
    EXPECT_EQ(listeners.Local()->BindAddress(), "127.0.0.1");
    // Both serve: the configured address and the engine's own loopback.
    EXPECT_NE(Fetch(port, c.acceptIp).find("fixed page"), std::string::npos);
  } else {
    EXPECT_EQ(listeners.Local(), nullptr);
  }
  EXPECT_NE(Fetch(port).find("fixed page"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(AcceptIp, ListenerCount,
                         ::testing::Values(SocketCountCase{"Empty", "", 1},
                                           SocketCountCase{"Loopback", "127.0.0.1", 1},
                                           SocketCountCase{"OtherAddress", "127.0.0.2", 2}),
                         [](const ::testing::TestParamInfo<SocketCountCase>& info) {
                           return info.param.name;
                         });

TEST(ProxyListeners, APortInUseIsReportedAndTheEngineGoesOnWithout) {
  // Another program holds the port.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks a free one at bind; getsockname then tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof(address);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const int32_t busyPort = ntohs(address.sin_port);

  FakeHost host;
  CProxyListeners listeners(host, 10);
  listeners.Open("127.0.0.1", busyPort);
  EXPECT_FALSE(listeners.IsListening());
  EXPECT_EQ(listeners.Count(), 1);  // stays in place, not listening
  const std::vector<ErrorReport> errors = host.Errors();
  ASSERT_FALSE(errors.empty());
  const std::string portText = std::to_string(busyPort);
  const ErrorReport& last = errors.back();
  // The port may be refused at either step, with kind 3 when creating the socket fails and kind 2
  // when listening does. The code below has to be the same for both.
  EXPECT_TRUE((last.kind == 3 && last.text == "Unable to create listen socket on port " + portText + ".") ||
              (last.kind == 2 && last.text == "Unable to listen on port " + portText + "."))
      << last.kind << " " << last.text;
  // The report carries the Winsock number, not 98, the errno value Linux has for an address in
  // use.
  EXPECT_EQ(last.code, 10048);  // WSAEADDRINUSE
  const std::vector<ErrorReport> failures = host.Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].kind, 1);  // with a message box at start-up
  EXPECT_EQ(failures[0].text, "Unable to open listen socket on 127.0.0.1 port " + portText +
                                  ".\n\nAnother copy of Corvantile may be running\nor the port number may "
                                  "already be in use.\n\nPlease close any running copy of Corvantile\nor "
                                  "try a different port number.");

  // A new port brings it back, without a box this time when it fails.
  const int32_t freePort = FreePort();
  // Drops the reports of the failed Open, so the next check sees just the two that Replace adds.
  host.ClearReports();
  listeners.Replace("127.0.0.1", freePort);
  EXPECT_TRUE(listeners.IsListening());
  EXPECT_EQ(Kinds(host.Errors()), (std::vector<int32_t>{0, 0}));
  EXPECT_NE(Fetch(freePort).find("fixed page"), std::string::npos);
  host.ClearReports();
  // The holder still has this port, so the same failure comes again, now with kind 0 where Open
  // gave kind 1.
  listeners.Replace("127.0.0.1", busyPort);
  EXPECT_FALSE(listeners.IsListening());
  ASSERT_EQ(host.Failures().size(), 1u);
  EXPECT_EQ(host.Failures()[0].kind, 0);
  ::close(holder);
}

TEST(ProxyListeners, ReplaceMovesBothSocketsToTheNewPortAndNeedsAMainSocket) {
  FakeHost host;
  CProxyListeners listeners(host, 10);
  const int32_t first = FreePort();
  listeners.Replace("", first);  // nothing was opened: nothing is created
  EXPECT_EQ(listeners.Count(), 0);
  EXPECT_FALSE(listeners.IsListening());

  listeners.Open("127.0.0.1", first);
  EXPECT_NE(Fetch(first).find("fixed page"), std::string::npos);
  int32_t second = FreePort();
  while (second == first) second = FreePort();
  // Without a second loopback address the test still runs, but then Replace changes the port alone
  // and one socket is expected instead of two.
  const bool twoAddresses = CanBind("127.0.0.2");
  listeners.Replace(twoAddresses ? "127.0.0.2" : "127.0.0.1", second);
  EXPECT_EQ(listeners.Count(), twoAddresses ? 2 : 1);
  EXPECT_TRUE(listeners.IsListening());
  // An empty page proves that the old port was let go, not merely that the new one was added.
  EXPECT_EQ(Fetch(first), "");
  EXPECT_NE(Fetch(second).find("fixed page"), std::string::npos);

  // Back to loopback only: the second socket goes.
  listeners.Replace("127.0.0.1", second);
  EXPECT_EQ(listeners.Count(), 1);
  // The port is the one the replaced sockets were using, so this shows that the new main socket
  // serves on it after the change of address.
  EXPECT_NE(Fetch(second).find("fixed page"), std::string::npos);

  listeners.Close();
  EXPECT_EQ(listeners.Count(), 0);
  EXPECT_FALSE(listeners.IsListening());
  EXPECT_EQ(Fetch(second), "");
}

TEST(ProxyListeners, ListeningSocketsAreBusyForTheIdleSweep) {
  FakeHost host;
  CLiveSocketList managed;
  // Port 0 lets the system choose, as no browser connects here. The list is declared first because
  // the socket is registered with it and must be gone before it.
  CHttpListenSocket socket(host, "127.0.0.1", 0, false, managed);
  EXPECT_TRUE(socket.IsListening());
  // The sweep returns how many sockets it closed. A listening socket without any browser must not
  // count as idle, or the engine would stop accepting.
  EXPECT_EQ(managed.CloseIdle(false), 0u);
  EXPECT_TRUE(socket.IsListening());
  EXPECT_GE(socket.Handle(), 0);
}

}  // namespace
