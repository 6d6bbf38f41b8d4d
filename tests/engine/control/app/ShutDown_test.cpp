// Shut-down: the host's ShutDown and PostShutDown, the tray's Shut Down command with its
// questions, and the stop request of the stop tools.
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/dialer/RasDialerThread.h"
#include "engine/control/dialer/DialOnDemand.h"
#include "engine/control/windows/BrowserWarningDlg.h"
#include "engine/control/windows/PasswordPromptDlg.h"
#include "platform/named/NamedMutex.h"
#include "platform/ras/RasService.h"
#include "tests/engine/control/app/EngineAppFixture.h"

namespace {

using namespace std::chrono_literals;

class ShutDownTest : public EngineAppTest {
 protected:
  // A running engine whose category check is on and needs the login "admin"/"secret", with
  // the warning before a shut-down and the login asked at it as given.
  void StartGuarded(uint32_t warnOnExit, uint32_t askPassword) {
    ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "WarnOnExit", warnOnExit));
    ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "AskPasswordAtShutDown", askPassword));
    ASSERT_NO_FATAL_FAILURE(SetDword(kSievemarkSection, "EnableSievemark", 1));
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    ASSERT_NO_FATAL_FAILURE(SetLogin("admin", "secret"));
  }
};

TEST_F(ShutDownTest, RefusedBeforeStartThenDoneOnce) {
  EXPECT_EQ(App().ShutDown(), 0) << "before the library was even loaded";
  ASSERT_TRUE(App().InitInstance());
  EXPECT_EQ(App().ShutDown(), 0) << "before Initialize";
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  EXPECT_TRUE(tz::NamedMutex::Exists(kEngineRunMutex));
  QPointer<CTzEngineWnd> window = Inspect(App()).MainWindow();
  EXPECT_EQ(App().Initialize(), 0);
  EXPECT_EQ(Inspect(App()).MainWindow(), window.data()) << "a second Initialize started the engine again";

  EXPECT_EQ(App().ShutDown(), 1);
  EXPECT_EQ(Inspect(App()).MainWindow(), nullptr);
  EXPECT_TRUE(window.isNull()) << "the main window was not freed";
  EXPECT_FALSE(tz::NamedMutex::Exists(kEngineRunMutex));
  EXPECT_EQ(App().ShutDown(), 0);
  EXPECT_EQ(App().Initialize(), 0);
  EXPECT_EQ(Inspect(App()).MainWindow(), nullptr) << "a shut-down engine started again";
}

// A dial in progress refuses the shut-down and leaves the engine as it was; the host asks
// again once the dial has ended, and then it shuts down.
TEST_F(ShutDownTest, RefusedWhileADialIsInProgressThenDoneOnceItEnds) {
  // A dial-up entry whose dial waits (for a call-back) until it is hung up.
  std::ofstream(tz::RasScriptPath()) << "[entry Office]\nuser = jo\npassword = secret\nstep = 1\n"
                                        "dial = 0 1 17 hold\n";
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, kCorvantileBaseKey + std::string(kDialSection),
                                      "Name", "Office"));
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, kCorvantileBaseKey + std::string(kDialSection),
                                      "UserID", "jo"));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  CRasDialerThread* dialer = App().DialOnDemand().GetDialerThread();
  ASSERT_NE(dialer, nullptr);
  EXPECT_EQ(dialer->RequestDial(false), 0);
  ASSERT_TRUE(PumpUntil([dialer] { return dialer->IsBusy(); }));
  QPointer<CTzEngineWnd> window = Inspect(App()).MainWindow();

  EXPECT_EQ(App().ShutDown(), 0);
  EXPECT_FALSE(App().IsShuttingDown());
  EXPECT_FALSE(Inspect(App()).IsStopped());
  EXPECT_EQ(Inspect(App()).MainWindow(), window.data());
  EXPECT_EQ(App().DialOnDemand().GetDialerThread(), dialer);
  EXPECT_TRUE(tz::NamedMutex::Exists(kEngineRunMutex));
  EXPECT_NE(m_tray.tip, kTipShuttingDown);
  EXPECT_TRUE(dialer->IsBusy()) << "the refused shut-down ended the dial";

  dialer->RequestHangUpCancelling();
  ASSERT_TRUE(PumpUntil([dialer] { return !dialer->IsBusy(); }));
  EXPECT_EQ(App().ShutDown(), 1);
  EXPECT_EQ(Inspect(App()).MainWindow(), nullptr);
  EXPECT_FALSE(tz::NamedMutex::Exists(kEngineRunMutex));
}

TEST_F(ShutDownTest, SecondEngineOnTheMachineIsRefusedAtLoad) {
  tz::NamedMutex other = tz::NamedMutex::Create(kEngineRunMutex);
  ASSERT_TRUE(other.Held());
  EXPECT_FALSE(App().InitInstance());
  other.Release();
  EXPECT_TRUE(App().InitInstance());
}

// The host's own status callback stands for anything that happens while Initialize runs.
std::atomic<int> g_stopAt{0};
std::atomic<int> g_shutDownResult{-1};

void ShutDownAtStatus(int32_t id, int32_t, const char*) {
  if (id == g_stopAt.load()) g_shutDownResult.store(TestEngine::App().ShutDown());
}

void PostShutDownAtStatus(int32_t id, int32_t, const char*) {
  if (id == g_stopAt.load()) TestEngine::App().PostShutDown();
}

struct StopPoint {
  int statusId;
  int32_t expected;  // what ShutDown answers at that point
};

class ShutDownDuringStartTest : public ShutDownTest, public ::testing::WithParamInterface<StopPoint> {
 protected:
  void TearDown() override {
    App().SetStatusCallback(nullptr);
    ShutDownTest::TearDown();
  }
};

// The worst case of an early stop: ShutDown arrives at a step of start-up. Until the
// window and the identity exist it is refused; after that it shuts down, and the rest of
// start-up must neither crash nor bring anything back.
TEST_P(ShutDownDuringStartTest, ShutDownAtAnyStepIsSafe) {
  g_stopAt = GetParam().statusId;
  g_shutDownResult = -1;
  ASSERT_TRUE(App().InitInstance());
  Inspect(App()).Tray().SetFactory(FakeTrayFactory());
  App().SetStatusCallback(&ShutDownAtStatus);
  EXPECT_EQ(App().Initialize(), 0);
  EXPECT_EQ(g_shutDownResult.load(), GetParam().expected);
  if (GetParam().expected == 1) {
    EXPECT_EQ(Inspect(App()).MainWindow(), nullptr);
    EXPECT_FALSE(m_tray.shown) << "the tray icon came back after the shut-down";
    EXPECT_EQ(m_tray.live, nullptr);
    EXPECT_FALSE(tz::NamedMutex::Exists(kEngineRunMutex));
    EXPECT_EQ(App().ShutDown(), 0);
  } else {
    // The refused request left nothing behind: the engine runs and says so.
    EXPECT_FALSE(App().IsShuttingDown());
    EXPECT_EQ(m_tray.tip, kTipNotListening);
    EXPECT_EQ(App().ShutDown(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, ShutDownDuringStartTest,
                         ::testing::Values(StopPoint{185, 0}, StopPoint{204, 0}, StopPoint{238, 1},
                                           StopPoint{192, 1}, StopPoint{197, 1}, StopPoint{137, 1},
                                           StopPoint{138, 1}),
                         [](const ::testing::TestParamInfo<StopPoint>& info) {
                           return "AtStatus" + std::to_string(info.param.statusId);
                         });

class PostShutDownDuringStartTest : public ShutDownTest, public ::testing::WithParamInterface<int> {
 protected:
  void TearDown() override {
    App().SetStatusCallback(nullptr);
    ShutDownTest::TearDown();
  }
};

// A signal during start-up: the host's PostShutDown comes before Run, which must then
// return at once, without a prompt.
TEST_P(PostShutDownDuringStartTest, RunReturnsAtOnce) {
  g_stopAt = GetParam();
  ASSERT_NO_FATAL_FAILURE(SetLogin("admin", "secret"));
  App().SetStatusCallback(&PostShutDownAtStatus);
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  Questions::ForbidOn(Window());
  RunBounded();
  EXPECT_EQ(App().ShutDown(), 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, PostShutDownDuringStartTest, ::testing::Values(185, 204, 192, 138),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "AtStatus" + std::to_string(info.param);
                         });

TEST_F(ShutDownTest, PostShutDownFromAnotherThreadEndsRunWithoutAsking) {
  ASSERT_NO_FATAL_FAILURE(StartGuarded(1, 1));
  Questions::ForbidOn(Window());

  std::atomic<int32_t> posted{0};
  std::thread host([&posted] {
    std::this_thread::sleep_for(200ms);
    posted = TestEngine::App().PostShutDown();
  });
  RunBounded();
  host.join();
  EXPECT_NE(posted.load(), 0);
  EXPECT_FALSE(Inspect(App()).IsStopped()) << "Run only ends the loop; the host shuts down";
  EXPECT_EQ(App().ShutDown(), 1);
}

TEST_F(ShutDownTest, StopRequestEndsRunWithinATickOrTwoWithoutAsking) {
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "WarnOnExit", 1));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSievemarkSection, "EnableSievemark", 1));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_NO_FATAL_FAILURE(SetLogin("admin", "secret"));
  Questions::ForbidOn(Window());

  tz::NamedMutex stop = tz::NamedMutex::Create(kEngineStopMutex);
  ASSERT_TRUE(stop.Held());
  RunBounded();
  EXPECT_TRUE(Window().IsQuitPosted());
  EXPECT_EQ(App().ShutDown(), 1);
}

TEST_F(ShutDownTest, StopRequestAfterTheLoopEndedShutsDownDirectly) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  Questions::ForbidOn(Window());
  // The first request ended the loop; the host has not come back yet, so the next one,
  // from the window's own timer, shuts the engine down itself.
  Window().ShutDownEngine(false);
  ASSERT_TRUE(Window().IsQuitPosted());
  tz::NamedMutex stop = tz::NamedMutex::Create(kEngineStopMutex);
  ASSERT_TRUE(stop.Held());
  EXPECT_TRUE(PumpUntil([] { return Inspect(App()).IsStopped(); }));
  EXPECT_EQ(Inspect(App()).MainWindow(), nullptr);
  EXPECT_FALSE(tz::NamedMutex::Exists(kEngineRunMutex));
  EXPECT_EQ(App().ShutDown(), 0);
}

TEST_F(ShutDownTest, StopRequestAfterTheLoopEndedClosesAnOpenPromptBeforeShuttingDown) {
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "WarnOnExit", 1));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "AskPasswordAtShutDown", 0));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  Window().ShutDownEngine(false);
  ASSERT_TRUE(Window().IsQuitPosted());
  tz::NamedMutex stop;
  bool prompted = false;
  QTimer::singleShot(0, [&] {
    // The warning opens and stays open until the stop request answers it.
    Window().ExecuteCommand(1037);
    prompted = true;
  });
  QTimer create;
  QObject::connect(&create, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget() && !stop.Held()) stop = tz::NamedMutex::Create(kEngineStopMutex);
  });
  create.start(20);
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [] {
    ADD_FAILURE() << "the prompt was still open";
    if (auto* dialog = dynamic_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  safety.start(10000);
  EXPECT_TRUE(PumpUntil([] { return Inspect(App()).IsStopped(); }, 15000));
  safety.stop();
  create.stop();
  EXPECT_TRUE(prompted);
  EXPECT_TRUE(stop.Held());
  EXPECT_EQ(Inspect(App()).MainWindow(), nullptr);
  if (QWidget* modal = QApplication::activeModalWidget()) {
    ADD_FAILURE() << "a prompt is still open";
    if (auto* dialog = dynamic_cast<QDialog*>(modal)) dialog->reject();
  }
}

// The loop has ended (the host is on its way) when the user gives the login: the shut-down
// that the answer asks for frees the window and the prompt, but only once the answer's
// handler has returned, and only once.
TEST_F(ShutDownTest, ALoginGivenAfterTheLoopEndedShutsDownOnceItsHandlerReturned) {
  ASSERT_NO_FATAL_FAILURE(StartGuarded(0, 1));
  Window().ShutDownEngine(false);
  ASSERT_TRUE(Window().IsQuitPosted());
  Window().ExecuteCommand(1037);
  QPointer<CPasswordPromptDlg> prompt = dynamic_cast<CPasswordPromptDlg*>(QApplication::activeModalWidget());
  ASSERT_NE(prompt, nullptr) << "the command returned without its prompt up";
  EXPECT_FALSE(Inspect(App()).IsStopped());
  prompt->UserIdEdit()->setText(QStringLiteral("admin"));
  prompt->PasswordEdit()->setText(QStringLiteral("secret"));
  QTest::mouseClick(prompt->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
  EXPECT_NE(Inspect(App()).MainWindow(), nullptr) << "the window went inside its prompt's answer";
  EXPECT_FALSE(Inspect(App()).IsStopped());
  EXPECT_TRUE(PumpUntil([] { return Inspect(App()).IsStopped(); }));
  EXPECT_EQ(Inspect(App()).MainWindow(), nullptr);
  EXPECT_TRUE(prompt.isNull());
  EXPECT_EQ(App().ShutDown(), 0) << "the engine shut down twice";
}

// Shut Down asks the login, whose answer opens the warning; a signal while the warning is up
// ends the loop once, with the warning answered No (its setting kept) and both prompts gone
// before the host's shut-down.
TEST_F(ShutDownTest, ASignalWhileTheWarningAfterTheLoginIsUpEndsTheLoopOnce) {
  ASSERT_NO_FATAL_FAILURE(StartGuarded(1, 1));
  Window().ExecuteCommand(1037);
  QPointer<CPasswordPromptDlg> login = dynamic_cast<CPasswordPromptDlg*>(QApplication::activeModalWidget());
  ASSERT_NE(login, nullptr) << "the command returned without its prompt up";
  login->UserIdEdit()->setText(QStringLiteral("admin"));
  login->PasswordEdit()->setText(QStringLiteral("secret"));
  QTest::mouseClick(login->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
  QPointer<CBrowserWarningDlg> warning = dynamic_cast<CBrowserWarningDlg*>(QApplication::activeModalWidget());
  ASSERT_NE(warning, nullptr) << "the login's answer did not go on to the warning";
  EXPECT_FALSE(Window().IsQuitPosted());

  std::thread host([] { TestEngine::App().PostShutDown(); });
  host.join();
  RunBounded();
  EXPECT_TRUE(login.isNull());
  EXPECT_TRUE(warning.isNull()) << "the warning outlived the loop";
  ASSERT_NE(Inspect(App()).MainWindow(), nullptr);
  EXPECT_TRUE(Window().IsQuitPosted());
  EXPECT_EQ(GetDword(kSetupSection, "WarnOnExit"), 1u);
  EXPECT_EQ(App().ShutDown(), 1);
  PumpUntil([] { return false; }, 200);  // whatever the signal left queued finds nothing
  EXPECT_EQ(App().ShutDown(), 0);
}

TEST_F(ShutDownTest, ShutDownChosenFromTheMenuAfterTheLoopEndedShutsDownSafely) {
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "WarnOnExit", 0));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "AskPasswordAtShutDown", 0));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  Window().ShutDownEngine(false);
  ASSERT_TRUE(Window().IsQuitPosted());
  CMenuItemList items;
  Window().BuildTrayMenu(items);
  Window().TrackTrayMenu(QPoint(10, 10), items);
  QPointer<QMenu> menu = Window().HeldMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(PumpUntil([&menu] { return menu->isVisible(); }));
  // The row's own menu goes with the window, but only once its handler has returned.
  QTest::keyClick(menu, Qt::Key_H);
  EXPECT_FALSE(menu.isNull()) << "the menu was freed inside its own row's handler";
  EXPECT_NE(Inspect(App()).MainWindow(), nullptr);
  EXPECT_TRUE(PumpUntil([] { return Inspect(App()).IsStopped(); }));
  EXPECT_EQ(Inspect(App()).MainWindow(), nullptr);
  EXPECT_TRUE(menu.isNull());
}

TEST_F(ShutDownTest, ShutDownEngineWithoutWarningNeverAsks) {
  ASSERT_NO_FATAL_FAILURE(StartGuarded(1, 1));
  Questions::ForbidOn(Window());
  Window().ShutDownEngine(false);
  EXPECT_TRUE(Window().IsQuitPosted());
  RunBounded();  // the posted quit ends the loop
  EXPECT_EQ(App().ShutDown(), 1);
}

struct CommandCase {
  const char* name;
  uint32_t warnOnExit;
  uint32_t askPassword;
  bool login;
  uint32_t sievemark;
  bool passwordAnswer;
  bool warningAnswer;
  int passwordAsked;
  int warningAsked;
  bool quits;
};

class ShutDownCommandTest : public ShutDownTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ShutDownCommandTest, QuestionsFollowTheSettings) {
  const CommandCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "WarnOnExit", c.warnOnExit));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "AskPasswordAtShutDown", c.askPassword));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSievemarkSection, "EnableSievemark", c.sievemark));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  if (c.login) {
    ASSERT_NO_FATAL_FAILURE(SetLogin("admin", "secret"));
  }
  Questions questions;
  questions.passwordAnswer = c.passwordAnswer;
  questions.warningAnswer = c.warningAnswer;
  questions.InstallOn(Window());

  Window().ExecuteCommand(1037);
  EXPECT_EQ(questions.passwordAsked, c.passwordAsked);
  EXPECT_EQ(questions.warningAsked, c.warningAsked);
  EXPECT_EQ(Window().IsQuitPosted(), c.quits);
  EXPECT_FALSE(Inspect(App()).IsStopped()) << "the command only ends the loop";
  if (c.quits) RunBounded();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShutDownCommandTest,
    ::testing::Values(CommandCase{"NoQuestions", 0, 0, true, 1, false, false, 0, 0, true},
                      CommandCase{"WarningNoKeepsRunning", 1, 0, false, 1, true, false, 0, 1, false},
                      CommandCase{"WarningYesQuits", 1, 0, false, 1, true, true, 0, 1, true},
                      CommandCase{"PasswordNotAskedWithoutSievemark", 1, 1, true, 0, false, true, 0, 1, true},
                      CommandCase{"PasswordNotAskedWithoutLogin", 1, 1, false, 1, false, true, 0, 1, true},
                      CommandCase{"PasswordNotAskedWhenNotConfigured", 0, 0, true, 1, false, true, 0, 0,
                                  true},
                      CommandCase{"PasswordRefusedAsksNoWarning", 1, 1, true, 1, false, true, 1, 0, false},
                      CommandCase{"PasswordThenWarning", 1, 1, true, 1, true, true, 1, 1, true},
                      CommandCase{"PasswordThenWarningNo", 1, 1, true, 1, true, false, 1, 1, false}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST_F(ShutDownTest, ClosingTheWindowLetsTheEngineForgetIt) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  QPointer<CTzEngineWnd> window = Inspect(App()).MainWindow();
  ASSERT_TRUE(m_tray.shown);
  window->close();
  EXPECT_EQ(Inspect(App()).MainWindow(), nullptr);
  EXPECT_FALSE(m_tray.shown);
  // Freed once its own handler has returned, not from inside it.
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(PumpUntil([&window] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window.isNull();
  }));
  EXPECT_EQ(App().ShutDown(), 1);
}

}  // namespace

namespace {

enum class StopBy { kHost, kStopRequest };
enum class Prompt { kWarning, kPassword };

struct OpenPromptCase {
  StopBy stopBy;
  Prompt prompt;
};

class StopWhilePromptOpenTest : public ShutDownTest, public ::testing::WithParamInterface<OpenPromptCase> {};

// The user left a prompt of the tray's Shut Down open; the host (a signal) or the stop tools
// must still end the engine without anybody answering, and the window must not go while
// the prompt is open on it.
TEST_P(StopWhilePromptOpenTest, StopAnswersThePromptWithNoAndEndsTheLoop) {
  const bool password = GetParam().prompt == Prompt::kPassword;
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "WarnOnExit", 1));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "AskPasswordAtShutDown", password ? 1 : 0));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSievemarkSection, "EnableSievemark", 1));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_NO_FATAL_FAILURE(SetLogin("admin", "secret"));

  tz::NamedMutex stop;
  std::thread host;
  QPointer<QDialog> prompt;
  bool rightKind = false;
  QElapsedTimer since;
  QTimer watch;
  watch.setInterval(20);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!prompt) {
      prompt = dynamic_cast<QDialog*>(QApplication::activeModalWidget());
      if (!prompt) return;
      rightKind = password ? dynamic_cast<CPasswordPromptDlg*>(prompt.data()) != nullptr
                           : dynamic_cast<CBrowserWarningDlg*>(prompt.data()) != nullptr;
      since.start();
      if (GetParam().stopBy == StopBy::kHost) {
        host = std::thread([] { TestEngine::App().PostShutDown(); });
      } else {
        stop = tz::NamedMutex::Create(kEngineStopMutex);
      }
      return;
    }
    // Nobody answers; after a while the test gives up on the engine and answers itself.
    if (since.elapsed() > 5000) {
      ADD_FAILURE() << "the prompt was still open";
      watch.stop();
      prompt->reject();
    }
  });
  watch.start();
  QTimer::singleShot(0, [] { Inspect(TestEngine::App()).MainWindow()->ExecuteCommand(1037); });
  RunBounded(15000);
  watch.stop();
  if (host.joinable()) host.join();

  EXPECT_TRUE(since.isValid()) << "the prompt never came up";
  EXPECT_TRUE(rightKind);
  EXPECT_TRUE(prompt.isNull()) << "the prompt outlived the loop";
  ASSERT_NE(Inspect(App()).MainWindow(), nullptr) << "the window went while its prompt was open";
  EXPECT_TRUE(Window().IsQuitPosted());
  EXPECT_EQ(GetDword(kSetupSection, "WarnOnExit"), 1u);
  EXPECT_EQ(App().ShutDown(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, StopWhilePromptOpenTest,
                         ::testing::Values(OpenPromptCase{StopBy::kHost, Prompt::kWarning},
                                           OpenPromptCase{StopBy::kStopRequest, Prompt::kWarning},
                                           OpenPromptCase{StopBy::kHost, Prompt::kPassword},
                                           OpenPromptCase{StopBy::kStopRequest, Prompt::kPassword}),
                         [](const ::testing::TestParamInfo<OpenPromptCase>& info) {
                           return std::string(info.param.stopBy == StopBy::kHost ? "Host" : "StopRequest") +
                                  (info.param.prompt == Prompt::kWarning ? "DuringWarning"
                                                                         : "DuringPassword");
                         });

}  // namespace
