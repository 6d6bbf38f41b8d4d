// The engine's link to the link monitor's tray-menu extension, against a fake monitor on a
// free loopback port: the connect on the timer's ticks, the name, the rows, the commands
// chosen in the monitor's menu, the framing, the tray icon of mode 2, and a link that goes
// while a prompt it opened is still up.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <ostream>

#include "engine/control/dialer/LnmMonitorSocket.h"
#include "tests/engine/control/app/EngineAppFixture.h"
#include "tests/support/FakeTrayExtServer.h"
#include "tests/support/ModalWatchdog.h"

namespace {

const std::string kName = "1 Corvantile";

class MonitorLinkTest : public EngineAppTest {
 protected:
  void SetUp() override {
    EngineAppTest::SetUp();
    // A Properties row would start the manager: there is none to start here.
    Inspect(App()).Tray().SetManagerProgram(m_dir + "/no-manager");
  }

  static void SetAppPort(uint32_t port) {
    ASSERT_TRUE(
        tz::Registry::SetDword(tz::RegRoot::kCurrentUser, kLinkwatchSetupKey, kLinkwatchAppPort, port));
  }
  // The fake monitor listens on a free port, which it records as AppPort.
  void StartMonitor(FakeTrayExtServer& server) {
    ASSERT_TRUE(server.Listen());
    ASSERT_NO_FATAL_FAILURE(SetAppPort(static_cast<uint32_t>(server.Port())));
  }
  // The engine's link is connected to `server` and has named itself.
  static bool LinkedTo(FakeTrayExtServer& server) {
    return PumpUntil([&] {
      return server.Accept() && !server.Texts().empty() && Inspect(App()).MonitorLinks().IsConnected();
    });
  }
  // The engine gave up the link that `server` took last: the link is failed, or the
  // window's own tick, which may come between the failure and this look, has replaced it
  // already with one aimed at another port or one that reached `server` again.
  static bool LinkWentFrom(FakeTrayExtServer& server) {
    const int accepted = server.AcceptedCount();
    const unsigned port = static_cast<unsigned>(server.Port());
    return PumpUntil([&] {
      const CLnmMonitorSocket* link = Inspect(App()).MonitorLinks().Link();
      if (link == nullptr) return false;
      if (link->IsFailed() || link->Port() != port) return true;
      return server.Accept() && server.AcceptedCount() > accepted;
    });
  }
  // The monitor's side has `count` texts from the engine.
  static bool HasTexts(FakeTrayExtServer& server, size_t count) {
    return PumpUntil([&] { return server.Texts().size() >= count; });
  }
  // Lets what the link received run its course: the engine answers a "1" sent behind it,
  // and the calls it queued meanwhile have run.
  static void Settle(FakeTrayExtServer& server) {
    const size_t before = server.Texts().size();
    ASSERT_TRUE(server.SendText("1"));
    ASSERT_TRUE(HasTexts(server, before + 1));
    EXPECT_EQ(server.Texts().back(), kName);
    PumpUntil([] { return false; }, 200);
  }
  // Starts a fake monitor and the engine, linked.
  void StartLinked() {
    ASSERT_NO_FATAL_FAILURE(StartMonitor(m_server));
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    ASSERT_TRUE(LinkedTo(m_server));
  }

  FakeTrayExtServer m_server;
};

TEST_F(MonitorLinkTest, ConnectsOnTheNextTickAfterTheMonitorStartsAndNamesItself) {
  // No monitor yet: the link fails, and each tick tries again.
  const int32_t port = testsupport::FreeLoopbackPort();
  ASSERT_NO_FATAL_FAILURE(SetAppPort(static_cast<uint32_t>(port)));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_TRUE(PumpUntil([] {
    return Inspect(App()).MonitorLinks().Link() && Inspect(App()).MonitorLinks().Link()->IsFailed();
  }));
  EXPECT_EQ(Inspect(App()).MonitorLinks().Link()->Port(), static_cast<unsigned>(port));

  ASSERT_TRUE(m_server.Listen(port));
  Window().OnTimer();
  ASSERT_TRUE(LinkedTo(m_server));
  EXPECT_EQ(m_server.AcceptedCount(), 1);
  EXPECT_EQ(m_server.Texts(), std::vector<std::string>{kName});

  // "1" asks for the name again.
  ASSERT_TRUE(m_server.SendText("1"));
  ASSERT_TRUE(HasTexts(m_server, 2));
  EXPECT_EQ(m_server.Texts()[1], kName);
}

// AppPort outside 1..65535, of another type, or missing: the link goes to 712, which this
// test moves to a free port.
struct PortCase {
  const char* name;
  int kind;  // 0 missing, 1 number, 2 text
  uint32_t value;
};

void PrintTo(const PortCase& c, std::ostream* out) {
  *out << c.name;
}

class MonitorLinkPortTest : public MonitorLinkTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(MonitorLinkPortTest, AnUnusableAppPortMeansTheDefaultPort) {
  const PortCase& c = GetParam();
  if (c.kind == 1) {
    ASSERT_NO_FATAL_FAILURE(SetAppPort(c.value));
  }
  if (c.kind == 2) {
    ASSERT_TRUE(
        tz::Registry::SetString(tz::RegRoot::kCurrentUser, kLinkwatchSetupKey, kLinkwatchAppPort, "900"));
  }
  EXPECT_EQ(CLnmMonitorSocket::ReadAppPort(), 712u);
  ASSERT_TRUE(m_server.Listen());
  Inspect(App()).MonitorLinks().SetFallbackPort(static_cast<unsigned>(m_server.Port()));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_TRUE(LinkedTo(m_server));
  EXPECT_EQ(m_server.Texts()[0], kName);
}

INSTANTIATE_TEST_SUITE_P(Values, MonitorLinkPortTest,
                         ::testing::Values(PortCase{"Missing", 0, 0}, PortCase{"Zero", 1, 0},
                                           PortCase{"Above65535", 1, 65536}, PortCase{"Huge", 1, 0xFFFFFFFFu},
                                           PortCase{"Text", 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorLinkTest, AppPortInRangeIsTaken) {
  ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kCurrentUser, kLinkwatchSetupKey, "appport", 65535));
  EXPECT_EQ(CLnmMonitorSocket::ReadAppPort(), 65535u);
  ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kCurrentUser, kLinkwatchSetupKey, "AppPort", 1));
  EXPECT_EQ(CLnmMonitorSocket::ReadAppPort(), 1u);
}

// "3": one row per item of the tray menu as the SysTray* values make it, then "5".
struct RowsCase {
  const char* name;
  uint32_t sysTrayPrefetch;
  uint32_t sysTrayFiltering;
  uint32_t prefetchEnabled;
  uint32_t enableFiltering;
  std::vector<std::string> toggles;
};

std::vector<std::string> Rows(const std::vector<std::string>& toggles) {
  std::vector<std::string> rows{"2 2 0 &Properties...", "2 -1035 0 "};
  for (const std::string& row : toggles) rows.push_back(row);
  if (!toggles.empty()) rows.push_back("2 -1035 0 ");
  for (const char* row : {"2 7 0 Cancel P&refetch Requests", "2 8 0 Cancel &Scheduled Requests", "2 -1035 0 ",
                          "2 3 0 S&hut Down Corvantile", "5"})
    rows.push_back(row);
  return rows;
}

void PrintTo(const RowsCase& c, std::ostream* out) {
  *out << c.name;
}

class MonitorLinkRowsTest : public MonitorLinkTest, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(MonitorLinkRowsTest, RowsFollowTheTrayMenu) {
  const RowsCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "SysTrayEnablePrefetching", c.sysTrayPrefetch));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "SysTrayEnableFiltering", c.sysTrayFiltering));
  ASSERT_NO_FATAL_FAILURE(SetDword(kPrefetchSection, "PrefetchEnabled", c.prefetchEnabled));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "EnableFiltering", c.enableFiltering));
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  ASSERT_TRUE(m_server.SendText("3"));
  const std::vector<std::string> expected = Rows(c.toggles);
  ASSERT_TRUE(HasTexts(m_server, 1 + expected.size()));
  const std::vector<std::string> got(m_server.Texts().begin() + 1, m_server.Texts().end());
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(SysTray, MonitorLinkRowsTest,
                         ::testing::Values(RowsCase{"NoToggles", 0, 0, 1, 1, {}},
                                           RowsCase{"PrefetchOffUnchecked", 1, 0, 0, 1, {"2 10 0 Pre&fetch"}},
                                           RowsCase{"FilteringOnly", 0, 1, 1, 0, {"2 6 0 &Filtering"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorLinkTest, SysTrayDefaultsGiveTheDefaultRows) {
  // Nothing set: the values' own defaults.
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  ASSERT_TRUE(m_server.SendText("3"));
  const std::vector<std::string> expected = Rows({"2 10 8 Pre&fetch", "2 6 8 &Filtering"});
  ASSERT_TRUE(HasTexts(m_server, 1 + expected.size()));
  EXPECT_EQ(std::vector<std::string>(m_server.Texts().begin() + 1, m_server.Texts().end()), expected);
}

// "4 n" runs command n + 1034 only when the menu has that row now.
struct CommandCase {
  const char* name;
  std::string request;
  bool flipsFiltering;
  bool endsRun;
};

void PrintTo(const CommandCase& c, std::ostream* out) {
  *out << c.name;
}

class MonitorLinkCommandTest : public MonitorLinkTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(MonitorLinkCommandTest, RunsOnlyRowsOfTheMenu) {
  const CommandCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "WarnOnExit", 0));
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  Questions::ForbidOn(Window());
  const int32_t filtering = App().Settings().Get(EngineDword::kEnableFiltering);
  const int32_t sievemark = App().Settings().Get(EngineDword::kEnableSievemark);
  const int32_t prefetch = App().Settings().Get(EngineDword::kPrefetchEnabled);
  ASSERT_TRUE(m_server.SendText(c.request));
  ASSERT_NO_FATAL_FAILURE(Settle(m_server));
  EXPECT_EQ(App().Settings().Get(EngineDword::kEnableFiltering) != filtering, c.flipsFiltering);
  EXPECT_EQ(Window().IsQuitPosted(), c.endsRun);
  EXPECT_EQ(App().Settings().Get(EngineDword::kEnableSievemark), sievemark);
  EXPECT_EQ(App().Settings().Get(EngineDword::kPrefetchEnabled), prefetch);
  EXPECT_TRUE(Inspect(App()).MonitorLinks().IsConnected()) << "the link did not stay";
}

INSTANTIATE_TEST_SUITE_P(Requests, MonitorLinkCommandTest,
                         ::testing::Values(CommandCase{"Filtering", "4 6", true, false},
                                           CommandCase{"ShutDown", "4 3", false, true},
                                           CommandCase{"HiddenSievemark", "4 9", false, false},
                                           CommandCase{"NotACommand", "4 4", false, false},
                                           CommandCase{"Negative", "4 -5", false, false},
                                           CommandCase{"Separator", "4 -1035", false, false},
                                           CommandCase{"TooLarge", "4 99999999999", false, false},
                                           CommandCase{"Int32Edge", "4 2147483647", false, false},
                                           CommandCase{"NoNumber", "4", false, false},
                                           CommandCase{"NotANumber", "4 x", false, false},
                                           CommandCase{"TrailingText", "4 6x", false, false},
                                           CommandCase{"UnknownRequest", "7 6", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorLinkTest, APrefixSplitAcrossReadsAndThreeRequestsInOneReadAreEachHandledOnceInOrder) {
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "SysTrayEnablePrefetching", 0));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "SysTrayEnableFiltering", 0));
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  CLnmMonitorSocket* link = Inspect(App()).MonitorLinks().Link();

  const std::string one = FakeTrayExtServer::Frame("1");
  ASSERT_TRUE(m_server.SendRaw(one.substr(0, 2)));
  ASSERT_TRUE(PumpUntil([&] { return link->HeldBytes() == 2; }));
  ASSERT_TRUE(m_server.SendRaw(one.substr(2, 3)));
  ASSERT_TRUE(PumpUntil([&] { return link->HeldBytes() == 5; }));
  EXPECT_EQ(m_server.Texts().size(), 1u) << "a request was handled before it was complete";
  ASSERT_TRUE(m_server.SendRaw(one.substr(5)));
  ASSERT_TRUE(HasTexts(m_server, 2));
  EXPECT_EQ(m_server.Texts()[1], kName);

  ASSERT_TRUE(m_server.SendRaw(FakeTrayExtServer::Frame("3") + FakeTrayExtServer::Frame("1") +
                               FakeTrayExtServer::Frame("4 6")));
  const std::vector<std::string> rows = Rows({});
  ASSERT_TRUE(HasTexts(m_server, 2 + rows.size() + 1));
  std::vector<std::string> expected = rows;
  expected.push_back(kName);
  EXPECT_EQ(std::vector<std::string>(m_server.Texts().begin() + 2, m_server.Texts().end()), expected);
  // The Filtering row is hidden: "4 6" ran nothing.
  const int32_t filtering = App().Settings().Get(EngineDword::kEnableFiltering);
  ASSERT_NO_FATAL_FAILURE(Settle(m_server));
  EXPECT_EQ(m_server.Texts().size(), 2 + expected.size() + 1) << "a request was answered twice";
  EXPECT_EQ(App().Settings().Get(EngineDword::kEnableFiltering), filtering);
  EXPECT_EQ(link->HeldBytes(), 0u);
}

TEST_F(MonitorLinkTest, AZeroLengthFrameDropsTheLinkAndTheNextTickReplacesIt) {
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  ASSERT_TRUE(m_server.SendRaw(std::string(4, '\0') + FakeTrayExtServer::Frame("1")));
  ASSERT_TRUE(PumpUntil([&] { return m_server.ClientEnded(); }));
  EXPECT_EQ(m_server.Texts(), std::vector<std::string>{kName})
      << "a request behind the bad frame was handled";
  EXPECT_TRUE(LinkWentFrom(m_server));

  Window().OnTimer();
  ASSERT_TRUE(LinkedTo(m_server));
  EXPECT_EQ(m_server.AcceptedCount(), 2);
  EXPECT_EQ(m_server.Texts(), std::vector<std::string>{kName});
}

TEST_F(MonitorLinkTest, TrayModeTwoShowsTheIconOnlyWhileTheLinkIsDown) {
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "ShowSystemTrayIcon", 2));
  const int32_t port = testsupport::FreeLoopbackPort();
  ASSERT_NO_FATAL_FAILURE(SetAppPort(static_cast<uint32_t>(port)));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_TRUE(PumpUntil([] { return Inspect(App()).MonitorLinks().Link()->IsFailed(); }));
  EXPECT_TRUE(m_tray.shown) << "no icon while no monitor listens";

  ASSERT_TRUE(m_server.Listen(port));
  Window().OnTimer();
  ASSERT_TRUE(LinkedTo(m_server));
  EXPECT_FALSE(m_tray.shown) << "the icon stayed while the link is up";
  // The tip's updates do not bring it back.
  EXPECT_TRUE(App().UpdateTrayTip());
  EXPECT_FALSE(m_tray.shown);

  const size_t added = m_tray.Count("add");
  m_server.DropClient();
  ASSERT_TRUE(LinkWentFrom(m_server));
  EXPECT_GT(m_tray.Count("add"), added) << "the icon did not come back when the monitor went";
}

TEST_F(MonitorLinkTest, AMonitorMovedToAnotherAppPortIsReachedOnTheNextTick) {
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "ShowSystemTrayIcon", 2));
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  EXPECT_FALSE(m_tray.shown);

  FakeTrayExtServer moved;
  ASSERT_NO_FATAL_FAILURE(StartMonitor(moved));
  const size_t added = m_tray.Count("add");
  m_server.DropClient();
  m_server.StopListening();
  ASSERT_TRUE(LinkWentFrom(m_server));
  EXPECT_GT(m_tray.Count("add"), added) << "no icon while the link was down";
  Window().OnTimer();
  ASSERT_TRUE(LinkedTo(moved));
  EXPECT_EQ(moved.Texts()[0], kName);
  EXPECT_EQ(Inspect(App()).MonitorLinks().Link()->Port(), static_cast<unsigned>(moved.Port()));
  EXPECT_FALSE(m_tray.shown);
}

// The shut-down row opens the browser warning from a queued call; while it is up the link
// that asked for it goes and a tick replaces it, twice; No then returns to a running
// engine.
TEST_F(MonitorLinkTest, TheLinkThatOpenedTheWarningMayGoWhileTheWarningIsUp) {
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "WarnOnExit", 1));
  ASSERT_NO_FATAL_FAILURE(StartLinked());
  int step = 0;
  // A step that never comes fails the test here instead of holding it in the warning.
  testsupport::ModalWatchdog watchdog(std::chrono::seconds(15));
  QTimer driver;
  // Each step waits, with the warning up, for what the one before it asked for.
  QObject::connect(&driver, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    CLnmMonitorSocket* link = Inspect(App()).MonitorLinks().Link();
    switch (step) {
      case 0:
        // The row runs after the receive notice has returned.
        EXPECT_FALSE(link->IsHandling());
        m_server.DropClient();
        step = 1;
        break;
      case 1:
      case 3:
        if (link->IsFailed()) {
          Window().OnTimer();
          ++step;
          break;
        }
        // The window's own tick may have replaced the dropped link before this one saw it
        // fail: then the new link is already on its way to the monitor.
        m_server.Accept();
        if (m_server.AcceptedCount() >= (step == 1 ? 2 : 3)) ++step;
        break;
      case 2:
        // A new link reached the monitor; it goes as well.
        if (!m_server.Accept() || m_server.AcceptedCount() < 2 ||
            !Inspect(App()).MonitorLinks().IsConnected())
          break;
        m_server.DropClient();
        step = 3;
        break;
      case 4:
        if (!m_server.Accept() || m_server.AcceptedCount() < 3) break;
        qobject_cast<QDialog*>(modal)->reject();  // No
        step = 5;
        break;
      default:
        break;
    }
  });
  driver.start(20);
  ASSERT_TRUE(m_server.SendText("4 3"));
  ASSERT_TRUE(PumpUntil([&] { return step == 5 && QApplication::activeModalWidget() == nullptr; }, 20000))
      << "stopped at step " << step;
  driver.stop();
  PumpUntil([] { return false; }, 200);
  EXPECT_FALSE(Window().IsQuitPosted());
  EXPECT_TRUE(LinkedTo(m_server));
  EXPECT_EQ(App().ShutDown(), 1);
}

}  // namespace
