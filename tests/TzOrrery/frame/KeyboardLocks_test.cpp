// The status bar's lock panes: filled from the keyboard where the platform tells its locks
// (read from an X server of the test's own), left out where it does not (offscreen).
#include <unistd.h>

#include <QLabel>
#include <QStatusBar>
#include <QTest>

#include <optional>
#include <string>

#include "TzOrrery/frame/KeyboardLocks.h"
#include "tests/TzOrrery/ShellTestSupport.h"
#include "tests/support/ChildProcess.h"

// Last: the X headers define names (None, Bool, KeyPress...) that the others use.
#include <X11/XKBlib.h>

namespace {

using namespace shell_test;

constexpr char kXServer[] = "/usr/bin/Xvfb";

TEST(KeyboardLocksTest, TheIndicatorsOfAnXDisplayFollowItsLockedModifiers) {
  if (access(kXServer, X_OK) != 0) GTEST_SKIP() << "no X server to test against (the scripts install xvfb)";
  // The server writes its display number once it takes connections.
  ChildProcess server({kXServer, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x240x24"});
  ASSERT_TRUE(server.Started());
  const std::string number = server.ReadLine(std::chrono::seconds(20));
  ASSERT_FALSE(number.empty());
  Display* display = XOpenDisplay((":" + number).c_str());
  ASSERT_NE(display, nullptr);
  struct Case {
    unsigned locked;
    bool caps, num;
  };
  const Case cases[] = {
      {0, false, false}, {LockMask, true, false}, {Mod2Mask, false, true}, {LockMask | Mod2Mask, true, true},
      {0, false, false},
  };
  for (const Case& c : cases) {
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask | Mod2Mask, c.locked);
    XSync(display, False);
    const std::optional<CKeyboardLocks::State> state = CKeyboardLocks::ReadX11(display);
    ASSERT_TRUE(state.has_value()) << c.locked;
    EXPECT_EQ(state->caps, c.caps) << c.locked;
    EXPECT_EQ(state->num, c.num) << c.locked;
    EXPECT_FALSE(state->scroll) << c.locked;
  }
  XCloseDisplay(display);
}

class LockPanesTest : public ShellFixture {
 protected:
  ~LockPanesTest() override { CKeyboardLocks::SetReader(nullptr); }
  std::string Pane(const char* name) {
    auto* pane = Frame().statusBar()->findChild<QLabel*>(name);
    return pane != nullptr ? pane->text().toStdString() : "(none)";
  }
};

TEST_F(LockPanesTest, TheOffscreenPlatformTellsNoLocksAndThePanesAreLeftOut) {
  app->Settings().SetWhenStarting(2);
  Start();
  EXPECT_TRUE(Frame().GetLockPanes().empty());
  EXPECT_EQ(Pane("CapsLock"), "(none)");
}

TEST_F(LockPanesTest, ThePanesShowTheLocksThatAreOnAndFollowTheKeys) {
  CKeyboardLocks::State locks;
  CKeyboardLocks::SetReader([&locks] { return std::optional<CKeyboardLocks::State>(locks); });
  app->Settings().SetWhenStarting(2);
  locks.num = true;
  Start();
  ASSERT_EQ(Frame().GetLockPanes().size(), 3u);
  EXPECT_EQ(Pane("CapsLock"), "");
  EXPECT_EQ(Pane("NumLock"), "NUM");
  EXPECT_EQ(Pane("ScrollLock"), "");
  // A lock key pressed in the window: the panes follow once it has been handled.
  locks = {true, false, true};
  QTest::keyClick(&Frame(), Qt::Key_CapsLock);
  EXPECT_TRUE(PumpUntil([&] { return Pane("CapsLock") == "CAP"; }, 2s));
  EXPECT_EQ(Pane("NumLock"), "");
  EXPECT_EQ(Pane("ScrollLock"), "SCRL");
  SavePicture(Frame(), "status_bar_lock_panes");
}

}  // namespace
