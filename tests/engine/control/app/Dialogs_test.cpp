// The tray's two real questions, driven as a user would: the browser warning with its
// "Don't warn me again" box, and the login prompt.
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "engine/control/windows/BrowserWarningDlg.h"
#include "engine/control/windows/PasswordPromptDlg.h"
#include "engine/seams/EngineStrings.h"
#include "platform/core/StringTable.h"
#include "tests/engine/control/app/EngineAppFixture.h"
#include "tests/support/LayoutCheck.h"

namespace {

// The dialog as the user meets it, in the build tree's render folder, and the layout check
// that every picture passes.
void Picture(QWidget& dialog) {
  // The file name comes from the title: "Browser Warning" is saved as engine-browser-warning.png.
  // Dialogs that share a title share the file, so the last picture taken stays.
  QString name = dialog.windowTitle().toLower();
  for (QChar& c : name) {
    if (!c.isLetterOrNumber()) c = QLatin1Char('-');
  }
  QDir().mkpath(QStringLiteral(TZ_RENDER_DIR));
  EXPECT_TRUE(dialog.grab().save(QStringLiteral(TZ_RENDER_DIR "/engine-%1.png").arg(name)));
  EXPECT_TRUE(tz::test::LayoutIsClean(&dialog)) << name.toStdString();
  EXPECT_TRUE(tz::test::TabOrderIsClean(&dialog)) << name.toStdString();
}

// Waits for the modal dialog of type `Dialog` and hands it to `act`. Any other modal
// dialog, or a dialog still open after `act`, is answered with Cancel so a test can never
// leave a dialog open; a dialog that never comes fails the test. Wait runs the events until
// then.
class ModalDriver {
 public:
  // Polls with a timer, so call it before the command that opens the dialog; it then works whether
  // that command returns at once or runs events itself. Use one driver for one dialog: a second
  // call would connect a second handler to the same timer, and m_ticks is not reset.
  template <typename Dialog>
  void Expect(std::function<void(Dialog&)> act) {
    m_timer.setInterval(20);
    QObject::connect(&m_timer, &QTimer::timeout, [this, act] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) {
        // At 20 ms a tick, 500 empty ticks are about 10 seconds. That is below the 15 seconds in
        // Wait, so a missing dialog is reported here before Wait gives up.
        if (++m_ticks > 500) {
          m_timer.stop();
          ADD_FAILURE() << "the dialog never came up";
        }
        return;
      }
      // Stopped before `act` runs, because clicks in `act` may process events, and another tick
      // would then start `act` again on the same dialog.
      m_timer.stop();
      auto* dialog = dynamic_cast<Dialog*>(modal);
      if (!dialog) {
        ADD_FAILURE() << "another dialog came up: " << modal->windowTitle().toStdString();
        if (auto* other = dynamic_cast<QDialog*>(modal)) other->reject();
        return;
      }
      // Counted before `act`, so Seen tells that the dialog came up even when a check inside `act`
      // fails.
      ++m_seen;
      Picture(*dialog);
      act(*dialog);
      // The dialog is read again after `act`, so `act` may close it but must not delete it.
      if (dialog->isVisible()) {
        ADD_FAILURE() << "the dialog was still open";
        // The qualified call goes past any reject of the dialog's own class, so an override there
        // cannot keep the dialog open.
        dialog->QDialog::reject();
      }
    });
    m_timer.start();
  }
  // The timer stops before `act` has answered the dialog, so a stopped timer alone is not the end;
  // the modal dialog must be gone too. Running out of time is not reported here, which is why
  // tests check Seen afterwards.
  void Wait() {
    testsupport::PumpUntil(
        [this] { return !m_timer.isActive() && QApplication::activeModalWidget() == nullptr; },
        std::chrono::seconds(15));
  }
  int Seen() const { return m_seen; }

 private:
  QTimer m_timer;
  int m_ticks = 0;
  int m_seen = 0;
};

// The match is exact and includes the mnemonic mark, so "&No" finds the button and "No" does not.
// Returns null when no button has the text.
QPushButton* ButtonNamed(QWidget& dialog, const QString& text) {
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

struct MessageBoxCall {
  std::string text;
  unsigned type;
};

// Message boxes are recorded in m_boxes and answered with OK at once, so a refusal never waits for
// a click and tests can count the boxes and read their texts.
class DialogsTest : public EngineAppTest {
 protected:
  void SetUp() override {
    EngineAppTest::SetUp();
    tz::SetMessageBoxHandler([this](const std::string& text, const std::string&, unsigned type) {
      m_boxes.push_back({text, type});
      return static_cast<int>(tz::kIdOk);
    });
  }
  std::vector<MessageBoxCall> m_boxes;
};

// One way to end the warning. WarnOnExit starts at 1 and each box click flips it, so one click
// expects 0 and two clicks expect 1 again, whichever button follows.
struct WarningCase {
  const char* name;
  int boxClicks;
  const char* button;
  uint32_t warnOnExitAfter;
  bool quits;
};

class BrowserWarningTest : public DialogsTest, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(BrowserWarningTest, DontWarnIsStoredWhateverButtonEndsIt) {
  const WarningCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "WarnOnExit", 1));
  // With the password question off and WarnOnExit on, the command below meets the browser warning
  // and not the login prompt.
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "AskPasswordAtShutDown", 0));
  ASSERT_NO_FATAL_FAILURE(StartEngine());

  ModalDriver driver;
  driver.Expect<CBrowserWarningDlg>([&c](CBrowserWarningDlg& dialog) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Browser Warning");
    EXPECT_FALSE(dialog.DontWarnBox()->isChecked()) << "the box starts as the opposite of WarnOnExit";
    EXPECT_EQ(dialog.DontWarnBox()->text().toStdString(), "&Don't warn me again");
    for (int i = 0; i < c.boxClicks; ++i) QTest::mouseClick(dialog.DontWarnBox(), Qt::LeftButton);
    QPushButton* button = ButtonNamed(dialog, QString::fromUtf8(c.button));
    // A failed ASSERT leaves only this lambda; the driver then finds the dialog still open,
    // reports it and closes it.
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  });
  Window().ExecuteCommand(1037);
  driver.Wait();
  EXPECT_EQ(driver.Seen(), 1);
  // The choice must reach both the stored value and the running engine's settings; either one
  // alone could be stale.
  EXPECT_EQ(GetDword(kSetupSection, "WarnOnExit"), c.warnOnExitAfter);
  EXPECT_EQ(App().Settings().Get(EngineDword::kWarnOnExit), static_cast<int32_t>(c.warnOnExitAfter));
  EXPECT_EQ(Window().IsQuitPosted(), c.quits);
  // Yes only posts the quit. The engine is still running here, and RunBounded lets the loop take
  // the quit where one was posted.
  EXPECT_FALSE(Inspect(App()).IsStopped());
  if (c.quits) RunBounded();
}

INSTANTIATE_TEST_SUITE_P(Cases, BrowserWarningTest,
                         ::testing::Values(WarningCase{"CheckedThenNo", 1, "&No", 0, false},
                                           WarningCase{"CheckedTwiceThenYes", 2, "&Yes", 1, true},
                                           WarningCase{"UntouchedYes", 0, "&Yes", 1, true},
                                           WarningCase{"UntouchedNo", 0, "&No", 1, false}),
                         [](const ::testing::TestParamInfo<WarningCase>& info) {
                           // The name becomes part of the test's name, where googletest takes only
                           // letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Shut Down returns with the warning up and the engine running (its window still takes
// what other threads post); only the click decides, once it comes: No leaves the engine as
// it was, Yes ends the loop.
TEST_F(DialogsTest, ShutDownReturnsWithTheWarningUpAndOnlyTheClickDecides) {
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "WarnOnExit", 1));
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "AskPasswordAtShutDown", 0));
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  // No comes first because it leaves the engine running for the second round; the quit that Yes
  // posts stays until RunBounded at the end.
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    Window().ExecuteCommand(1037);
    // A QPointer turns null when the dialog is deleted, which the end of the round relies on to
    // see that the answered warning is not kept.
    QPointer<CBrowserWarningDlg> warning =
        dynamic_cast<CBrowserWarningDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(warning, nullptr) << "the command returned without its warning up";
    // Each round posts a different text, so the status left by the first round cannot satisfy the
    // wait in the second.
    const std::string status =
        tz::LoadString(yes ? engine_strings::kMenuShutDown : engine_strings::kMenuFiltering);
    Window().PostStatus(yes ? engine_strings::kMenuShutDown : engine_strings::kMenuFiltering);
    ASSERT_TRUE(PumpUntil([&status] { return Window().StatusText() == status; })) << "the engine stood still";
    EXPECT_FALSE(Window().IsQuitPosted());
    EXPECT_FALSE(Inspect(App()).IsStopped());
    // The wait above ran events, which could have deleted the dialog, so it is checked again
    // before it is used.
    ASSERT_FALSE(warning.isNull());
    QTest::mouseClick(ButtonNamed(*warning, yes ? QStringLiteral("&Yes") : QStringLiteral("&No")),
                      Qt::LeftButton);
    EXPECT_EQ(Window().IsQuitPosted(), yes);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(PumpUntil([&warning] { return warning.isNull(); })) << "the answered warning was kept";
  }
  EXPECT_TRUE(m_boxes.empty());
  RunBounded();  // the posted quit ends the loop
}

// The box shows the opposite of the warning flag: false starts it checked. One click gives exactly
// one callback, with true, so setting the box up reports nothing and the change is reported
// without any button ending the dialog.
TEST(BrowserWarningDlg, BoxStartsCheckedWhenNoWarningIsStored) {
  std::vector<bool> stored;
  CBrowserWarningDlg dialog(false, [&stored](bool warn) { stored.push_back(warn); });
  EXPECT_TRUE(dialog.DontWarnBox()->isChecked());
  dialog.DontWarnBox()->click();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0]) << "unchecking \"Don't warn me again\" turns the warning on";
}

// setText replaces what an earlier attempt left, so this can be called repeatedly on one open
// dialog. A failed ASSERT returns only from here, not from the calling test.
void EnterLogin(CPasswordPromptDlg& dialog, const QString& userId, const QString& password) {
  dialog.UserIdEdit()->setText(userId);
  dialog.PasswordEdit()->setText(password);
  auto* buttons = dialog.findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

class PasswordPromptTest : public DialogsTest {
 protected:
  // Turns the exit warning off and the password question on, so shutting down leads to the login
  // prompt. Callers wrap this in ASSERT_NO_FATAL_FAILURE, since a failure in here would not stop
  // them.
  void StartWithLogin() {
    ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "WarnOnExit", 0));
    ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "AskPasswordAtShutDown", 1));
    ASSERT_NO_FATAL_FAILURE(SetDword(kSievemarkSection, "EnableSievemark", 1));
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    ASSERT_NO_FATAL_FAILURE(SetLogin("admin", "Secret"));
  }
};

TEST_F(PasswordPromptTest, WrongLoginIsRefusedAndTheDialogStaysThenTheRightOneShutsDown) {
  ASSERT_NO_FATAL_FAILURE(StartWithLogin());
  ModalDriver driver;
  driver.Expect<CPasswordPromptDlg>([this](CPasswordPromptDlg& dialog) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), "User ID and Password");
    EXPECT_TRUE(dialog.UserIdEdit()->text().isEmpty());
    EXPECT_TRUE(dialog.PasswordEdit()->text().isEmpty());
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);

    // Case counts, in the password and in the user ID.
    const std::pair<const char*, const char*> wrong[] = {{"admin", "secret"}, {"Admin", "Secret"}, {"", ""}};
    for (const auto& [user, password] : wrong) {
      EnterLogin(dialog, QString::fromUtf8(user), QString::fromUtf8(password));
      EXPECT_TRUE(dialog.isVisible()) << user << "/" << password << " was accepted";
    }
    // One box for each refused attempt, three in all, the empty login included.
    ASSERT_EQ(m_boxes.size(), std::size(wrong));
    EXPECT_EQ(
        m_boxes[0].text,
        "Invalid login.  Either your User ID or Password\nor both are incorrect.\n\nPlease re-enter your "
        "User ID and Password.");
    // The mask keeps the icon bits of the type, so the check does not depend on which buttons the
    // box has.
    EXPECT_EQ(m_boxes[0].type & 0xF0u, static_cast<unsigned>(tz::kMbIconExclamation));
    EXPECT_FALSE(Window().IsQuitPosted());

    EnterLogin(dialog, QStringLiteral("admin"), QStringLiteral("Secret"));
    EXPECT_FALSE(dialog.isVisible());
  });
  Window().ExecuteCommand(1037);
  driver.Wait();
  EXPECT_EQ(driver.Seen(), 1);
  EXPECT_TRUE(Window().IsQuitPosted());
  RunBounded();
}

// Cancelling is neither a refused login nor a shutdown: no message box appears and no quit is
// posted.
TEST_F(PasswordPromptTest, CancelDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartWithLogin());
  ModalDriver driver;
  driver.Expect<CPasswordPromptDlg>([](CPasswordPromptDlg& dialog) {
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
  });
  Window().ExecuteCommand(1037);
  driver.Wait();
  EXPECT_EQ(driver.Seen(), 1);
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_FALSE(Window().IsQuitPosted());
}

// A wrong password gives one refusal and leaves the prompt open; the right one then lets the
// command go through, and the stored EnableSievemark drops from 1 to 0.
TEST_F(PasswordPromptTest, LoginGuardsSwitchingTheCategoryCheckOff) {
  ASSERT_NO_FATAL_FAILURE(StartWithLogin());
  ModalDriver driver;
  driver.Expect<CPasswordPromptDlg>([this](CPasswordPromptDlg& dialog) {
    EnterLogin(dialog, QStringLiteral("admin"), QStringLiteral("nope"));
    EXPECT_EQ(m_boxes.size(), 1u);
    EnterLogin(dialog, QStringLiteral("admin"), QStringLiteral("Secret"));
  });
  Window().ExecuteCommand(1043);
  driver.Wait();
  EXPECT_EQ(driver.Seen(), 1);
  EXPECT_EQ(GetDword(kSievemarkSection, "EnableSievemark"), 0u);
}

// For an engine started as a service, a wrong login still keeps the prompt open but brings up no
// message box.
TEST_F(PasswordPromptTest, ServiceEngineShowsNoRefusal) {
  ASSERT_NO_FATAL_FAILURE(StartWithLogin());
  App().StartedAsService();
  ModalDriver driver;
  driver.Expect<CPasswordPromptDlg>([this](CPasswordPromptDlg& dialog) {
    EnterLogin(dialog, QStringLiteral("admin"), QStringLiteral("nope"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(m_boxes.empty());
    // Closed by hand, as the refused prompt stays up and the driver would report it as still open.
    dialog.reject();
  });
  Window().ExecuteCommand(1037);
  driver.Wait();
  EXPECT_EQ(driver.Seen(), 1);
}

}  // namespace
