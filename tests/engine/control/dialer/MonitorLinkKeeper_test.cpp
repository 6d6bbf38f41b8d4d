// The keeper of the engine's link to the link monitor on its own, against a fake monitor
// on a free loopback port whose AppPort the test's user hive publishes: one link at a time,
// a failed link replaced, and a link that fails inside its own notice kept until it may go.
#include "engine/control/dialer/MonitorLinkKeeper.h"

#include <QCoreApplication>
#include <QEvent>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "tests/support/FakeTrayExtServer.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace {

class MonitorLinkKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_home.Made()); }

  static void SetAppPort(int port) {
    ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kCurrentUser, kLinkwatchSetupKey, kLinkwatchAppPort,
                                       static_cast<uint32_t>(port)));
  }
  static bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    return testsupport::PumpUntil(
        done, timeoutMs, [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); });
  }
  bool LinkedTo(FakeTrayExtServer& server) {
    return PumpUntil([&] { return server.Accept() && !server.Texts().empty() && m_keeper.IsConnected(); });
  }

  CLnmMonitorSocket::Hooks MakeHooks() {
    ++m_made;
    CLnmMonitorSocket::Hooks hooks;
    hooks.name = "Keeper";
    hooks.linkChanged = [this] {
      ++m_changes;
      if (m_onChange) m_onChange();
    };
    return hooks;
  }

  testsupport::TempHome m_home{"tzkeeper"};
  int m_made = 0;
  int m_changes = 0;
  std::function<void()> m_onChange;
  CMonitorLinkKeeper m_keeper{[this] { return MakeHooks(); }};
};

TEST_F(MonitorLinkKeeperTest, OpenMakesOneLinkToThePublishedPortAndTellsOfIt) {
  FakeTrayExtServer server;
  ASSERT_TRUE(server.Listen());
  ASSERT_NO_FATAL_FAILURE(SetAppPort(server.Port()));
  EXPECT_FALSE(m_keeper.HasLink());
  m_keeper.Open();
  ASSERT_TRUE(m_keeper.HasLink());
  EXPECT_EQ(m_keeper.Link()->Port(), static_cast<unsigned>(server.Port()));
  EXPECT_EQ(m_changes, 1) << "a new link is told of once it exists";
  ASSERT_TRUE(LinkedTo(server));
  EXPECT_EQ(server.Texts(), std::vector<std::string>{"1 Keeper"});

  // A link that works stays: neither a second Open nor the sweep replaces it.
  CLnmMonitorSocket* link = m_keeper.Link();
  m_keeper.Open();
  m_keeper.DropFailed();
  EXPECT_EQ(m_keeper.Link(), link);
  EXPECT_EQ(m_made, 1);

  m_keeper.Close();
  EXPECT_FALSE(m_keeper.HasLink());
  EXPECT_EQ(m_keeper.RetiredCount(), 0u);
  EXPECT_TRUE(PumpUntil([&] { return server.ClientEnded(); }));
}

TEST_F(MonitorLinkKeeperTest, AFailedLinkIsDroppedAndTheNextOpenFindsTheMonitor) {
  const int port = testsupport::FreeLoopbackPort();
  ASSERT_NO_FATAL_FAILURE(SetAppPort(port));
  m_keeper.Open();
  ASSERT_TRUE(PumpUntil([&] { return m_keeper.Link()->IsFailed(); }));
  EXPECT_FALSE(m_keeper.IsConnected());
  m_keeper.DropFailed();
  EXPECT_FALSE(m_keeper.HasLink());

  FakeTrayExtServer server;
  ASSERT_TRUE(server.Listen(port));
  m_keeper.Open();
  ASSERT_TRUE(LinkedTo(server));
  EXPECT_EQ(m_made, 2);
}

TEST_F(MonitorLinkKeeperTest, ALinkThatGoesInsideItsOwnNoticeWaitsAmongTheRetired) {
  FakeTrayExtServer server;
  ASSERT_TRUE(server.Listen());
  ASSERT_NO_FATAL_FAILURE(SetAppPort(server.Port()));

  // The monitor goes: the link fails inside its close notice, which is where the owner hears
  // of it. Taken away there by the sweep, or closed there (a shut-down from a prompt), it
  // must not be freed under its own handler; the next sweep after the notice frees it.
  struct Case {
    const char* name;
    void (CMonitorLinkKeeper::*inside)();
  };
  const Case cases[] = {{"Sweep", &CMonitorLinkKeeper::DropFailed}, {"Close", &CMonitorLinkKeeper::Close}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_keeper.Open();
    ASSERT_TRUE(LinkedTo(server));
    size_t retiredInside = 0;
    m_onChange = [&] {
      (m_keeper.*c.inside)();
      retiredInside = m_keeper.RetiredCount();
    };
    server.DropClient();
    ASSERT_TRUE(PumpUntil([&] { return !m_keeper.HasLink(); }));
    m_onChange = nullptr;
    EXPECT_EQ(retiredInside, 1u);
    EXPECT_EQ(m_keeper.RetiredCount(), 1u);
    m_keeper.DropFailed();
    EXPECT_EQ(m_keeper.RetiredCount(), 0u);
  }
}

}  // namespace
