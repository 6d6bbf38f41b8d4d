// The engine's tray icon: when it is shown, what its tip says through start-up, running and
// shut-down, and how it comes back when the desktop loses it.
#include <QImage>
#include <QPixmap>

#include "engine/control/windows/TrayIcon.h"
#include "platform/core/Clock.h"
#include "tests/engine/control/app/EngineAppFixture.h"

namespace {

// The host's status callback has no context, so the test it belongs to is global.
TrayLog* g_log = nullptr;
std::vector<std::pair<int, std::string>> g_tipAtStatus;

void RecordTipAtStatus(int32_t stringId, int32_t, const char*) {
  g_tipAtStatus.emplace_back(stringId, g_log && g_log->shown ? g_log->tip : std::string("<no icon>"));
}

class TrayIconTest : public EngineAppTest {
 protected:
  void TearDown() override {
    tz::SetTickSource({});
    EngineAppTest::TearDown();
    g_log = nullptr;
    g_tipAtStatus.clear();
  }
};

struct ModeCase {
  uint32_t mode;
  bool shown;
};

class TrayModeTest : public TrayIconTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(TrayModeTest, ModeDecidesWhetherTheIconIsShownAndTheTipFollowsTheState) {
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "ShowSystemTrayIcon", GetParam().mode));
  g_log = &m_tray;
  App().SetStatusCallback(&RecordTipAtStatus);
  ASSERT_NO_FATAL_FAILURE(StartEngine());

  if (!GetParam().shown) {
    EXPECT_EQ(m_tray.created, 0);
    EXPECT_TRUE(m_tray.calls.empty());
    EXPECT_EQ(App().ShutDown(), 1);
    EXPECT_TRUE(m_tray.calls.empty()) << "mode 0 touched the icon while shutting down";
    return;
  }
  ASSERT_TRUE(m_tray.shown);
  EXPECT_EQ(m_tray.created, 1);
  // No proxy socket listens yet, so a running engine says so.
  EXPECT_EQ(m_tray.tip, kTipNotListening);
  ASSERT_FALSE(g_tipAtStatus.empty());
  EXPECT_EQ(g_tipAtStatus.back().second, kTipNotListening) << "at the last status, start-up is over";

  EXPECT_EQ(App().ShutDown(), 1);
  ASSERT_GE(m_tray.calls.size(), 2u);
  EXPECT_EQ(m_tray.calls[m_tray.calls.size() - 2].op, "tip");
  EXPECT_EQ(m_tray.calls[m_tray.calls.size() - 2].tip, kTipShuttingDown);
  EXPECT_EQ(m_tray.calls.back().op, "remove");
  EXPECT_FALSE(m_tray.shown);
  EXPECT_EQ(m_tray.live, nullptr) << "the icon outlived the window";
}

// Mode 2 shows the icon while there is no link to the link monitor, which is always so
// until that link is built in.
INSTANTIATE_TEST_SUITE_P(Modes, TrayModeTest,
                         ::testing::Values(ModeCase{0, false}, ModeCase{1, true}, ModeCase{2, true}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                           return "Mode" + std::to_string(info.param.mode);
                         });

// A server has no notification area: the desktop's own icon stays down and the engine
// runs on regardless, its timer included.
TEST_F(TrayIconTest, HeadlessEngineRunsWithTheDesktopsIconDown) {
  ASSERT_TRUE(App().InitInstance());
  ASSERT_EQ(App().Initialize(), 0);
  ASSERT_NE(Inspect(App()).MainWindow(), nullptr);
  ASSERT_NE(Inspect(App()).Tray().Icon(), nullptr);
  EXPECT_FALSE(Inspect(App()).Tray().Icon()->IsShown());
  EXPECT_FALSE(App().UpdateTrayTip());
  Inspect(App()).MainWindow()->OnTimer();
  EXPECT_EQ(App().ShutDown(), 1);
}

TEST_F(TrayIconTest, TipSaysInitializingUntilStartUpEnds) {
  g_log = &m_tray;
  App().SetStatusCallback(&RecordTipAtStatus);
  ASSERT_NO_FATAL_FAILURE(StartEngine());  // ShowSystemTrayIcon defaults to 1

  // The icon comes up with the start-up tip when the set-up values are read, and keeps it
  // until the last step.
  ASSERT_FALSE(m_tray.calls.empty());
  EXPECT_EQ(m_tray.calls.front().op, "add");
  EXPECT_EQ(m_tray.calls.front().tip, kTipInitializing);
  bool sawInitializing = false;
  for (const auto& [id, tip] : g_tipAtStatus) {
    if (id == 198) {  // "Initializing Dialer", late in start-up
      EXPECT_EQ(tip, kTipInitializing);
      sawInitializing = true;
    }
  }
  EXPECT_TRUE(sawInitializing);
  for (const TrayLog::Call& call : m_tray.calls) {
    EXPECT_NE(call.tip, kTipShuttingDown) << "start-up said shutting down";
  }
  EXPECT_EQ(m_tray.tip, kTipNotListening);
}

TEST_F(TrayIconTest, ShutDownBeforeStartDoesNotLeaveTheTipSayingShuttingDown) {
  ASSERT_TRUE(App().InitInstance());
  EXPECT_EQ(App().ShutDown(), 0);
  Inspect(App()).Tray().SetFactory(FakeTrayFactory());
  ASSERT_EQ(App().Initialize(), 0);
  EXPECT_EQ(m_tray.tip, kTipNotListening);
}

TEST_F(TrayIconTest, SwitchingTheIconOnThroughTheSettingsAddsItAtOnce) {
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "ShowSystemTrayIcon", 0));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_EQ(m_tray.created, 0);

  App().Settings().SetSetupSetting("ShowSystemTrayIcon 11");
  EXPECT_TRUE(m_tray.shown);
  EXPECT_EQ(GetDword(kSetupSection, "ShowSystemTrayIcon"), 1u);

  // The next tip update gives the state.
  EXPECT_TRUE(App().UpdateTrayTip());
  EXPECT_EQ(m_tray.tip, kTipNotListening);

  App().Settings().SetSetupSetting("ShowSystemTrayIcon 10");
  EXPECT_FALSE(m_tray.shown);
  const size_t calls = m_tray.calls.size();
  EXPECT_TRUE(App().UpdateTrayTip()) << "mode 0 has nothing to update, which is no failure";
  EXPECT_EQ(m_tray.calls.size(), calls) << "mode 0 touched the icon";
}

TEST_F(TrayIconTest, AlwaysShowingAnIconThatIsAlreadyShownKeepsItsTip) {
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "ShowSystemTrayIcon", 2));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_TRUE(m_tray.shown);
  ASSERT_EQ(m_tray.tip, kTipNotListening);

  App().Settings().SetSetupSetting("ShowSystemTrayIcon 11");
  EXPECT_TRUE(m_tray.shown);
  EXPECT_EQ(m_tray.tip, kTipNotListening) << "a running engine's tip went back to the start-up text";
}

TEST_F(TrayIconTest, TipThatCannotBeSetAddsTheIconAgainWithThatTip) {
  m_tray.failSetTip = true;
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_TRUE(m_tray.shown);
  // The failed change put the icon up again, and with the state's text, not the start-up one.
  EXPECT_TRUE(m_tray.Has("add", kTipNotListening));
  EXPECT_EQ(m_tray.tip, kTipNotListening);
  EXPECT_EQ(m_tray.created, 1) << "the engine made a second icon instead of adding its own again";
}

TEST_F(TrayIconTest, IconThatTheDesktopLostComesBackAtTheNextUpdate) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_TRUE(m_tray.shown);
  m_tray.shown = false;  // the desktop's shell restarted
  m_tray.tip.clear();

  EXPECT_TRUE(App().UpdateTrayTip());
  EXPECT_TRUE(m_tray.shown);
  EXPECT_EQ(m_tray.tip, kTipNotListening);
}

TEST_F(TrayIconTest, OnlyTheEngineWindowsTimerAfterTheSplashUpdatesTheTip) {
  uint32_t now = 1000000;
  tz::SetTickSource([&now] { return now; });
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_TRUE(PumpUntil([] { return Window().AreListsReady(); }));
  m_tray.shown = false;

  // While the splash shows, the timer leaves the tip alone.
  now += 4000;
  Window().OnTimer();
  EXPECT_TRUE(Window().IsSplashVisible());
  EXPECT_FALSE(m_tray.shown);

  // Five seconds after the window came up, with the lists ready, the splash goes and the
  // same tick updates the tip (which puts the lost icon up again).
  now += 1500;
  Window().OnTimer();
  EXPECT_FALSE(Window().IsSplashVisible());
  EXPECT_FALSE(Window().isVisible());
  EXPECT_EQ(Window().TimerPeriod(), 5000);
  EXPECT_TRUE(m_tray.shown);
  EXPECT_EQ(m_tray.tip, kTipNotListening);
  tz::SetTickSource({});
}

TEST_F(TrayIconTest, SplashStaysUntilTheListsAreReady) {
  uint32_t now = 5000000;
  tz::SetTickSource([&now] { return now; });
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  // Without pumping, the posted "lists ready" has not reached the window yet.
  ASSERT_FALSE(Window().AreListsReady());
  now += 60000;
  Window().OnTimer();
  EXPECT_TRUE(Window().IsSplashVisible());
  EXPECT_EQ(Window().TimerPeriod(), 1000);
  tz::SetTickSource({});
}

// The picture's magenta is see-through, in the tray and on the engine's window alike.
TEST_F(TrayIconTest, TheIconsMagentaIsTransparent) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  for (const auto& [name, icon] : {std::pair<const char*, QIcon>{"tray", EngineIcon()},
                                   std::pair<const char*, QIcon>{"window", Window().windowIcon()}}) {
    SCOPED_TRACE(name);
    for (int size : {16, 32}) {
      const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
      ASSERT_FALSE(image.isNull());
      int magenta = 0;
      int clear = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          const QRgb pixel = image.pixel(x, y);
          if (qAlpha(pixel) == 0) {
            ++clear;
          } else if (qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) > 200) {
            ++magenta;
          }
        }
      }
      EXPECT_EQ(magenta, 0) << size;
      EXPECT_GT(clear, 0) << size;
    }
  }
}

}  // namespace
