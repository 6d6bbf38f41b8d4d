// The link engine's windows: the tray menu, the close warning, the About box and the
// property sheet with its four pages, driven by QTest against the engine in this process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LNM/core/EngineSinkWnd.h"
#include "LNM/core/IcsApi.h"
#include "LNM/core/IpRangeList.h"
#include "LNM/core/LnmEngineApp.h"
#include "LNM/core/MonitorListenSocket.h"
#include "LNM/shared/AboutDlg.h"
#include "LNM/shared/IpRange.h"
#include "LNM/windows/CloseWarningDlg.h"
#include "LNM/windows/DodOptions.h"
#include "LNM/windows/GeneralOptions.h"
#include "LNM/windows/ICSConfiguration.h"
#include "LNM/windows/IpRangesPropPage.h"
#include "LNM/windows/LnmWindows.h"
#include "LNM/windows/PropertiesDlg.h"
#include "common/desktop/DibStatic.h"
#include "common/dialer/RasDialerThread.h"
#include "platform/core/MessageBox.h"
#include "platform/mib2/Mib2.h"
#include "platform/named/NamedMutex.h"
#include "platform/registry/Registry.h"
#include "tests/LNM/core/MonitorPeer.h"
#include "tests/common/dialer/DialerTestSupport.h"
#include "tests/platform/mib2/Mib2Fixture.h"
#include "tests/support/FreePort.h"
#include "tests/support/LayoutCheck.h"
#include "tests/support/LinkEngine.h"

namespace {

using lnm_test::Monitor;
using lnm_test::PumpFor;
using lnm_test::PumpUntil;
using namespace std::chrono_literals;

constexpr char kSetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\Setup";
constexpr char kDialKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\DialOnDemand";
// Read below the current user's root, unlike the two keys above, which lie under .DEFAULT of the
// users root.
constexpr char kPositionKey[] = "Software\\Brambleworks\\Linkwatch Engine\\Position";

// The engine is made with its windows, as the engine library makes it.
const bool kWindowsGiven = [] {
  // Runs while the program loads, before main() initialises the engine. The constant is only there
  // to give the call a place at file level.
  testsupport::LinkEngineParts::Windows() = [] { return std::make_unique<CLnmWindows>(); };
  return true;
}();

CLnmEngineApp& App() {
  return testsupport::LinkEngine();
}

// Dereferences the engine's window directly, so it may be used only while the engine has one.
CEngineSinkWnd& Sink() {
  return *App().SinkWindow();
}

uint32_t SetupNumber(const char* name) {
  // A value that is not stored comes back as 12345, so it cannot pass for the 0 or 1 a test
  // expects.
  uint32_t value = 12345;
  tz::Registry::GetDword(tz::RegRoot::kUsers, kSetupKey, name, &value);
  return value;
}

// Controls bear their number in decimal as object name. The search goes through all levels of
// children and gives null when no child has the number or the one that has it is not a T.
template <class T = QWidget>
T* Find(const QWidget* root, int id) {
  return root->findChild<T*>(QString::number(id));
}

// How many windows of type T are up.
template <class T>
int Shown() {
  int count = 0;
  // Hidden windows are left out, because a closed dialog can stay in Qt's list until it is
  // deleted.
  for (QWidget* top : QApplication::topLevelWidgets())
    count += dynamic_cast<T*>(top) != nullptr && top->isVisible();
  return count;
}

// Saves a picture of the widget and checks its layout and tab order. The picture is written first,
// so there is one to look at when a check fails.
void Render(QWidget* widget, const std::string& name) {
  QDir().mkpath(QStringLiteral(TZ_RENDER_DIR));
  widget->grab().save(QStringLiteral(TZ_RENDER_DIR "/lnm-%1.png").arg(QString::fromStdString(name)));
  EXPECT_TRUE(tz::test::LayoutIsClean(widget)) << name;
  EXPECT_TRUE(tz::test::TabOrderIsClean(widget)) << name;
}

// Runs `trigger`, which opens a modal window and returns; `body` runs with the window once
// it is up, and closes it. False when no window came.
bool WithModal(const std::function<void()>& trigger, const std::function<void(QWidget*)>& body) {
  // The trigger must not run an event loop of its own: `body` would then not get its turn until
  // the window had closed again.
  trigger();
  // A trigger that only posts the request: the window comes while events run.
  if (!PumpUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5s)) return false;
  QWidget* modal = QApplication::activeModalWidget();
  body(modal);
  // A body that stopped early (a failed check) still closes the window.
  if (QApplication::activeModalWidget() == modal) static_cast<QDialog*>(modal)->reject();
  // Waits until the window is gone, so that the next call does not take it for its own. The result
  // says only that a window came, not that the checks in `body` held.
  PumpUntil([] { return QApplication::activeModalWidget() == nullptr; }, 5s);
  return true;
}

// A tray icon for a desktop that has one.
struct FakeTray : ITrayIcon {
  // The engine owns the icon, so this is the tests' way to reach it and press it.
  static inline FakeTray* last = nullptr;
  FakeTray() { last = this; }
  ~FakeTray() override {
    // A newer icon may already have taken the place before the old one is destroyed, and it must
    // keep it.
    if (last == this) last = nullptr;
  }
  bool Add(const std::string& tip) override {
    m_tip = tip;
    m_shown = true;
    return true;
  }
  bool SetTip(const std::string& tip) override {
    m_tip = tip;
    return m_shown;
  }
  void Remove() override { m_shown = false; }
  bool IsShown() const override { return m_shown; }
  // Reports a click as the desktop would, at a made-up point.
  void Press(ITrayIcon::Click click) { Clicked(click, QPoint(10, 10)); }
  std::string m_tip;
  bool m_shown = false;
};

// A message box as it would have appeared; the type holds flag bits, which the tests mask.
struct BoxCall {
  std::string text;
  unsigned type;
};

// Where the sheet's stored rectangle puts its top-left corner ("Position" Left and Top).
QPoint StoredSheetPlace() {
  // The registry holds unsigned numbers, and the cast to int brings back the negative coordinates
  // of a screen to the left of or above the main one. A missing value fails a check and counts as
  // 0.
  uint32_t left = 0;
  uint32_t top = 0;
  EXPECT_TRUE(tz::Registry::GetDword(tz::RegRoot::kCurrentUser, kPositionKey, "Left", &left));
  EXPECT_TRUE(tz::Registry::GetDword(tz::RegRoot::kCurrentUser, kPositionKey, "Top", &top));
  return QPoint(static_cast<int>(left), static_cast<int>(top));
}

class WindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Opened here as well as listed for the engine below. The loader keeps one copy of a library
    // opened twice from the same file, so the test's calls act on the state the engine sees.
    m_fake = dlopen(TZ_FAKE_ICS, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_fake, nullptr);
    m_fakeReset = reinterpret_cast<void (*)()>(dlsym(m_fake, "FakeIcsReset"));
    m_fakeCalls = reinterpret_cast<int (*)()>(dlsym(m_fake, "FakeIcsCallCount"));
    // The library's counts and results could otherwise come from an earlier test.
    m_fakeReset();
    // Answers OK at once, so no box stops the test waiting for a click, and keeps the text and
    // flags for the checks.
    tz::SetMessageBoxHandler([this](const std::string& text, const std::string&, unsigned type) {
      m_boxes.push_back({text, type});
      return static_cast<int>(tz::kIdOk);
    });
    CAboutDlg::SetUrlOpener([this](const QUrl& url) { m_opened.push_back(url.toString().toStdString()); });
    testsupport::LinkEngineParts::TrayIcons() = [](QWidget*) { return std::make_unique<FakeTray>(); };
    // Of these the sharing page offers eth0, eth1 and ppp0 for the Internet, and the two eth ones
    // for the home network; lo appears in neither list.
    m_mib.SetInterfaces({{"lo", 1, -1, "", 1, 1, 0x9},
                         {"eth0", 2, 1000, "", 5, 6, 0x1003},
                         {"eth1", 3, 1000, "", 7, 8, 0x1003},
                         {"ppp0", 4, -1, "", 9, 10, 0x1091}});
    SetRoute(false);
    // The path is copied into the maker. The address list it passes is empty, so the addresses of
    // the machine the tests run on play no part.
    const std::string root = m_mib.Root();
    testsupport::LinkEngineParts::Mib2() = [root] {
      return std::make_unique<tz::Mib2>(root, [] { return std::vector<tz::Mib2InterfaceAddress>(); });
    };
    testsupport::LinkEngineParts::IcsCandidates() = {TZ_FAKE_ICS};
  }
  void SetRoute(bool on) {
    if (on) {
      m_mib.SetRoutes({{"eth0", "0.0.0.0", "192.168.1.1", "0.0.0.0"}});
    } else {
      m_mib.SetRoutes({});
    }
  }
  // `stored` writes what the engine finds stored as it starts, in its fresh folders.
  void Start(const std::string& script, const std::function<void()>& stored = {}) {
    // Without this the new folders would be set up while the old ones still stood, and the old
    // object's clean-up would run after the new one's set-up.
    m_dirs.reset();
    m_dirs = std::make_unique<dialer_test::ScriptDirs>(script);
    // Has to come after the folders exist and before Initialize(): earlier the values would land
    // in the previous folders, later the engine would have started without them.
    if (stored) stored();
    m_port = static_cast<unsigned>(testsupport::FreeLoopbackPort());
    // Port and address are stored before the engine starts, so that it listens where the monitor
    // below connects.
    tz::Registry::SetDword(tz::RegRoot::kUsers, kSetupKey, "Port", m_port);
    tz::Registry::SetString(tz::RegRoot::kUsers, kSetupKey, "IpAddr", "127.0.0.1");
    m_tick.RunFast(true);
    App().Initialize();
    App().AddTrayIcon();
    m_ras = dialer_test::OpenScripted();
    m_monitor = std::make_unique<Monitor>(m_port);
    ASSERT_TRUE(m_monitor->Connected());
    // Once this first message is in, the engine is known to serve the monitor. Tests that look for
    // later messages clear it away first.
    ASSERT_TRUE(m_monitor->Has("2014 1 + 0"));
  }
  void TearDown() override {
    // The monitor goes before the engine, as in the tests that shut the engine down themselves.
    m_monitor.reset();
    // ShutDown() gives 0 when it did not shut down. If a dialer thread is still there, the link is
    // hung up and the call tried again, up to 100 times 100 ms. After a test that has already shut
    // the engine down, 0 with no dialer thread ends the loop at once.
    for (int i = 0; i < 100 && App().ShutDown() == 0 && App().DialerThread(); ++i) {
      App().HangUp();
      PumpFor(100ms);
    }
    m_ras.reset();
    testsupport::LinkEngineParts::TrayIcons() = nullptr;
    testsupport::LinkEngineParts::IcsCandidates().clear();
    testsupport::LinkEngineParts::Mib2() = nullptr;
    CAboutDlg::SetUrlOpener(nullptr);
    tz::SetMessageBoxHandler(nullptr);
    // TearDown also runs when SetUp stopped at a failed load, and the handle is then null.
    if (m_fake) dlclose(m_fake);
  }
  // Whether the engine was asked to quit: a pending quit ends Run at once, otherwise a
  // quit of the test's own ends it later. Either way nothing is left pending.
  bool QuitWasAsked() {
    QTimer later;
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, [] { App().PostQuitToEngineThread(); });
    // The test's own quit comes after 1500 ms and the limit below is 1000 ms, which leaves half a
    // second between the two answers. A "no" therefore always costs the full second and a half.
    later.start(1500);
    const auto start = std::chrono::steady_clock::now();
    App().Run();
    const bool early = std::chrono::steady_clock::now() - start < 1000ms;
    // When Run() ended early, the timer's quit must not be posted into a later loop.
    later.stop();
    return early;
  }
  // Quits asked more than once leave more than one quit waiting: each goes.
  void DrainQuits() {
    // Each round takes one waiting quit, and the first round that finds none ends the loop, so
    // even an empty queue costs one full wait.
    for (int i = 0; i < 5 && QuitWasAsked(); ++i) {
    }
  }
  // Opens the sheet and runs `body` on it.
  bool WithSheet(const std::function<void(CPropertiesDlg&)>& body) {
    return WithModal([] { Sink().OnCommand(CEngineSinkWnd::kCommandProperties); },
                     [&](QWidget* modal) {
                       auto* sheet = dynamic_cast<CPropertiesDlg*>(modal);
                       // Leaves only this lambda when it fails; WithModal() then closes whatever
                       // window came up instead.
                       ASSERT_NE(sheet, nullptr);
                       body(*sheet);
                     });
  }
  // A refusal: one box over the sheet (not over the whole program), and the field it is
  // about has the sheet's focus, an edit's text selected to be typed over.
  static void ExpectRefusedAt(const BoxCall& box, const QWidget& sheet, QWidget* field) {
    // The flag would make the box modal over the whole system rather than over the sheet.
    EXPECT_EQ(box.type & tz::kMbSystemModal, 0u) << box.text;
    // Asks the sheet for its focus child, which Qt remembers even while the window is not the
    // active one.
    EXPECT_EQ(sheet.focusWidget(), field) << box.text;
    if (auto* edit = qobject_cast<QLineEdit*>(field)) {
      EXPECT_EQ(edit->selectedText(), edit->text());
    }
  }
  bool StatusIs(int32_t status) {
    // The status follows the link through events, so it is waited for, and the whole value has to
    // match.
    return PumpUntil([&] { return App().GetStatusFlags() == status; }, 10s);
  }

  dialer_test::FakeTick m_tick;
  Mib2Fixture m_mib;
  std::unique_ptr<dialer_test::ScriptDirs> m_dirs;
  std::shared_ptr<tz::ScriptedRas> m_ras;
  std::unique_ptr<Monitor> m_monitor;
  unsigned m_port = 0;
  void* m_fake = nullptr;
  void (*m_fakeReset)() = nullptr;
  int (*m_fakeCalls)() = nullptr;
  std::vector<BoxCall> m_boxes;
  std::vector<std::string> m_opened;
};

TEST_F(WindowsTest, TheAboutBoxShowsTheProductAndOpensItsLinksThroughTheDesktop) {
  Start("[entry ISP]\nuser = jo\n");
  ASSERT_TRUE(WithModal([] { Sink().OnCommand(CEngineSinkWnd::kCommandAbout); },
                        [&](QWidget* about) {
                          EXPECT_EQ(about->objectName(), QStringLiteral("100"));
                          Render(about, "about");
                          EXPECT_EQ(Find<QLabel>(about, 1074)->text(), QStringLiteral("Linkwatch Engine"));
                          EXPECT_TRUE(
                              Find<QLabel>(about, 1075)->text().startsWith(QStringLiteral("Version 2.")));
                          EXPECT_TRUE(Find<CDibStatic>(about, 1361)->Dib().IsLoaded());
                          EXPECT_TRUE(Find<CDibStatic>(about, 1077)->Dib().IsLoaded());
                          // These three controls exist in the dialog but must stay hidden.
                          for (int hidden : {1309, 1310, 1055})
                            EXPECT_TRUE(Find(about, hidden)->isHidden()) << hidden;
                          // Two text links and then the two pictures. The order matters for the
                          // comparison below: web, mail, and the web address again for each
                          // picture.
                          for (int link : {1091, 1176, 1361, 1077})
                            QTest::mouseClick(Find(about, link), Qt::LeftButton, {}, QPoint(2, 2));
                          static_cast<QDialog*>(about)->accept();
                        }));
  EXPECT_EQ(m_opened, (std::vector<std::string>{CAboutDlg::kWebAddress, CAboutDlg::kMailAddress,
                                                CAboutDlg::kWebAddress, CAboutDlg::kWebAddress}));
}

TEST_F(WindowsTest, TheCloseWarningAsksAndItsBoxTakesEffectEvenOnNo) {
  Start("[entry ISP]\nuser = jo\n");
  // The warning is on when nothing has been stored.
  ASSERT_EQ(SetupNumber("WarnBeforeClosing"), 1u);
  ASSERT_TRUE(WithModal([] { Sink().OnCommand(CEngineSinkWnd::kCommandShutDown); },
                        [&](QWidget* warning) {
                          EXPECT_EQ(warning->objectName(), QStringLiteral("142"));
                          EXPECT_EQ(warning->windowTitle(), QStringLiteral("Warning"));
                          EXPECT_FALSE(Find<QCheckBox>(warning, CCloseWarningDlg::kDontWarnId)->isChecked());
                          Render(warning, "close-warning");
                          QTest::mouseClick(Find(warning, CCloseWarningDlg::kNoId), Qt::LeftButton);
                        }));
  EXPECT_FALSE(QuitWasAsked());
  ASSERT_TRUE(WithModal([] { Sink().OnCommand(CEngineSinkWnd::kCommandShutDown); },
                        [&](QWidget* warning) {
                          QTest::mouseClick(Find(warning, CCloseWarningDlg::kDontWarnId), Qt::LeftButton);
                          // The box is stored by its own click, before any button is pressed,
                          // which is why answering No does not take it back.
                          EXPECT_EQ(SetupNumber("WarnBeforeClosing"), 0u);
                          QTest::mouseClick(Find(warning, CCloseWarningDlg::kNoId), Qt::LeftButton);
                        }));
  EXPECT_EQ(SetupNumber("WarnBeforeClosing"), 0u);
  EXPECT_FALSE(QuitWasAsked());
  // Turns the warning on again; otherwise Shut Down would not ask and WithModal() would wait in
  // vain for a window.
  App().Settings().SetSetupSetting("WarnBeforeClosing 11");
  ASSERT_TRUE(WithModal(
      [] { Sink().OnCommand(CEngineSinkWnd::kCommandShutDown); },
      [&](QWidget* warning) { QTest::mouseClick(Find(warning, CCloseWarningDlg::kYesId), Qt::LeftButton); }));
  EXPECT_TRUE(QuitWasAsked());

  // The stop request and the host's shut-down never ask.
  App().PostShutDown();
  bool shown = false;
  // No window is expected, so this lets events run for the full half second before it is taken as
  // settled.
  PumpUntil([&] { return (shown = QApplication::activeModalWidget() != nullptr); }, 500ms);
  EXPECT_FALSE(shown);
  EXPECT_TRUE(QuitWasAsked());
  // The requests above may have left further quits waiting, which would make the next
  // QuitWasAsked() true for the wrong reason.
  DrainQuits();
  {
    // A mutex of this name asks the engine to stop, and the engine looks for it on its tick. The
    // braces release it before the checks, so that later ticks do not ask again.
    const tz::NamedMutex stop = tz::NamedMutex::Create("KillLNM");
    ASSERT_TRUE(tz::NamedMutex::Exists("KillLNM"));
    Sink().OnTick();
  }
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(QuitWasAsked());
  DrainQuits();
}

// Shut Down returns with the warning up while the engine goes on serving, and a second
// Shut Down meanwhile asks nothing more; only the click decides, once it comes.
TEST_F(WindowsTest, ShutDownReturnsWithTheWarningUpAndTheClickDecides) {
  Start("[entry ISP]\nuser = jo\n");
  // No comes first because the engine has to go on running for the second round.
  const std::pair<int, bool> answers[] = {{CCloseWarningDlg::kNoId, false}, {CCloseWarningDlg::kYesId, true}};
  for (const auto& [button, quits] : answers) {
    SCOPED_TRACE(button);
    Sink().OnCommand(CEngineSinkWnd::kCommandShutDown);
    // The guarded pointer becomes null when the dialog is deleted, so the later checks can tell
    // without touching freed memory.
    QPointer<CCloseWarningDlg> warning = dynamic_cast<CCloseWarningDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(warning, nullptr) << "the command returned without its warning up";
    EXPECT_TRUE(Sink().IsCloseWarningShowing());
    Sink().OnCommand(CEngineSinkWnd::kCommandShutDown);
    EXPECT_EQ(Shown<CCloseWarningDlg>(), 1);
    // The answer must arrive while the warning is up, which shows that the modal window does not
    // hold up the engine's sockets.
    m_monitor->SendText("34 1Port");
    EXPECT_TRUE(m_monitor->Has("6 1 + Port " + std::to_string(m_port)));
    // This runs the engine's loop for a second and a half and ends it with the test's own quit.
    // The warning must outlive that, as the next checks show; only a shut-down request may take it
    // away.
    EXPECT_FALSE(QuitWasAsked()) << "the engine was asked to quit before the answer";
    ASSERT_FALSE(warning.isNull());
    EXPECT_TRUE(warning->isVisible());
    QTest::mouseClick(Find(warning, button), Qt::LeftButton);
    EXPECT_FALSE(Sink().IsCloseWarningShowing());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(QuitWasAsked(), quits);
  }
  // Answering with either button leaves the setting alone; only the box changes it.
  EXPECT_EQ(SetupNumber("WarnBeforeClosing"), 1u);
  DrainQuits();
}

// A stop that asks nobody (the host's, for a signal) while the warning is up: the warning
// goes as No, its box's choice kept, and the engine quits and shuts down once.
TEST_F(WindowsTest, AStopWhileTheWarningIsUpAnswersItNoAndQuits) {
  Start("[entry ISP]\nuser = jo\n");
  Sink().OnCommand(CEngineSinkWnd::kCommandShutDown);
  QPointer<CCloseWarningDlg> warning = dynamic_cast<CCloseWarningDlg*>(QApplication::activeModalWidget());
  ASSERT_NE(warning, nullptr);
  QTest::mouseClick(Find(warning, CCloseWarningDlg::kDontWarnId), Qt::LeftButton);
  ASSERT_EQ(SetupNumber("WarnBeforeClosing"), 0u);
  App().PostShutDown();
  // The window may be hidden for a while before it is deleted, so either state counts as gone.
  EXPECT_TRUE(PumpUntil([&warning] { return warning.isNull() || !warning->isVisible(); }));
  EXPECT_FALSE(Sink().IsCloseWarningShowing());
  EXPECT_EQ(SetupNumber("WarnBeforeClosing"), 0u);
  EXPECT_TRUE(QuitWasAsked());
  DrainQuits();
  m_monitor.reset();
  EXPECT_EQ(App().ShutDown(), 1);
  // The second call gives 0: the engine was already down and is not shut down twice.
  EXPECT_EQ(App().ShutDown(), 0);
  // Lets a deletion put off to the event loop take place before the pointer is checked.
  PumpFor(200ms);
  EXPECT_TRUE(warning.isNull());
}

// The sheet opens and the command returns; while it is up a second request and a double
// click leave it the one sheet. Closed, it may open again; the host's shut-down with it
// still up (a quit ended the loop before the sheet's close came) closes it as Cancel,
// keeping its place, and frees it with the engine.
TEST_F(WindowsTest, TheSheetOpensOnceAtATimeAndGoesWithTheEngine) {
  Start("[entry ISP]\nuser = jo\n");
  ASSERT_NE(FakeTray::last, nullptr);
  Sink().OnCommand(CEngineSinkWnd::kCommandProperties);
  QPointer<CPropertiesDlg> sheet = dynamic_cast<CPropertiesDlg*>(QApplication::activeModalWidget());
  ASSERT_NE(sheet, nullptr) << "the command returned without the sheet up";
  EXPECT_TRUE(Sink().IsSheetOpen());
  Sink().OnCommand(CEngineSinkWnd::kCommandProperties);
  FakeTray::last->Press(ITrayIcon::Click::kDoubleLeft);
  // Time for a second sheet to appear, had either request opened one.
  PumpFor(200ms);
  EXPECT_EQ(Shown<CPropertiesDlg>(), 1);
  EXPECT_EQ(QApplication::activeModalWidget(), sheet.data());
  sheet->reject();
  EXPECT_FALSE(Sink().IsSheetOpen());
  EXPECT_TRUE(PumpUntil([&sheet] { return sheet.isNull(); })) << "a closed sheet was kept";

  FakeTray::last->Press(ITrayIcon::Click::kDoubleLeft);
  ASSERT_TRUE(PumpUntil([] { return Sink().IsSheetOpen(); }));
  sheet = dynamic_cast<CPropertiesDlg*>(QApplication::activeModalWidget());
  ASSERT_NE(sheet, nullptr);
  // Moves it to a known place, so the position stored by the shut-down can be told from a default
  // one.
  sheet->move(60, 70);
  m_monitor.reset();
  // Called with the sheet still open: the engine has to close and delete it within this call, as
  // no events run before the next check.
  ASSERT_EQ(App().ShutDown(), 1);
  EXPECT_TRUE(sheet.isNull()) << "the sheet outlived the engine";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(StoredSheetPlace(), QPoint(60, 70));
}

// One link state and the menu it must give. The script describes the dial-up entries and how a
// dial goes, `status` is the exact value awaited, and `linkItems` tells whether Connect and
// Disconnect are in the menu at all.
struct MenuCase {
  const char* script;
  bool route;
  bool dial;
  int32_t status;
  bool linkItems;
  bool connectEnabled;
  bool disconnectEnabled;
};

TEST_F(WindowsTest, ThePopupMenuFollowsTheLinkState) {
  // No link gives 2, a default route over the network card 1, an entry already up 17, and a dial
  // under way 8. The dial marked "hold" stays unfinished, so 8 lasts until the test hangs up.
  const MenuCase cases[] = {
      {"[entry ISP]\nuser = jo\n", false, false, 2, true, true, false},
      {"[entry ISP]\nuser = jo\n", true, false, 1, false, false, false},
      {"[entry ISP]\nuser = jo\nup = 1\n", false, false, 17, true, false, true},
      {"[entry ISP]\nuser = jo\ndial = 0 1 17 hold\n", false, true, 8, true, false, true},
      {"", false, false, 2, true, false, false},  // no dial-up service: no dialer
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.status);
    SCOPED_TRACE(c.script);
    SetRoute(c.route);
    Start(c.script);
    if (c.dial) {
      // The entry's name has to be stored and then loaded before Dial(), since the engine dials
      // from its loaded settings.
      tz::Registry::SetString(tz::RegRoot::kUsers, kDialKey, "Name", "ISP");
      App().LoadDialSettings();
      App().Dial();
    }
    ASSERT_TRUE(StatusIs(c.status));
    ASSERT_NE(FakeTray::last, nullptr);
    FakeTray::last->Press(ITrayIcon::Click::kContext);
    // The menu need not be up when the click returns, so events run until it is.
    ASSERT_TRUE(PumpUntil([] { return Sink().PopupMenu() != nullptr && Sink().PopupMenu()->isVisible(); }));
    QMenu* menu = Sink().PopupMenu();
    if (c.status == 8) {
      Render(menu, "menu");
    }
    std::vector<std::string> texts;
    for (QAction* action : menu->actions()) {
      texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
      // The "&" of the keyboard shortcut is part of the text. On the network card's menu neither
      // entry exists, so these two checks do not apply there.
      if (action->text() == QStringLiteral("&Connect")) {
        EXPECT_EQ(action->isEnabled(), c.connectEnabled);
      }
      if (action->text() == QStringLiteral("&Disconnect")) {
        EXPECT_EQ(action->isEnabled(), c.disconnectEnabled);
      }
    }
    const std::vector<std::string> full = {
        "&Properties...", "&About...", "-", "&Connect", "&Disconnect", "-", "&Shut Down LNM Engine"};
    const std::vector<std::string> lan = {"&Properties...", "&About...", "-", "&Shut Down LNM Engine"};
    EXPECT_EQ(texts, c.linkItems ? full : lan);
    ASSERT_NE(menu->defaultAction(), nullptr);
    // The default entry is the one a double click on the icon carries out.
    EXPECT_EQ(menu->defaultAction()->data().toInt(), CEngineSinkWnd::kCommandProperties);
    menu->hide();
    if (c.dial) {
      App().HangUp();
      // The dialer has to be idle first, as the shut-down below must succeed at the first attempt.
      ASSERT_TRUE(PumpUntil([] { return !App().DialerThread()->IsBusy(); }));
    }
    // Each round ends with the engine down, so the next Start() begins from its own script and
    // route.
    m_monitor.reset();
    ASSERT_EQ(App().ShutDown(), 1);
  }
}

TEST_F(WindowsTest, OneSheetAtATimeOnItsLastPageAtItsLastPlaceAndNoMenuMeanwhile) {
  Start("[entry ISP]\nuser = jo\n");
  ASSERT_NE(FakeTray::last, nullptr);
  ASSERT_TRUE(WithModal([] { FakeTray::last->Press(ITrayIcon::Click::kDoubleLeft); },
                        [&](QWidget* modal) {
                          auto* sheet = dynamic_cast<CPropertiesDlg*>(modal);
                          ASSERT_NE(sheet, nullptr);
                          EXPECT_EQ(sheet->windowTitle(), QStringLiteral("LNM Engine Properties"));
                          // A second request and a menu request do nothing while it is open.
                          Sink().OnCommand(CEngineSinkWnd::kCommandProperties);
                          // With the sheet open the request for a menu must not even create one.
                          Sink().OnNotify(CEngineSinkWnd::kMouseContext, QPoint(5, 5));
                          EXPECT_EQ(Sink().PopupMenu(), nullptr);
                          int sheets = 0;
                          for (QWidget* top : QApplication::topLevelWidgets())
                            sheets += dynamic_cast<CPropertiesDlg*>(top) != nullptr && top->isVisible();
                          EXPECT_EQ(sheets, 1);
                          // A monitor is served while the sheet is open.
                          m_monitor->SendText("34 1Port");
                          EXPECT_TRUE(m_monitor->Has("6 1 + Port " + std::to_string(m_port)));
                          sheet->move(40, 50);
                          // Page 2 is neither the first nor the last page, so finding it again
                          // cannot be a default.
                          sheet->Tabs()->setCurrentIndex(2);
                          sheet->reject();
                        }));
  // Page and place are kept although the sheet was closed with Cancel.
  EXPECT_EQ(CPropertiesDlg::RememberedPage(), 2);
  EXPECT_EQ(StoredSheetPlace(), QPoint(40, 50));
  EXPECT_TRUE(WithSheet([&](CPropertiesDlg& sheet) {
    EXPECT_EQ(sheet.Tabs()->currentIndex(), 2);
    EXPECT_EQ(sheet.pos(), QPoint(40, 50));
    // The remembered page belongs to the class and outlives the engine, so it is put back to the
    // first page for the tests that follow.
    sheet.Tabs()->setCurrentIndex(0);
    sheet.reject();
  }));
  // A place on no screen is not used.
  tz::Registry::SetDword(tz::RegRoot::kCurrentUser, kPositionKey, "Left", 900000);
  EXPECT_TRUE(WithSheet([&](CPropertiesDlg& sheet) {
    // The stored 900000 lies far off any screen; where the sheet opens instead is left open.
    EXPECT_LT(sheet.pos().x(), 100000);
    sheet.reject();
  }));
}

TEST_F(WindowsTest, TheGeneralPageStoresThroughTheSettersAndRefusesABadPort) {
  Start("[entry ISP]\nuser = jo\n");
  // Drops the messages received so far, so the one awaited below must come from Apply.
  m_monitor->Clear();
  EXPECT_TRUE(WithSheet([&](CPropertiesDlg& sheet) {
    QWidget* page = sheet.Page(0);
    Render(&sheet, "sheet-general");
    auto* remote = Find<QCheckBox>(page, CGeneralOptions::kAllowRemoteDisconnect);
    ASSERT_TRUE(remote->isChecked());
    remote->setChecked(false);
    QTest::mouseClick(Find(&sheet, CPropertiesDlg::kApplyId), Qt::LeftButton);
    EXPECT_EQ(SetupNumber("AllowRemoteDisconnect"), 0u);
    // Applying the change also tells the connected monitor about it.
    EXPECT_TRUE(m_monitor->Has("2015 1 + 0"));

    auto* port = Find<QLineEdit>(page, CGeneralOptions::kPort);
    port->setText(QStringLiteral("70000"));
    // A valid change made together with the bad port. Apply must store neither, so the setting is
    // still 0 below.
    Find<QCheckBox>(page, CGeneralOptions::kAllowLanTest)->setChecked(true);
    QTest::mouseClick(Find(&sheet, CPropertiesDlg::kApplyId), Qt::LeftButton);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Please enter an integer between 1 and 65535.");
    ExpectRefusedAt(m_boxes[0], sheet, port);
    EXPECT_EQ(SetupNumber("Port"), m_port);
    EXPECT_EQ(SetupNumber("AllowLanTest"), 0u);
    // OK refuses the same way and the sheet stays.
    QTest::mouseClick(Find(&sheet, CPropertiesDlg::kOkId), Qt::LeftButton);
    ASSERT_EQ(m_boxes.size(), 2u);
    ExpectRefusedAt(m_boxes[1], sheet, port);
    EXPECT_TRUE(sheet.isVisible());

    // The port has to be valid again, or OK would go on refusing.
    port->setText(QString::number(m_port));
    auto* address = Find<QComboBox>(page, CGeneralOptions::kAddress);
    EXPECT_EQ(address->currentText(), QStringLiteral("127.0.0.1"));
    // The first entry stands for every address and is stored as an empty text.
    address->setCurrentIndex(0);
    EXPECT_EQ(address->currentText(), QStringLiteral("Any IP Address"));
    QTest::mouseClick(Find(&sheet, CPropertiesDlg::kOkId), Qt::LeftButton);
  }));
  // Starts with a letter, so an empty result must really have been read from the registry.
  std::string ip = "x";
  EXPECT_TRUE(tz::Registry::GetString(tz::RegRoot::kUsers, kSetupKey, "IpAddr", &ip));
  EXPECT_EQ(ip, "");
  EXPECT_EQ(SetupNumber("AllowLanTest"), 1u);
  // The listening socket moves to the new address while events run, so the change is waited for;
  // afterwards it must be listening again.
  ASSERT_TRUE(PumpUntil([] { return App().MainSocket() && App().MainSocket()->Address().empty(); }));
  EXPECT_TRUE(App().MainSocket()->IsListening());
}

TEST_F(WindowsTest, TheStateIconAndButtonsFollowTheStatus) {
  struct Case {
    const char* script;
    bool route;
    int32_t status;
    int icon;
    bool connect;
    bool disconnect;
  };
  // Connect is offered only without a link, Disconnect only with the dialled one, and on the
  // network card's route neither. The last two share icon 108.
  const Case cases[] = {{"[entry ISP]\nuser = jo\n", false, 2, 109, true, false},
                        {"[entry ISP]\nuser = jo\nup = 1\n", false, 17, 108, false, true},
                        {"[entry ISP]\nuser = jo\n", true, 1, 108, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    SetRoute(c.route);
    Start(c.script);
    ASSERT_TRUE(StatusIs(c.status));
    // Brings the engine's view of the link up to date before the sheet is opened on it.
    App().Poll();
    EXPECT_TRUE(WithSheet([&](CPropertiesDlg& sheet) {
      auto* page = static_cast<CGeneralOptions*>(sheet.Page(0));
      sheet.Tabs()->setCurrentIndex(0);
      page->OnTick();
      EXPECT_EQ(page->ShownIconId(), c.icon);
      // isHidden() tells what was set on the button itself, whether or not the page around it is
      // showing.
      EXPECT_EQ(!Find(page, CGeneralOptions::kConnect)->isHidden(), c.connect);
      EXPECT_EQ(!Find(page, CGeneralOptions::kDisconnect)->isHidden(), c.disconnect);
      sheet.reject();
    }));
    m_monitor.reset();
    ASSERT_EQ(App().ShutDown(), 1);
  }
  SetRoute(false);
  Start("[entry ISP]\nuser = jo\ndial = 0 1 17 hold\n");
  tz::Registry::SetString(tz::RegRoot::kUsers, kDialKey, "Name", "ISP");
  App().LoadDialSettings();
  App().Dial();
  ASSERT_TRUE(StatusIs(8));
  EXPECT_TRUE(WithSheet([&](CPropertiesDlg& sheet) {
    auto* page = static_cast<CGeneralOptions*>(sheet.Page(0));
    std::vector<int> shown;
    // The first kDialingFrames' worth of these ticks is compared below, so the animation may have
    // at most twenty frames.
    for (int i = 0; i < 20; ++i) {
      page->OnTick();
      shown.push_back(page->ShownIconId());
    }
    // Twenty ticks step once through the animation, wherever it stood.
    const std::vector<int> frames(std::begin(CGeneralOptions::kDialingFrames),
                                  std::end(CGeneralOptions::kDialingFrames));
    bool rotation = false;
    // Tries each frame as the starting point and wraps round at the end: with frames a, b, c the
    // ticks b, c, a match from start 1.
    for (size_t start = 0; start < frames.size() && !rotation; ++start) {
      bool same = true;
      for (size_t i = 0; i < frames.size(); ++i) same &= shown[i] == frames[(start + i) % frames.size()];
      rotation = same;
    }
    EXPECT_TRUE(rotation);
    sheet.reject();
  }));
  App().HangUp();
  ASSERT_TRUE(PumpUntil([] { return !App().DialerThread()->IsBusy(); }));
}

TEST_F(WindowsTest, TheIpRangesPageAddsAndRemovesAtOnceWithoutAnnouncing) {
  Start("[entry ISP]\nuser = jo\n");
  m_monitor->Clear();
  EXPECT_TRUE(WithSheet([&](CPropertiesDlg& sheet) {
    sheet.Tabs()->setCurrentIndex(2);
    QWidget* page = sheet.Page(2);
    Render(&sheet, "sheet-ip-ranges");
    auto* list = Find<QTreeWidget>(page, CIpRangesPropPage::kList);
    const int before = list->topLevelItemCount();
    // Two columns under their headings, each address in its own.
    EXPECT_EQ(list->columnCount(), 2);
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Lower Address"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Upper Address"));
    EXPECT_GE(list->columnWidth(0), list->fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255")));
    // The engine starts with four ranges of its own, and the later counts build on that.
    EXPECT_EQ(before, 4);
    auto* add = Find<QPushButton>(page, CIpRangesPropPage::kAdd);
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(page, CIpRangesPropPage::kRemove)->isEnabled());
    Find<QLineEdit>(page, CIpRangesPropPage::kLower)->setText(QStringLiteral("192.168.0.0"));
    // Only three of the four parts. Add is enabled as soon as both fields hold text, and the
    // address is judged at the click.
    Find<QLineEdit>(page, CIpRangesPropPage::kUpper)->setText(QStringLiteral("192.168.0"));
    ASSERT_TRUE(add->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text,
              "Invalid IP address.  Please enter an\nIP address in the form of 198.168.0.1.");
    EXPECT_EQ(m_boxes[0].type & tz::kMbIconExclamation, unsigned(tz::kMbIconExclamation));
    // The lower address is fine, so the focus must go to the upper one.
    ExpectRefusedAt(m_boxes[0], sheet, Find(page, CIpRangesPropPage::kUpper));
    EXPECT_EQ(list->topLevelItemCount(), before);
    EXPECT_EQ(App().IpRanges()->GetCount(), 4u);

    Find<QLineEdit>(page, CIpRangesPropPage::kUpper)->setText(QStringLiteral("192.168.0.9"));
    // Puts the focus on the button first, so that finding it in the lower field afterwards is the
    // page's doing.
    add->setFocus();
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(list->topLevelItemCount(), before + 1);
    // The new range is appended: with four rows before, it is row 4.
    EXPECT_EQ(list->topLevelItem(before)->text(0), QStringLiteral("192.168.0.0"));
    EXPECT_EQ(list->topLevelItem(before)->text(1), QStringLiteral("192.168.0.9"));
    EXPECT_TRUE(Find<QLineEdit>(page, CIpRangesPropPage::kLower)->text().isEmpty());
    // The next range is typed where this one was, and Enter still adds.
    EXPECT_EQ(sheet.focusWidget(), Find(page, CIpRangesPropPage::kLower));
    EXPECT_TRUE(add->isDefault());
    // Saved at once: the file holds it while the sheet is still open.
    {
      CRecordHandles handles;
      // Reads the file into a second list with handles of its own, so the count comes from the
      // disk and not from the engine's memory.
      CIpRangeList saved(App().GetRangeFilePath(), handles);
      EXPECT_EQ(saved.GetCount(), 5u);
    }
    const auto currentRow = [list] { return list->indexOfTopLevelItem(list->currentItem()); };
    // After a removal the selection stays on the same row, now holding the next range. When the
    // last row goes, the new last one is selected. Five ranges minus these two leave the three
    // counted below.
    list->setCurrentItem(list->topLevelItem(1));
    QTest::mouseClick(Find(page, CIpRangesPropPage::kRemove), Qt::LeftButton);
    EXPECT_EQ(list->topLevelItemCount(), before);
    EXPECT_EQ(currentRow(), 1);
    list->setCurrentItem(list->topLevelItem(list->topLevelItemCount() - 1));
    QTest::mouseClick(Find(page, CIpRangesPropPage::kRemove), Qt::LeftButton);
    EXPECT_EQ(currentRow(), list->topLevelItemCount() - 1);
    EXPECT_EQ(App().IpRanges()->GetCount(), 3u);
    sheet.reject();
  }));
  // Time for an announcement to arrive before its absence is checked.
  PumpFor(300ms);
  EXPECT_TRUE(m_monitor->Codes("39").empty());
  EXPECT_TRUE(m_monitor->Codes("41").empty());
}

TEST_F(WindowsTest, TheDialPageCopiesAnEntrysParametersAndRefusesAShortIdleTime) {
  Start(
      "[entry First]\nuser = ann\npassword = pw1\ndomain = D1\n[entry Second]\nuser = bob\npassword = "
      "pw2\ndomain = D2\n");
  EXPECT_TRUE(WithSheet([&](CPropertiesDlg& sheet) {
    sheet.Tabs()->setCurrentIndex(3);
    QWidget* page = sheet.Page(3);
    Render(&sheet, "sheet-dial");
    auto* entry = Find<QComboBox>(page, CDodOptions::kEntry);
    EXPECT_EQ(entry->currentText(), QStringLiteral("First"));
    EXPECT_EQ(Find<QLineEdit>(page, CDodOptions::kPassword)->echoMode(), QLineEdit::Password);
    entry->setCurrentIndex(1);
    // Qt emits this signal only for a choice made by the user, not for setCurrentIndex(), so the
    // test has to emit it itself.
    emit entry->activated(1);
    EXPECT_EQ(Find<QLineEdit>(page, CDodOptions::kUserName)->text(), QStringLiteral("bob"));
    EXPECT_EQ(Find<QLineEdit>(page, CDodOptions::kDomain)->text(), QStringLiteral("D2"));
    EXPECT_EQ(Find<QLineEdit>(page, CDodOptions::kPassword)->text(), QStringLiteral("pw2"));
    // Below the least allowed 60 seconds, so the chosen entry must not be taken over either: the
    // engine still holds "First".
    Find<QLineEdit>(page, CDodOptions::kIdleSeconds)->setText(QStringLiteral("30"));
    QTest::mouseClick(Find(&sheet, CPropertiesDlg::kApplyId), Qt::LeftButton);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Please enter an integer between 60 and 3600.");
    ExpectRefusedAt(m_boxes[0], sheet, Find(page, CDodOptions::kIdleSeconds));
    EXPECT_EQ(App().DialValues().name, "First");
    Find<QLineEdit>(page, CDodOptions::kIdleSeconds)->setText(QStringLiteral("600"));
    QTest::mouseClick(Find(&sheet, CPropertiesDlg::kOkId), Qt::LeftButton);
  }));
  EXPECT_EQ(App().DialValues().name, "Second");
  EXPECT_EQ(App().DialValues().userId, "bob");
  EXPECT_EQ(App().DialValues().password, "pw2");
  EXPECT_EQ(App().DialValues().idleDisconnect, 600);

  m_monitor.reset();
  ASSERT_EQ(App().ShutDown(), 1);
  // An empty script stands for a computer without a dial-up service, where the page has nothing to
  // set and its fields are disabled.
  Start("");
  EXPECT_TRUE(WithSheet([&](CPropertiesDlg& sheet) {
    QWidget* page = sheet.Page(3);
    for (int id : {CDodOptions::kEntry, CDodOptions::kUserName, CDodOptions::kPassword, CDodOptions::kDomain,
                   CDodOptions::kCallbackNumber, CDodOptions::kAutoDial, CDodOptions::kIdleSeconds})
      EXPECT_FALSE(Find(page, id)->isEnabled()) << id;
    sheet.reject();
  }));
}

TEST_F(WindowsTest, TheIcsPageKeepsTheTwoChoicesApartAndAppliesAChoiceAtOnce) {
  Start("[entry ISP]\nuser = jo\n");
  // Stored after the start, so the page has to read them when the sheet opens.
  tz::Registry::SetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, "ExternalAdapter", "eth0");
  tz::Registry::SetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, "InternalAdapter", "eth1");
  EXPECT_TRUE(WithSheet([&](CPropertiesDlg& sheet) {
    sheet.Tabs()->setCurrentIndex(1);
    QWidget* page = sheet.Page(1);
    Render(&sheet, "sheet-ics");
    auto* internet = Find<QComboBox>(page, CICSConfiguration::kInternet);
    auto* home = Find<QComboBox>(page, CICSConfiguration::kHome);
    const auto items = [](QComboBox* combo) {
      std::vector<std::string> texts;
      for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
      return texts;
    };
    // Each list leaves out the adapter chosen in the other: eth1 is missing here because the home
    // network has it.
    EXPECT_EQ(items(internet), (std::vector<std::string>{"eth0", "ppp0"}));
    EXPECT_EQ(internet->currentText(), QStringLiteral("eth0"));
    EXPECT_EQ(items(home), (std::vector<std::string>{"eth1"}));
    const int before = m_fakeCalls();
    internet->setCurrentIndex(1);
    emit internet->activated(1);
    // The choice reaches the sharing library at once, without Apply.
    EXPECT_GT(m_fakeCalls(), before);
    std::string stored;
    tz::Registry::GetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, "ExternalAdapter", &stored);
    EXPECT_EQ(stored, "ppp0");
    EXPECT_EQ(internet->currentText(), QStringLiteral("ppp0"));
    // With the Internet moved to ppp0, eth0 is free and appears in the home list.
    EXPECT_EQ(items(home), (std::vector<std::string>{"eth0", "eth1"}));
    sheet.reject();
  }));
}

// Nothing stored: the lists still offer two different adapters, and the first choice
// stores both as they are shown.
TEST_F(WindowsTest, TheIcsPageOffersTwoDifferentAdaptersAndStoresWhatItShows) {
  Start("[entry ISP]\nuser = jo\n");
  EXPECT_TRUE(WithSheet([&](CPropertiesDlg& sheet) {
    sheet.Tabs()->setCurrentIndex(1);
    QWidget* page = sheet.Page(1);
    auto* internet = Find<QComboBox>(page, CICSConfiguration::kInternet);
    auto* home = Find<QComboBox>(page, CICSConfiguration::kHome);
    // The first adapter goes to the Internet, and the home list, which leaves it out, begins with
    // eth1.
    EXPECT_EQ(internet->currentText(), QStringLiteral("eth0"));
    EXPECT_EQ(home->currentText(), QStringLiteral("eth1"));
    for (int i = 0; i < internet->count(); ++i) EXPECT_NE(internet->itemText(i), home->currentText()) << i;
    for (int i = 0; i < home->count(); ++i) EXPECT_NE(home->itemText(i), internet->currentText()) << i;
    // The first pick, in the home list.
    emit home->activated(home->currentIndex());
    std::string external;
    std::string internal;
    tz::Registry::GetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, "ExternalAdapter", &external);
    tz::Registry::GetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, "InternalAdapter", &internal);
    // Only the home list was used, yet the Internet adapter is stored too.
    EXPECT_EQ(external, "eth0");
    EXPECT_EQ(internal, "eth1");
    EXPECT_EQ(internet->currentText(), QStringLiteral("eth0"));
    EXPECT_EQ(home->currentText(), QStringLiteral("eth1"));
    Render(&sheet, "sheet-ics-first-choice");
    sheet.reject();
  }));
}

// Both stored adapters the same: the page shows them as they are, with nothing to apply, and
// neither a choice nor OK stores the same adapter twice; the taskbar icon box is kept as
// stored but not offered.
TEST_F(WindowsTest, TheIcsPageShowsTheSameStoredAdapterTwiceAndRefusesIt) {
  const auto sharing = [](const char* name) {
    std::string value = "<none>";
    tz::Registry::GetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, name, &value);
    return value;
  };
  // As the system's plug-in answers: the engine keeps the two switches itself.
  const auto setResults = reinterpret_cast<void (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>(
      dlsym(m_fake, "FakeIcsSetResults"));
  ASSERT_NE(setResults, nullptr);
  // Set after the fixture's reset and before the start, so the engine gets these answers from its
  // first call on.
  setResults(CIcsApi::kEngineSwitches, CIcsApi::kEngineSwitches, 0, 0, 0);
  Start("[entry ISP]\nuser = jo\n");
  tz::Registry::SetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, "ExternalAdapter", "eth0");
  tz::Registry::SetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, "InternalAdapter", "eth0");
  tz::Registry::SetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, "Enabled", "0");
  tz::Registry::SetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, "ShowTrayIcon", "0");
  const std::string sameTwice =
      "The connection to the Internet and the home network need two different adapters.  Please "
      "choose another adapter for one of them.";
  EXPECT_TRUE(WithSheet([&](CPropertiesDlg& sheet) {
    sheet.Tabs()->setCurrentIndex(1);
    QWidget* page = sheet.Page(1);
    auto* internet = Find<QComboBox>(page, CICSConfiguration::kInternet);
    auto* home = Find<QComboBox>(page, CICSConfiguration::kHome);
    auto* enable = Find<QCheckBox>(page, CICSConfiguration::kEnable);
    auto* showIcon = Find<QCheckBox>(page, CICSConfiguration::kShowIcon);
    auto* apply = Find<QPushButton>(&sheet, CPropertiesDlg::kApplyId);
    EXPECT_EQ(internet->currentText(), QStringLiteral("eth0"));
    EXPECT_EQ(home->currentText(), QStringLiteral("eth0"));
    // Opening the page on such settings does not count as a change.
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_FALSE(showIcon->isEnabled());
    EXPECT_FALSE(showIcon->isChecked());
    EXPECT_FALSE(showIcon->toolTip().isEmpty());
    Render(&sheet, "sheet-ics-same-adapter");

    // Taking the same one again in a list stores nothing.
    emit home->activated(home->currentIndex());
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, sameTwice);
    ExpectRefusedAt(m_boxes[0], sheet, home);
    EXPECT_EQ(sharing("ExternalAdapter"), "eth0");
    EXPECT_EQ(home->currentText(), QStringLiteral("eth0"));

    // Sharing on, then OK: refused with the box, the sheet stays on the page.
    QTest::mouseClick(enable, Qt::LeftButton, {}, QPoint(8, enable->height() / 2));
    ASSERT_TRUE(enable->isChecked());
    EXPECT_TRUE(apply->isEnabled());
    // Leaves the page, so that the refusal of OK has to bring it back to the front.
    sheet.Tabs()->setCurrentIndex(0);
    QTest::mouseClick(Find(&sheet, CPropertiesDlg::kOkId), Qt::LeftButton);
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[1].text, sameTwice);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.Tabs()->currentIndex(), 1);
    // The refusal is complete: sharing stays off as well, not only the adapters.
    EXPECT_EQ(sharing("Enabled"), "0");
    EXPECT_EQ(sharing("ExternalAdapter"), "eth0");
    EXPECT_EQ(sharing("InternalAdapter"), "eth0");

    // Another adapter for the Internet, then OK stores what shows.
    const int ppp0 = internet->findText(QStringLiteral("ppp0"));
    ASSERT_GE(ppp0, 0);
    internet->setCurrentIndex(ppp0);
    emit internet->activated(ppp0);
    QTest::mouseClick(Find(&sheet, CPropertiesDlg::kOkId), Qt::LeftButton);
    // No further box, so this OK was accepted.
    EXPECT_EQ(m_boxes.size(), 2u);
  }));
  EXPECT_EQ(sharing("ExternalAdapter"), "ppp0");
  EXPECT_EQ(sharing("InternalAdapter"), "eth0");
  EXPECT_EQ(sharing("Enabled"), "1");
  // The box could not be used, so OK has to write back the value it found.
  EXPECT_EQ(sharing("ShowTrayIcon"), "0");
}

// Sharing stored as on that could not be switched on as the engine started: the page shows
// it off and says why; switched on from the page it is refused with one box over the sheet
// while the rights are missing, and runs once the plug-in can switch it.
TEST_F(WindowsTest, TheIcsPageShowsWhetherThisComputerSharesAndWhyNot) {
  constexpr uint32_t kAccessDenied = 0x80070005;
  const auto setResults = reinterpret_cast<void (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>(
      dlsym(m_fake, "FakeIcsSetResults"));
  ASSERT_NE(setResults, nullptr);
  // The third result makes switching fail. When it is set to 0 further down with the others
  // unchanged, nothing but the ability to switch is different.
  setResults(CIcsApi::kEngineSwitches, CIcsApi::kEngineSwitches, kAccessDenied, 0, 0);
  // Written before the engine starts, because the failure has to happen at the start, without the
  // page taking part.
  Start("[entry ISP]\nuser = jo\n", [] {
    tz::Registry::SetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, "Enabled", "1");
    tz::Registry::SetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, "ExternalAdapter", "eth0");
    tz::Registry::SetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, "InternalAdapter", "eth1");
  });
  const std::string why =
      "Internet Connection Sharing is set to be on, but this computer does not share its connection: "
      "changing the network configuration needs the administrator's rights. Start the LNM Engine as root.";
  EXPECT_TRUE(WithSheet([&](CPropertiesDlg& sheet) {
    sheet.Tabs()->setCurrentIndex(1);
    QWidget* page = sheet.Page(1);
    auto* enable = Find<QCheckBox>(page, CICSConfiguration::kEnable);
    auto* notShared = Find<QLabel>(page, CICSConfiguration::kNotShared);
    EXPECT_FALSE(enable->isChecked()) << "the page showed sharing on while nothing is shared";
    EXPECT_FALSE(notShared->isHidden());
    EXPECT_EQ(notShared->text().toStdString(), why);
    Render(&sheet, "sheet-ics-not-shared");
    // Clicks near the left edge, where the box is drawn; the middle of a wide check box can lie
    // beyond its text, where Qt does not react.
    QTest::mouseClick(enable, Qt::LeftButton, {}, QPoint(8, enable->height() / 2));
    QTest::mouseClick(Find(&sheet, CPropertiesDlg::kOkId), Qt::LeftButton);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, why);
    ExpectRefusedAt(m_boxes[0], sheet, enable);
    EXPECT_TRUE(sheet.isVisible());
    // The refused box falls back to off, which is why it has to be clicked again for the second
    // attempt.
    EXPECT_FALSE(enable->isChecked());
    setResults(CIcsApi::kEngineSwitches, CIcsApi::kEngineSwitches, 0, 0, 0);
    QTest::mouseClick(enable, Qt::LeftButton, {}, QPoint(8, enable->height() / 2));
    QTest::mouseClick(Find(&sheet, CPropertiesDlg::kOkId), Qt::LeftButton);
    EXPECT_EQ(m_boxes.size(), 1u);
  }));
  // A successful switch also clears the reason kept from the failed start.
  EXPECT_TRUE(App().IcsFailureText().empty());
  EXPECT_TRUE(WithSheet([&](CPropertiesDlg& sheet) {
    QWidget* page = sheet.Page(1);
    EXPECT_TRUE(Find<QCheckBox>(page, CICSConfiguration::kEnable)->isChecked());
    EXPECT_TRUE(Find<QLabel>(page, CICSConfiguration::kNotShared)->isHidden());
    sheet.reject();
  }));
}

// A dial's error as long as a damaged phone book makes it keeps to its own lines, cut with its
// whole in the tip, and the sheet and the boxes above stay as they are without it; once the
// link is up the error is gone.
TEST_F(WindowsTest, TheGeneralPageKeepsADialsErrorToItsLinesAndOnlyWhileTheLinkIsDown) {
  struct Case {
    const char* script;
    int32_t status;
    bool showsError;
  };
  const Case cases[] = {{"[entry ISP]\nuser = jo\n", 2, true},
                        {"[entry ISP]\nuser = jo\nup = 1\n", 17, false}};
  // The 400 letters hold no blank at which the text could be wrapped, so a label that made room
  // for it would widen the sheet.
  const std::string error =
      "the dial-up service cannot start: line 3: unknown name '" + std::string(400, 'w') + "'";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Start(c.script);
    ASSERT_TRUE(StatusIs(c.status));
    App().Poll();
    // The sheet as it opens without an error, and where its boxes stand.
    QSize plain;
    std::vector<QPoint> places;
    const auto boxPlaces = [](CPropertiesDlg& sheet) {
      std::vector<QPoint> at;
      // Positions are taken relative to the sheet, so they can be compared between two sheets
      // opened at different places.
      for (QCheckBox* box : sheet.Page(0)->findChildren<QCheckBox*>())
        at.push_back(box->mapTo(&sheet, QPoint()));
      return at;
    };
    // An empty error first gives the size and places that the second opening is measured against.
    Sink().SetLastErrorText(std::string());
    EXPECT_TRUE(WithSheet([&](CPropertiesDlg& sheet) {
      sheet.Tabs()->setCurrentIndex(0);
      static_cast<CGeneralOptions*>(sheet.Page(0))->OnTick();
      plain = sheet.size();
      places = boxPlaces(sheet);
      sheet.reject();
    }));
    Sink().SetLastErrorText(error);
    EXPECT_TRUE(WithSheet([&](CPropertiesDlg& sheet) {
      auto* page = static_cast<CGeneralOptions*>(sheet.Page(0));
      // The tick fills the page from the engine's state, the error text included.
      page->OnTick();
      auto* label = Find<QLabel>(page, CGeneralOptions::kErrorText);
      EXPECT_EQ(sheet.size(), plain) << "the error's length changed the sheet";
      EXPECT_EQ(boxPlaces(sheet), places);
      if (c.showsError) {
        EXPECT_TRUE(label->text().startsWith(QStringLiteral("the dial-up service cannot start:")));
        // 0x2026 is the single ellipsis character that marks the cut; the whole text is in the
        // tool tip.
        EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
        EXPECT_EQ(label->toolTip().toStdString(), error);
        Render(&sheet, "sheet-general-dial-error");
      } else {
        EXPECT_TRUE(label->text().isEmpty()) << "the connected page showed an old dial's error";
      }
      sheet.reject();
    }));
    m_monitor.reset();
    ASSERT_EQ(App().ShutDown(), 1);
  }
}

}  // namespace
