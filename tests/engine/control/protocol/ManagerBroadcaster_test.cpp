// The broadcaster to managers on its own: a configuration server of its own beside the
// started engine's, plain managers on loopback, notices from other threads while the engine
// thread closes the server.
#include "engine/control/config/ManagerBroadcaster.h"

#include <atomic>
#include <thread>

#include "engine/control/config/ConfigProtocol.h"
#include "engine/proxy/records/Filter.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"

namespace {

using namespace protocoltest;

// Runs a second configuration server, held by m_broadcaster on m_ownPort, beside the engine's own
// on m_port. Both are built on the same App(), but each has its own connections, so the tests call
// the broadcaster directly and can tell whose managers a notice reached.
class ManagerBroadcasterTest : public ProtocolTest {
 protected:
  // The server goes before the engine's shut-down sweeps the sockets.
  void TearDown() override {
    // This also runs after tests that never opened the server or have already closed it, so Close
    // must bear being called repeatedly.
    m_broadcaster.Close();
    ProtocolTest::TearDown();
  }

  void OpenOwn() {
    ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
    // Port 0 lets the system pick a free port, which Port() then reports.
    ASSERT_TRUE(m_broadcaster.Open(std::make_unique<CConfigProtocol>(App()), 0));
    m_ownPort = m_broadcaster.Port();
    ASSERT_NE(m_ownPort, 0u);
    ASSERT_NE(m_ownPort, m_port);
  }
  std::unique_ptr<RawManager> LoggedInToOwn() {
    auto manager = std::make_unique<RawManager>(m_ownPort);
    // The empty pair is accepted because these tests configure no login.
    EXPECT_EQ(manager->Login("", ""), Text(LoginReply(1)));
    return manager;
  }

  // A filter serves as the record for every kind of notice here; its id 77 is what the expected
  // message headers carry.
  static CFilter Record() {
    CFilter record;
    record.SetObjectId(77);
    record.m_pattern = "stand-in";
    return record;
  }

  CManagerBroadcaster m_broadcaster;
  unsigned m_ownPort = 0;
};

TEST_F(ManagerBroadcasterTest, WithoutAServerEveryNoticeReachesNobody) {
  const CFilter record = Record();
  EXPECT_EQ(m_broadcaster.Protocol(), nullptr);
  EXPECT_EQ(m_broadcaster.Port(), 0u);
  EXPECT_EQ(m_broadcaster.BroadcastClientAdded(record), 0);
  EXPECT_EQ(m_broadcaster.BroadcastClientRemoved(record), 0);
  EXPECT_EQ(m_broadcaster.BroadcastClientChanged(record), 0);
  EXPECT_EQ(m_broadcaster.BroadcastRequestStarted(record), 0);
  EXPECT_EQ(m_broadcaster.BroadcastRequestChanged(record), 0);
  EXPECT_EQ(m_broadcaster.BroadcastRequestEnded(record), 0);
  EXPECT_EQ(m_broadcaster.SendMessageBoxToManagers("text", 16), 0);
  EXPECT_EQ(m_broadcaster.BroadcastSettingReply(6, "EnableFiltering", 1), 0);
  EXPECT_EQ(m_broadcaster.BroadcastClientPayload("payload"), 0);
  EXPECT_EQ(m_broadcaster.BroadcastScheduleItemChanged(record), 0);
  EXPECT_EQ(m_broadcaster.BroadcastScheduleItemDeleted(77, "CSchedulerItem"), 0);
  EXPECT_FALSE(m_broadcaster.WakeLocalManager());
  m_broadcaster.Close();
}

TEST_F(ManagerBroadcasterTest, TheSchedulesChangesReachEveryLoggedInManagerOfItsOwnServer) {
  ASSERT_NO_FATAL_FAILURE(OpenOwn());
  auto first = LoggedInToOwn();
  auto second = LoggedInToOwn();
  RawManager stranger(m_ownPort);
  auto engines = LoggedIn();  // on the engine's own server, which this one does not reach

  const CFilter record = Record();
  // The result counts the managers reached: first and second make 2, while the stranger, connected
  // but not logged in, is left out.
  EXPECT_EQ(m_broadcaster.BroadcastScheduleItemChanged(record), 2);
  EXPECT_EQ(m_broadcaster.BroadcastScheduleItemDeleted(77, "CSchedulerItem"), 2);
  // A change carries the header, a zero byte and the record's bytes; a deletion is only a header
  // with the mark "-", ended by its zero byte.
  const std::vector<std::string> expected = {std::string("16 77 + CFilter ") + '\0' + record.ToBytes(),
                                             Text("17 77 - CSchedulerItem ")};
  EXPECT_EQ(first->Read(expected.size()), expected);
  EXPECT_EQ(second->Read(expected.size()), expected);
  EXPECT_TRUE(stranger.ReadFor(kQuietMs).empty());
  EXPECT_TRUE(engines->ReadFor(0).empty());
}

TEST_F(ManagerBroadcasterTest, ClosingWaitsForNoticesOfOtherThreadsAndEndsEveryConnection) {
  ASSERT_NO_FATAL_FAILURE(OpenOwn());
  auto manager = LoggedInToOwn();
  std::atomic<bool> reached{false};
  std::atomic<bool> stop{false};
  std::atomic<int> afterClose{-1};
  std::thread notices([&] {
    // The limit of 5000 rounds ends the thread even if stop is never set.
    for (int i = 0; i < 5000 && !stop.load(); ++i) {
      if (m_broadcaster.BroadcastSettingReply(6, "EnableFiltering", i & 1) == 1) reached.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Close must not start before a notice has got through, or it would not be tested against a
  // thread that is busy sending.
  EXPECT_TRUE(Pump([&] { return reached.load(); }, 10000));
  m_broadcaster.Close();
  // Taken while the other thread may still be sending, so the count of 0 holds from the moment
  // Close returns.
  afterClose.store(m_broadcaster.BroadcastSettingReply(6, "EnableFiltering", 1));
  stop.store(true);
  // The lambda refers to this test's locals, and destroying a thread that was not joined ends the
  // program.
  notices.join();
  EXPECT_EQ(afterClose.load(), 0);
  EXPECT_EQ(m_broadcaster.Port(), 0u);
  EXPECT_TRUE(manager->WaitForEnd());

  // A port that cannot be listened on keeps the server, which reaches nobody.
  EXPECT_FALSE(m_broadcaster.Open(std::make_unique<CConfigProtocol>(App()), 70000));
  // Protocol() is null only before the first Open in these tests, so a non-null result does not
  // mean that the server listens; a Port() of 0 shows that it does not.
  EXPECT_NE(m_broadcaster.Protocol(), nullptr);
  EXPECT_EQ(m_broadcaster.Port(), 0u);
  EXPECT_EQ(m_broadcaster.BroadcastSettingReply(6, "EnableFiltering", 1), 0);
}

}  // namespace
