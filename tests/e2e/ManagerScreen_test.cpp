// The TzManager program on an X screen of the test's own against the real engine host, as a
// user meets it: a refused field and a click on another node, a login password changed and the
// next start, a window close that waits for the password's check while the engine goes, and
// where the box of a lost connection stands. A second manager on a plain socket reads back
// what the engine keeps. Pictures of the windows go to the build tree's render folder.
// Qt's headers come before X11's, whose macros (KeyPress, FocusIn, None) take Qt's names.
#include <QColor>
#include <QImage>

#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "TzOrrery/session/ManagerSettings.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "tests/e2e/ManagerOnScreen.h"

namespace {

using namespace std::chrono_literals;

const char kVerifyTitle[] = "Verify Password Change";

// The tree's selected row in a picture of the main window: the band of rows, below the bars,
// whose far right in the tree's pane is filled with one colour that is not the tree's own.
struct Band {
  int top = -1, bottom = -1;
};
Band SelectedRow(const QImage& picture, int treeRight) {
  Band band;
  const int x = treeRight - 12;
  const QRgb base = picture.pixel(x, picture.height() - 40);
  for (int y = 60; y < picture.height() - 40; ++y) {
    const QRgb here = picture.pixel(x, y);
    const bool filled = here != base && picture.pixel(x - 6, y) == here && qGray(here) < 200;
    if (filled && band.top < 0) band.top = y;
    if (filled) band.bottom = y;
    if (!filled && band.top >= 0) break;
  }
  return band;
}

// How many pixels of the page (right of the tree, between the bars) `take` takes.
int CountOnPage(const QImage& picture, int treeRight, const std::function<bool(QRgb)>& take) {
  int count = 0;
  for (int y = 60; y < picture.height() - 30; ++y) {
    for (int x = treeRight + 10; x < picture.width() - 10; ++x) count += take(picture.pixel(x, y)) ? 1 : 0;
  }
  return count;
}
bool IsDark(QRgb colour) {
  return qGray(colour) < 90;
}

class ManagerScreenTest : public ManagerOnScreen {
 protected:
  static constexpr int kTreeWidth = 200;

  // The engine saved as the only one, with the login the manager remembers for it, the page
  // of `type` the one it comes back to, and the tree as wide as the pictures expect it.
  void SaveEngine(int32_t type, const std::string& userId = "", const std::string& password = "") {
    ManagerOnScreen::SaveEngine(type, 0, userId, password);
    CManagerSettings().SetSplitterColumnWidth(kTreeWidth);
  }
  // The manager in the window place given; once its main window is shown (connected, unless
  // `connected` is false).
  void StartManager(const TzRect& place = TzRect{20, 20, 780, 580}, bool connected = true) {
    CManagerSettings().SaveWindowPosition(place);
    RunManager([connected](const std::string& title) {
      return connected ? Connected(title) : title.rfind("Corvantile", 0) == 0 && title != kBoxTitle;
    });
  }
  // Once the tree shows the page's node selected and the page its fields (white edit fields
  // right of the tree): the engine's values have come. The picture then.
  QImage WaitForPage() {
    QImage picture;
    const bool shown = testsupport::WaitFor(
        [&] {
          picture = desk->Look(main);
          return !picture.isNull() && SelectedRow(picture, kTreeWidth).top > 0 &&
                 CountOnPage(picture, kTreeWidth, [](QRgb c) { return c == qRgb(255, 255, 255); }) > 600;
        },
        30s, 50ms);
    EXPECT_TRUE(shown) << "the page's fields never came";
    return picture;
  }
  // The keys of a step in the main window, given the input focus first, again until `done`
  // sees them taken (a window takes shortcut keys only once it knows it is active, which it
  // learns after the focus came). The step must do the same when it runs twice.
  bool Step(const std::function<void()>& keysOfStep, const std::function<bool()>& done) {
    for (int i = 0; i < 20; ++i) {
      desk->Focus(main);
      keysOfStep();
      if (testsupport::WaitFor(done, 2s, 50ms)) return true;
    }
    return false;
  }
  // The page's field of the label with the letter `label`, focused and its text selected,
  // then `text` typed over it: the page shows more pixels that `shows` takes once it has.
  bool TypeInto(char label, const std::string& text, const std::function<bool(QRgb)>& shows) {
    const int before = CountOnPage(desk->Look(main), kTreeWidth, shows);
    return Step(
        [&] {
          desk->Alt(main, label);
          desk->Type(main, text);
        },
        [&] { return CountOnPage(desk->Look(main), kTreeWidth, shows) > before + 25; });
  }
  // How many boxes the manager shows once the first has come and no more come after it.
  size_t BoxesShown() {
    if (screen->WaitUntilShown(kBoxTitle, 30s) == 0) return 0;
    size_t most = 0;
    for (int i = 0, same = 0; i < 200 && same < 10; ++i) {
      const size_t now = screen->Shown(kBoxTitle).size();
      same = now == most ? same + 1 : 0;
      most = std::max(most, now);
      std::this_thread::sleep_for(50ms);
    }
    return most;
  }
  bool ReadsAs(int get, int reply, const std::string& typedName, const std::string& expected) {
    std::optional<std::string> value;
    for (int i = 0; i < 100 && value != expected; ++i) {
      if (i > 0) std::this_thread::sleep_for(50ms);
      value = other->Read(get, reply, typedName);
    }
    EXPECT_EQ(value, expected) << typedName;
    return value == expected;
  }
};

// A number out of its range, then a click on another node: one box, and the page stays with
// the field focused, so what the user types next goes there and is sent.
TEST_F(ManagerScreenTest, AFieldOutOfItsRangeAndAClickOnAnotherNodeGiveOneBoxAndKeepThePage) {
  struct Case {
    int32_t type;
    char labelKey;  // the field's label's letter
    std::string refused;
    int get, reply;
    std::string name;
    std::string picture;
  };
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  const std::string port = std::to_string(E2eEnvironment::FreePort());
  const Case cases[] = {
      {kNodeTzadmin, 'c', "70000", 34, 6, "1Port", "screen_general_port_refused"},
      {kNodeTzfetch, 't', "9", 5, 11, "1MaxThreads", "screen_prefetch_threads_refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    SaveEngine(c.type);
    ASSERT_NO_FATAL_FAILURE(StartManager());
    const QImage page = WaitForPage();
    const std::string before = other->Read(c.get, c.reply, c.name).value_or("(none)");
    const Band selected = SelectedRow(page, kTreeWidth);
    ASSERT_GT(selected.top, 0) << "no selected row in the tree";
    // The field focused shows its text selected, in the colour of the tree's selection.
    const QRgb selection = page.pixel(kTreeWidth - 12, selected.top + 1);
    ASSERT_TRUE(TypeInto(c.labelKey, "", [&](QRgb colour) { return colour == selection; }))
        << "the field took no keys";
    desk->Type(main, c.refused);
    // The row above the selected one is another node.
    const int rowHeight = selected.bottom - selected.top + 1;
    desk->Click(main, kTreeWidth / 3, selected.top - rowHeight / 2);
    ASSERT_EQ(BoxesShown(), 1u);
    const Window box = screen->Shown(kBoxTitle).front();
    SavePicture(desk->Root(), c.picture);
    ASSERT_TRUE(desk->Answer(box));
    EXPECT_EQ(other->Read(c.get, c.reply, c.name), before) << "the refused value was sent";
    // The same row is selected, and the field has the focus, its text selected.
    EXPECT_EQ(SelectedRow(desk->Look(main), kTreeWidth).top, selected.top);
    const std::string taken = c.type == kNodeTzadmin ? port : "3";
    desk->Focus(main);
    desk->Type(main, taken);
    desk->Key(main, XK_Tab);
    EXPECT_TRUE(ReadsAs(c.get, c.reply, c.name, taken));
    EndManager();
  }
}

// The password changed on the Login page is the one the next start logs in with.
TEST_F(ManagerScreenTest, APasswordChangedOnTheLoginPageIsTheOneTheNextStartLogsInWith) {
  ASSERT_NO_FATAL_FAILURE(StartEngine("Admin", "old"));
  SaveEngine(kNodeLogin, "Admin", "old");
  ASSERT_NO_FATAL_FAILURE(StartManager());
  WaitForPage();
  // The password's field, then the user ID's: the password's change is checked.
  ASSERT_TRUE(Step(
      [&] {
        desk->Alt(main, 'p');
        desk->Type(main, "n3w");
        desk->Alt(main, 'u');
      },
      [&] { return !screen->Shown(kVerifyTitle).empty(); }))
      << "no verification";
  const Window verify = screen->WaitUntilShown(kVerifyTitle, 10s);
  ASSERT_NE(verify, 0u);
  desk->Focus(verify);
  desk->Type(verify, "old");
  desk->Key(verify, XK_Tab);
  desk->Type(verify, "n3w");
  desk->Key(verify, XK_Return);
  ASSERT_TRUE(desk->WaitUntilGone(verify, 10s));
  bool taken = false;
  for (int i = 0; i < 100 && !taken; ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    taken = PlainManager(env.ConfigPort()).LogIn("Admin", "n3w");
  }
  ASSERT_TRUE(taken) << "the engine did not take the new password";
  EndManager();

  // The next start logs in at once: no "Invalid login." box, no connect dialog.
  ASSERT_NO_FATAL_FAILURE(StartManager(TzRect{20, 20, 780, 580}, false));
  const Window next = desk->WaitUntilShown(
      [](const std::string& title) { return Connected(title) || title == kBoxTitle; }, 60s);
  ASSERT_NE(next, 0u);
  EXPECT_TRUE(Connected(screen->TitleOf(next))) << "the next start's login was refused";
  EXPECT_EQ(CManagerSettings().GetCurrentServerPassword(), "n3w");
}

// The close that waits for the password's check goes on once the engine has gone and nothing
// can be checked any more.
TEST_F(ManagerScreenTest, AWindowCloseWaitingForThePasswordsCheckEndsTheProgramWhenTheEngineGoes) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  SaveEngine(kNodeLogin);
  ASSERT_NO_FATAL_FAILURE(StartManager());
  WaitForPage();
  ASSERT_TRUE(TypeInto('p', "n3w", IsDark)) << "the password's field took no keys";
  screen->Close(main);
  const Window verify = screen->WaitUntilShown(kVerifyTitle, 10s);
  ASSERT_NE(verify, 0u) << "the close asked for no verification";
  SavePicture(verify, "screen_close_verify_password");
  EXPECT_FALSE(manager->WaitForExit(0ms).has_value());
  host->Signal(SIGTERM);
  ASSERT_TRUE(host->WaitForExit(30s).has_value());
  host.reset();
  EXPECT_TRUE(manager->WaitForExit(30s).has_value()) << "the close was dropped";
}

// The box of a lost connection stands over its manager's window, not in the middle of the
// screen.
TEST_F(ManagerScreenTest, TheBoxOfALostConnectionStandsOverItsManager) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  SaveEngine(kNodeTzmonitor);
  // In a corner of the screen, clear of its middle.
  ASSERT_NO_FATAL_FAILURE(StartManager(TzRect{430, 300, 790, 590}));
  const XDesk::Rect window = desk->Place(main);
  ASSERT_FALSE(window.Holds(400, 300));
  host->Signal(SIGTERM);
  ASSERT_TRUE(host->WaitForExit(30s).has_value());
  host.reset();
  const Window box = screen->WaitUntilShown(kBoxTitle, 30s);
  ASSERT_NE(box, 0u) << "no box for the lost connection";
  SavePicture(desk->Root(), "screen_lost_connection_box");
  const XDesk::Rect place = desk->Place(box);
  EXPECT_TRUE(window.Holds(place.CentreX(), place.CentreY()))
      << "the box stands at " << place.x << "," << place.y << " (" << place.width << "x" << place.height
      << "), its manager at " << window.x << "," << window.y << " (" << window.width << "x" << window.height
      << ")";
  EXPECT_TRUE(desk->Answer(box));
}

}  // namespace
