// The started engine counts the browsers on its request path in its client list: managers
// subscribed to the list hear of a new client and of its changes, managers subscribed to
// requests hear each request start and end, and a client idle past the limit is removed,
// announced and, as the last one, makes the engine hang up.
#include <ctime>

#include "platform/core/Clock.h"
#include "tests/engine/control/protocol/OriginServer.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"

namespace {

using namespace protocoltest;

// The engine's wall clock, moved on by the test; the real one again at the end.
class ShiftedWallClock {
 public:
  ShiftedWallClock() {
    tz::SetWallTimeSource([this] { return static_cast<int64_t>(std::time(nullptr)) + m_shift.load(); });
  }
  ~ShiftedWallClock() { tz::SetWallTimeSource({}); }
  void Advance(int64_t seconds) { m_shift += seconds; }

 private:
  std::atomic<int64_t> m_shift{0};
};

class ProxyClientsTest : public ProtocolTest {
 protected:
  static CEngineProxyPart& Part() { return *static_cast<CEngineProxyPart*>(App().GetProxyPart()); }
  // Pumps the engine until `manager` has `count` more frames or 15 s have passed.
  static std::vector<std::string> Frames(RawManager& manager, size_t count) {
    std::vector<std::string> frames;
    PumpEngine(
        [&] {
          for (std::string& frame : manager.Read(1, 0)) frames.push_back(std::move(frame));
          return frames.size() >= count;
        },
        15000);
    return frames;
  }
  static bool HasCode(const std::string& frame, const std::string& code) {
    return Split(frame).header.rfind(code + " ", 0) == 0;
  }
};

TEST_F(ProxyClientsTest, TwoBrowsersOfOneMachineAreOneClientThatGoesWhenIdle) {
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + kSetupSection,
                                      "AcceptIP", "127.0.0.1"));
  ShiftedWallClock clock;
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  std::atomic<int> hangUps{0};
  Part().SetHangUp([&] { ++hangUps; });
  CClientConnectionList* clients = Part().GetClientList();
  ASSERT_NE(clients, nullptr);

  auto clientWatcher = LoggedIn();
  clientWatcher->SendText("3");
  auto requestWatcher = LoggedIn();
  requestWatcher->SendText("1");
  EXPECT_TRUE(clientWatcher->ReadFor(kQuietMs).empty());
  EXPECT_TRUE(requestWatcher->ReadFor(kQuietMs).empty());

  // Both browsers wait for the origin while the second one comes.
  LoopbackOrigin origin("<html>held page</html>", true);
  const std::string host = "127.0.0.1:" + std::to_string(origin.Port());
  std::future<std::string> first = BrowseAsync(m_proxyPort, ProxyGet(host, "/first.html"));
  ASSERT_TRUE(PumpEngine([&] { return origin.Requests() == 1; }));
  std::vector<std::string> heard = Frames(*clientWatcher, 1);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_TRUE(HasCode(heard[0], "7")) << Split(heard[0]).header;
  EXPECT_NE(heard[0].find("CClientConnection"), std::string::npos);
  EXPECT_NE(heard[0].find("127.0.0.1"), std::string::npos);

  std::future<std::string> second = BrowseAsync(m_proxyPort, ProxyGet(host, "/second.html"));
  ASSERT_TRUE(PumpEngine([&] { return origin.Requests() == 2; }));
  heard = Frames(*clientWatcher, 1);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_TRUE(HasCode(heard[0], "9")) << Split(heard[0]).header;  // its second connection
  const std::vector<CClientConnection> known = clients->GetAll();
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0].m_clientName, "127.0.0.1");
  EXPECT_EQ(known[0].m_activeCount, 2);

  // A manager that subscribes now is told at once of both requests in progress.
  auto lateWatcher = LoggedIn();
  lateWatcher->SendText("1");
  const std::vector<std::string> inProgress = Frames(*lateWatcher, 2);
  ASSERT_EQ(inProgress.size(), 2u);
  std::string paths;
  for (const std::string& frame : inProgress) {
    EXPECT_TRUE(HasCode(frame, "1")) << Split(frame).header;
    paths += frame.find("/first.html") != std::string::npos ? "first " : "";
    paths += frame.find("/second.html") != std::string::npos ? "second " : "";
  }
  EXPECT_NE(paths.find("first"), std::string::npos);
  EXPECT_NE(paths.find("second"), std::string::npos);

  // Each request was announced as it started.
  heard = Frames(*requestWatcher, 2);
  ASSERT_EQ(heard.size(), 2u);
  for (const std::string& frame : heard) EXPECT_TRUE(HasCode(frame, "1")) << Split(frame).header;
  EXPECT_NE(heard[0].find("/first.html"), std::string::npos);
  EXPECT_NE(heard[1].find("/second.html"), std::string::npos);

  origin.Release();
  ASSERT_TRUE(PumpEngine([&] { return IsReady(first) && IsReady(second); }, 30000));
  EXPECT_NE(first.get().find("held page"), std::string::npos);
  EXPECT_NE(second.get().find("held page"), std::string::npos);
  // Both connections ended: the client has no request left, and each request's end was
  // announced.
  ASSERT_TRUE(PumpEngine([&] {
    const std::vector<CClientConnection> now = clients->GetAll();
    return now.size() == 1 && now[0].m_activeCount == 0;
  }));
  // Each request's progress (3) may come before its end (2).
  heard.clear();
  bool progress = false;
  for (int i = 0; i < 100 && heard.size() < 2; ++i) {
    const std::vector<std::string> next = Frames(*requestWatcher, 1);
    if (next.empty()) break;
    if (HasCode(next[0], "3")) {
      progress = true;
      EXPECT_NE(next[0].find(".html"), std::string::npos);
      continue;
    }
    heard.push_back(next[0]);
  }
  ASSERT_EQ(heard.size(), 2u);
  for (const std::string& frame : heard) EXPECT_TRUE(HasCode(frame, "2")) << Split(frame).header;
  EXPECT_TRUE(progress);
  EXPECT_EQ(clients->GetAll()[0].m_lastServer, "127.0.0.1");
  EXPECT_EQ(clients->GetAll()[0].m_currentPage, "127.0.0.1");  // a text page
  EXPECT_EQ(hangUps, 0);

  // Past the idle limit the sweep removes it, announces the removal and, since it was the
  // last client, hangs up. The changes heard before (its last server) come first.
  clock.Advance(clients->GetIdleLimit() + 1);
  std::vector<std::string> removal;
  PumpEngine(
      [&] {
        for (std::string& frame : clientWatcher->Read(1, 0)) {
          if (!HasCode(frame, "9")) removal.push_back(std::move(frame));
        }
        return !removal.empty();
      },
      15000);
  ASSERT_EQ(removal.size(), 1u);
  EXPECT_TRUE(HasCode(removal[0], "8")) << Split(removal[0]).header;
  EXPECT_NE(removal[0].find("127.0.0.1"), std::string::npos);
  EXPECT_FALSE(clients->Exists("127.0.0.1"));
  EXPECT_EQ(clients->GetAddressClientCount(), 0);
  EXPECT_TRUE(PumpEngine([&] { return hangUps == 1; }));
}

}  // namespace
