// The TzManager program on an X screen of the test's own against the real engine host, as a
// user meets it: a refused field and a click on another node, a login password changed and the
// next start, a window close that waits for the password's check while the engine goes, and
// where the box of a lost connection stands. A second manager on a plain socket reads back
// what the engine keeps. Pictures of the windows go to the build tree's render folder.
// Qt's headers come before X11's, whose macros (KeyPress, FocusIn, None) take Qt's names.
#include <QColor>
#include <QDir>
#include <QImage>

#include "tests/support/Wait.h"

#include <X11/keysym.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TzOrrery/session/ManagerSettings.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "common/settings/SettingsStore.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/e2e/PlainManager.h"
#include "tests/e2e/XKeyboard.h"
#include "tests/e2e/XScreen.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

const char kAccepting[] = "status 138: Accepting Connections";
const char kBoxTitle[] = "Corvantile Manager";
const char kVerifyTitle[] = "Verify Password Change";

std::function<bool(const std::string&)> Titled(const std::string& title) {
  return [title](const std::string& shown) { return shown == title; };
}
bool Connected(const std::string& title) {
  return title.find("127.0.0.1") != std::string::npos;
}

// Where a window stands on the screen.
struct Place {
  int x = 0, y = 0, width = 0, height = 0;
  bool Holds(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// A mouse on the same screen: a click is sent to the window itself, as the X server sends it
// to the window under the pointer.
class XMouse {
 public:
  explicit XMouse(const XScreen& screen) : m_display(XOpenDisplay(screen.Name().c_str())) {}
  ~XMouse() {
    if (m_display != nullptr) XCloseDisplay(m_display);
  }
  XMouse(const XMouse&) = delete;
  XMouse& operator=(const XMouse&) = delete;
  bool Ready() const { return m_display != nullptr; }

  Place PlaceOf(Window window) const {
    XWindowAttributes attributes{};
    Place place;
    if (XGetWindowAttributes(m_display, window, &attributes) == 0) return place;
    Window child = 0;
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &place.x, &place.y, &child);
    place.width = attributes.width;
    place.height = attributes.height;
    return place;
  }
  // A left click at (x, y) of the window.
  void Click(Window window, int x, int y) const {
    const Place place = PlaceOf(window);
    Send(window, ButtonPress, x, y, place, 0);
    Send(window, ButtonRelease, x, y, place, Button1Mask);
    XSync(m_display, False);
  }

 private:
  void Send(Window window, int type, int x, int y, const Place& place, unsigned state) const {
    XEvent event{};
    event.xbutton.type = type;
    event.xbutton.display = m_display;
    event.xbutton.window = window;
    event.xbutton.root = DefaultRootWindow(m_display);
    event.xbutton.subwindow = None;
    event.xbutton.time = CurrentTime;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.x_root = place.x + x;
    event.xbutton.y_root = place.y + y;
    event.xbutton.state = state;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    XSendEvent(m_display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
  }

  Display* m_display = nullptr;
};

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

class ManagerScreenTest : public testing::Test {
 protected:
  static constexpr int kTreeWidth = 200;

  void SetUp() override {
    if (!XScreen::Available()) GTEST_SKIP() << "no X server to show windows on (the scripts install xvfb)";
    screen = std::make_unique<XScreen>();
    ASSERT_TRUE(screen->Ready());
    keys = std::make_unique<XKeyboard>(*screen);
    mouse = std::make_unique<XMouse>(*screen);
    ASSERT_TRUE(keys->Ready() && mouse->Ready());
  }
  void TearDown() override {
    EndManager();
    if (host) {
      host->Signal(SIGTERM);
      host->WaitForExit(30s);
    }
  }
  void EndManager() {
    if (!manager) return;
    if (main != 0 && keys->IsShown(main)) screen->Close(main);
    if (!manager->WaitForExit(20s).has_value()) {
      manager->Signal(SIGKILL);
      manager->WaitForExit(10s);
    }
    manager.reset();
    main = 0;
  }

  // The engine, with a login of its own when `userId` is given; the second manager logs in.
  void StartEngine(const std::string& userId = "", const std::string& password = "") {
    if (!userId.empty()) {
      const CSettingsStore engine(kCorvantileBaseKey);
      engine.SetSettingString("Login", "UserID", userId);
      engine.SetSettingPassword("Login", "Password", engine.GetKeyText(kLoginKeyText), password);
    }
    host = std::make_unique<ChildProcess>(std::vector<std::string>{TZ_HOST_PROGRAM});
    ASSERT_TRUE(host->WaitForLine(kAccepting, 60s)) << "the engine did not start";
    other = std::make_unique<PlainManager>(env.ConfigPort());
    ASSERT_TRUE(other->LogIn(userId, password));
  }
  // The engine saved as the only one, with the login the manager remembers for it, and the
  // page of `type` the one it comes back to.
  void SaveEngine(int32_t type, const std::string& userId = "", const std::string& password = "") {
    CManagerSettings settings;
    SavedServers servers;
    servers.names = {"127.0.0.1"};
    servers.ports = {static_cast<int32_t>(env.ConfigPort())};
    servers.userIds = {userId};
    servers.passwords = {password};
    settings.WriteServers(servers);
    settings.SetLastSelected(type, 0);
    settings.SetSplitterColumnWidth(kTreeWidth);
  }
  // The manager in the window place given; once its main window is shown (connected, unless
  // `connected` is false).
  void StartManager(const TzRect& place = TzRect{20, 20, 780, 580}, bool connected = true) {
    CManagerSettings().SaveWindowPosition(place);
    manager = std::make_unique<ChildProcess>(
        std::vector<std::string>{TZ_MANAGER_PROGRAM}, [] { return true; }, screen->ProgramEnvironment());
    main = keys->WaitUntilShown(
        [connected](const std::string& title) {
          return connected ? Connected(title) : title.rfind("Corvantile", 0) == 0 && title != kBoxTitle;
        },
        60s);
    ASSERT_NE(main, 0u) << "no main window";
  }
  // Once the tree shows the page's node selected and the page its fields (white edit fields
  // right of the tree): the engine's values have come. The picture then.
  QImage WaitForPage() {
    QImage picture;
    const bool shown = testsupport::WaitFor(
        [&] {
          picture = keys->Picture(main);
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
      keys->Focus(main);
      keysOfStep();
      if (testsupport::WaitFor(done, 2s, 50ms)) return true;
    }
    return false;
  }
  // The page's field of the label with the letter `label`, focused and its text selected,
  // then `text` typed over it: the page shows more pixels that `shows` takes once it has.
  bool TypeInto(char label, const std::string& text, const std::function<bool(QRgb)>& shows) {
    const int before = CountOnPage(keys->Picture(main), kTreeWidth, shows);
    return Step(
        [&] {
          keys->Alt(main, label);
          keys->Type(main, text);
        },
        [&] { return CountOnPage(keys->Picture(main), kTreeWidth, shows) > before + 25; });
  }
  // How many boxes the manager shows once the first has come and no more come after it.
  size_t BoxesShown() {
    if (keys->WaitUntilShown(Titled(kBoxTitle), 30s) == 0) return 0;
    size_t most = 0;
    for (int i = 0, same = 0; i < 200 && same < 10; ++i) {
      const size_t now = screen->Shown(kBoxTitle).size();
      same = now == most ? same + 1 : 0;
      most = std::max(most, now);
      std::this_thread::sleep_for(50ms);
    }
    return most;
  }
  std::optional<std::string> Read(int get, int reply, const std::string& typedName) {
    const std::string name = typedName.substr(1);
    other->SendText(std::to_string(get) + " " + typedName);
    const auto answer = other->NextStartingWith(std::to_string(reply) + " 1 + " + name + " ");
    if (!answer) return std::nullopt;
    std::string value = answer->substr(std::to_string(reply).size() + 6 + name.size());
    if (!value.empty() && value.back() == '\0') value.pop_back();
    return value;
  }
  bool ReadsAs(int get, int reply, const std::string& typedName, const std::string& expected) {
    std::optional<std::string> value;
    for (int i = 0; i < 100 && value != expected; ++i) {
      if (i > 0) std::this_thread::sleep_for(50ms);
      value = Read(get, reply, typedName);
    }
    EXPECT_EQ(value, expected) << typedName;
    return value == expected;
  }
  void SavePicture(Window window, const std::string& name) {
    QImage picture = keys->Picture(window);
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(100ms);
      const QImage again = keys->Picture(window);
      if (again == picture) break;
      picture = again;
    }
    EXPECT_FALSE(picture.isNull()) << name;
    QDir().mkpath(QStringLiteral(TZ_RENDER_DIR));
    picture.save(QStringLiteral(TZ_RENDER_DIR "/%1.png").arg(QString::fromStdString(name)));
  }

  E2eEnvironment env;
  std::unique_ptr<XScreen> screen;
  std::unique_ptr<XKeyboard> keys;
  std::unique_ptr<XMouse> mouse;
  std::unique_ptr<ChildProcess> host;
  std::unique_ptr<PlainManager> other;
  std::unique_ptr<ChildProcess> manager;
  Window main = 0;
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
    const std::string before = Read(c.get, c.reply, c.name).value_or("(none)");
    const Band selected = SelectedRow(page, kTreeWidth);
    ASSERT_GT(selected.top, 0) << "no selected row in the tree";
    // The field focused shows its text selected, in the colour of the tree's selection.
    const QRgb selection = page.pixel(kTreeWidth - 12, selected.top + 1);
    ASSERT_TRUE(TypeInto(c.labelKey, "", [&](QRgb colour) { return colour == selection; }))
        << "the field took no keys";
    keys->Type(main, c.refused);
    // The row above the selected one is another node.
    const int rowHeight = selected.bottom - selected.top + 1;
    mouse->Click(main, kTreeWidth / 3, selected.top - rowHeight / 2);
    ASSERT_EQ(BoxesShown(), 1u);
    const Window box = screen->Shown(kBoxTitle).front();
    SavePicture(keys->Root(), c.picture);
    keys->Focus(box);
    keys->Key(box, XK_Return);
    ASSERT_TRUE(keys->WaitUntilGone(box, 10s));
    EXPECT_EQ(Read(c.get, c.reply, c.name), before) << "the refused value was sent";
    // The same row is selected, and the field has the focus, its text selected.
    EXPECT_EQ(SelectedRow(keys->Picture(main), kTreeWidth).top, selected.top);
    const std::string taken = c.type == kNodeTzadmin ? port : "3";
    keys->Focus(main);
    keys->Type(main, taken);
    keys->Key(main, XK_Tab);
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
        keys->Alt(main, 'p');
        keys->Type(main, "n3w");
        keys->Alt(main, 'u');
      },
      [&] { return !screen->Shown(kVerifyTitle).empty(); }))
      << "no verification";
  const Window verify = keys->WaitUntilShown(Titled(kVerifyTitle), 10s);
  ASSERT_NE(verify, 0u);
  keys->Focus(verify);
  keys->Type(verify, "old");
  keys->Key(verify, XK_Tab);
  keys->Type(verify, "n3w");
  keys->Key(verify, XK_Return);
  ASSERT_TRUE(keys->WaitUntilGone(verify, 10s));
  bool taken = false;
  for (int i = 0; i < 100 && !taken; ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    taken = PlainManager(env.ConfigPort()).LogIn("Admin", "n3w");
  }
  ASSERT_TRUE(taken) << "the engine did not take the new password";
  EndManager();

  // The next start logs in at once: no "Invalid login." box, no connect dialog.
  ASSERT_NO_FATAL_FAILURE(StartManager(TzRect{20, 20, 780, 580}, false));
  const Window next = keys->WaitUntilShown(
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
  const Window verify = keys->WaitUntilShown(Titled(kVerifyTitle), 10s);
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
  const Place window = mouse->PlaceOf(main);
  ASSERT_FALSE(window.Holds(400, 300));
  host->Signal(SIGTERM);
  ASSERT_TRUE(host->WaitForExit(30s).has_value());
  host.reset();
  const Window box = keys->WaitUntilShown(Titled(kBoxTitle), 30s);
  ASSERT_NE(box, 0u) << "no box for the lost connection";
  SavePicture(keys->Root(), "screen_lost_connection_box");
  const Place place = mouse->PlaceOf(box);
  EXPECT_TRUE(window.Holds(place.x + place.width / 2, place.y + place.height / 2))
      << "the box stands at " << place.x << "," << place.y << " (" << place.width << "x" << place.height
      << "), its manager at " << window.x << "," << window.y << " (" << window.width << "x" << window.height
      << ")";
  keys->Focus(box);
  keys->Key(box, XK_Return);
  EXPECT_TRUE(keys->WaitUntilGone(box, 10s));
}

}  // namespace
