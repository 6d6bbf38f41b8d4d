// The manager's windows in the test's process against the real engine host: start-up
// policies, the tree, the caption, the recent engines, a lost engine under an open dialog,
// and pictures of the windows.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "TzOrrery/dialogs/EngineLoginDlg.h"
#include "TzOrrery/frame/MainFrame.h"
#include "TzOrrery/frame/ManagerAboutDlg.h"
#include "TzOrrery/frame/OptionsDlg.h"
#include "TzOrrery/frame/TzOrreryApp.h"
#include "TzOrrery/frame/TzOrreryTreeView.h"
#include "TzOrrery/pages/TzOrreryView.h"
#include "TzOrrery/session/ServerMruList.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "common/records/VersionText.h"
#include "common/settings/SettingsStore.h"
#include "platform/named/WindowMarker.h"
#include "tests/TzOrrery/ShellTestSupport.h"
#include "tests/e2e/ManagerFixture.h"

namespace {

using namespace manager_e2e;

// Drives the manager through its application object, main frame and tree, with the engine host as
// a child process where a test needs one. Saved servers, logins and start options are written
// first, because Start runs InitInstance, which acts on them; WaitConnected then pumps events
// until the tree is filled. A modal dialog blocks the code that opened it, so a ModalDriver set up
// beforehand answers it from inside. Tests then compare the tree, the caption, the settings and
// the recorded boxes, which should all tell the same story about the session.
const std::string kLost = "Connection with Corvantile engine has been closed.";
const std::string kInvalidLogin = "Invalid login.  Please try again.";

// A port whose connects never complete: a listener whose queue is full and never accepted.
class SilentListener {
 public:
  // The address is bound with port 0, so the kernel picks a free port; getsockname writes it back
  // into the same structure, which the fillers then connect to.
  SilentListener() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(m_listen, 0);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Linux still queues one connection for a backlog of 0, so three fillers are enough to leave
    // no room. They are non-blocking because a connect that finds the queue full would otherwise
    // stall the constructor.
    for (int& filler : m_fillers) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    PumpFor(100ms);
  }
  ~SilentListener() {
    for (int filler : m_fillers) ::close(filler);
    ::close(m_listen);
  }
  unsigned Port() const { return m_port; }

 private:
  int m_listen = -1;
  int m_fillers[3] = {-1, -1, -1};
  unsigned m_port = 0;
};

class ManagerWindowsTest : public ManagerFixture {
 protected:
  ManagerWindowsTest() {
    // The replacement records the address and reports success, so no browser opens. It captures
    // this fixture, which is why the destructor has to take it out again.
    CTzShellSeams::SetOpenUrl([this](const std::string& url) {
      openedUrls.push_back(url);
      return true;
    });
  }
  // The manager ends first, while the replacement and openedUrls still exist. Clearing the seam
  // afterwards keeps it from holding a pointer to a destroyed fixture.
  ~ManagerWindowsTest() override {
    EndManager();
    CTzShellSeams::SetOpenUrl(nullptr);
  }

  // The engine with a login of its own when `loginUserId` is given.
  void StartEngine(const std::string& loginUserId = "", const std::string& loginPassword = "") {
    // The user ID alone decides: a password given without one is not stored. The settings are in
    // place before the host starts.
    if (!loginUserId.empty()) {
      const CSettingsStore engine(kCorvantileBaseKey);
      engine.SetSettingString("Login", "UserID", loginUserId);
      engine.SetSettingPassword("Login", "Password", engine.GetKeyText(kLoginKeyText), loginPassword);
    }
    ManagerFixture::StartEngine();
  }
  void SaveEngines(const std::vector<std::string>& names, const std::vector<unsigned>& ports,
                   const std::string& userId = "", const std::string& password = "") {
    SavedServers servers;
    for (size_t i = 0; i < names.size(); ++i) {
      servers.names.push_back(names[i]);
      servers.ports.push_back(static_cast<int32_t>(ports[i]));
      servers.userIds.push_back(userId);
      servers.passwords.push_back(password);
    }
    app->Settings().WriteServers(servers);
  }
  void Start() { ASSERT_TRUE(app->InitInstance("")); }
  std::string Caption() { return Frame().windowTitle().toStdString(); }
  // A connected tree can still be filling, so being connected is not enough: populating must have
  // ended and at least one item must be there.
  bool WaitConnected() {
    return PumpUntil(
        [&] { return Tree().IsConnected() && !Tree().IsPopulating() && Tree().topLevelItemCount() > 0; },
        30s);
  }

  std::vector<std::string> openedUrls;
};

TEST_F(ManagerWindowsTest, StartingConnectsFillsTheTreeAndReselectsTheLastPage) {
  StartEngine();
  SaveEngines({"127.0.0.1"}, {env.ConfigPort()});
  app->Settings().SetLastSelected(kNodeSiteList, orrery_strings::kCaptionApprovedSites);
  Start();
  ASSERT_TRUE(WaitConnected());

  CTzMachine* session = Tree().GetSession();
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(session->GetTopNodeCount(), 7u);
  ASSERT_EQ(Tree().topLevelItemCount(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Tree().topLevelItem(i)->text(0).toStdString(),
              session->GetTopNode(static_cast<size_t>(i))->GetCaption());
    // Captions could match by chance, so the item must also lead back to the very node object of
    // the session.
    EXPECT_EQ(Tree().NodeOf(Tree().topLevelItem(i)), session->GetTopNode(static_cast<size_t>(i)));
  }
  ASSERT_NE(Tree().GetSelectedNode(), nullptr);
  EXPECT_EQ(Tree().GetSelectedNode()->GetCaption(), "Approved Sites");
  EXPECT_EQ(Frame().GetPage()->GetNode(), Tree().GetSelectedNode());
  EXPECT_EQ(Caption(), "Corvantile - 127.0.0.1");
  ASSERT_NE(app->GetMruList(), nullptr);
  EXPECT_EQ(app->GetMruList()->GetAt(0), "127.0.0.1");
  // The settings count recent servers from 1 and the list in memory from 0, so both checks name
  // the same entry.
  EXPECT_EQ(app->Settings().GetMostRecentServer(1), "127.0.0.1");
  EXPECT_TRUE(Frame().GetCommand(CMainFrame::kCmdDisconnect)->isEnabled());

  // Connected: the About box names the engine's version, the update address its ad time.
  CManagerAboutDlg about(*app, &Frame());
  EXPECT_EQ(about.GetEngineVersionText(), "Engine Version: " + session->GetEngineVersion());
  EXPECT_EQ(session->GetEngineVersion(), GetVersionText());
  Frame().RunCommand(CMainFrame::kCmdCheckForUpdate);
  ASSERT_EQ(openedUrls.size(), 1u);
  EXPECT_EQ(openedUrls[0], "http://updates.example.invalid/updatecheck.cfm?version=" + GetVersionText() +
                               "&adsdate=" + std::to_string(session->GetAdDatabaseTime()));
  EXPECT_TRUE(boxes.boxes.empty());

  // A page that asks for the list-download task is replaced, but only from the event loop.
  QPointer<CTzOrreryView> page = Frame().GetPage();
  // The page itself is the sender, so it is still in use during this call and must not be deleted
  // by it. The QPointer turns null when the page is really destroyed.
  page->GetDocument().UpdateAllViews(page, kHintSelectListDownload);
  EXPECT_FALSE(page.isNull());
  ASSERT_NE(Tree().GetSelectedNode(), nullptr);
  EXPECT_EQ(Tree().GetSelectedNode()->GetType(), kNodeTzschedule);
  EXPECT_EQ(app->Settings().GetLastSelected(), kNodeTzschedule);
  // The test's own pumping is no event loop: it hands the deletions over as the main loop would.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(page.isNull());

  // Disconnect: the next tick empties the tree.
  Frame().RunCommand(CMainFrame::kCmdDisconnect);
  // The session is dropped by the tree's tick and not inside the command, hence the wait.
  EXPECT_TRUE(PumpUntil([&] { return Tree().GetSession() == nullptr; }, 2s));
  EXPECT_EQ(Tree().topLevelItemCount(), 0);
  EXPECT_EQ(Caption(), "Corvantile - Not Connected");
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ManagerWindowsTest, AUserIdWithoutARememberedPasswordAsksForItAtStart) {
  StartEngine("Admin", "s3cret");
  SaveEngines({"127.0.0.1"}, {env.ConfigPort()}, "Admin", "");
  int dialogs = 0;
  // The dialog runs its own event loop while Start or WaitConnected is under way, so the answer
  // has to be installed before either is called.
  ModalDriver driver([&](QWidget* modal) {
    if (auto* dialog = dynamic_cast<CEngineLoginDlg*>(modal)) {
      ++dialogs;
      EXPECT_EQ(dialog->UserIdEdit()->text(), "Admin");
      dialog->PasswordEdit()->setText("s3cret");
      dialog->accept();
    }
  });
  Start();
  ASSERT_TRUE(WaitConnected());
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(app->Settings().GetCurrentServerPassword(), "");  // not remembered
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ManagerWindowsTest, AWrongPasswordTellsTheUserAndAsksAgainWithinTwoTicks) {
  StartEngine("Admin", "s3cret");
  SaveEngines({"127.0.0.1"}, {env.ConfigPort()}, "Admin", "wrong");
  // A default time point stands for "not seen yet".
  std::chrono::steady_clock::time_point boxAt{};
  std::chrono::steady_clock::time_point dialogAt{};
  boxes.onBox = [&] { boxAt = std::chrono::steady_clock::now(); };
  ModalDriver driver([&](QWidget* modal) {
    if (auto* dialog = dynamic_cast<CEngineLoginDlg*>(modal)) {
      // Only the first dialog is timed; a later one must not overwrite the moment that is compared
      // with the box.
      if (dialogAt == std::chrono::steady_clock::time_point{}) dialogAt = std::chrono::steady_clock::now();
      // Rejecting the dialog ends the attempts, so the manager is left without a session.
      dialog->reject();
    }
  });
  Start();
  ASSERT_TRUE(PumpUntil([&] { return driver.count > 0; }, 30s));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, kInvalidLogin);
  // The bound is two ticks of the tree plus 150 ms of slack for a busy machine.
  EXPECT_LT(dialogAt - boxAt, std::chrono::milliseconds(2 * CTzOrreryTreeView::kTickMs + 150));
  PumpFor(300ms);
  EXPECT_EQ(Tree().GetSession(), nullptr);
  EXPECT_EQ(Caption(), "Corvantile - Not Connected");
}

// The connect dialog as its user meets it against an engine with a login: Enter is OK at
// once, the remember box follows the engine picked, and the user's tick outlives a refusal.
TEST_F(ManagerWindowsTest, TheConnectDialogLogsInOnEnterAndKeepsTheUsersTick) {
  StartEngine("Admin", "s3cret");
  SavedServers servers;
  servers.names = {"127.0.0.1", "localhost"};
  servers.ports = {static_cast<int32_t>(env.ConfigPort()), static_cast<int32_t>(env.ConfigPort())};
  servers.userIds = {"Admin", "Admin"};
  servers.passwords = {"s3cret", ""};
  app->Settings().WriteServers(servers);
  app->Settings().SetWhenStarting(1);
  int dialogs = 0;
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CEngineLoginDlg*>(modal);
    if (dialog == nullptr) return;
    // One counter runs through the whole test: dialogs 1 and 2 belong to the start, dialog 3 to
    // the Connect command further down.
    ++dialogs;
    if (dialogs == 1) {
      // "localhost", the newest, has no password: the user ticks the box and types a wrong one.
      EXPECT_FALSE(dialog->RememberBox()->isChecked());
      dialog->PasswordEdit()->setText("wrong");
      dialog->RememberBox()->setChecked(true);
      dialog->accept();
    } else if (dialogs == 2) {
      // After the refusal the wrong password is gone from the edit, but the tick the user set is
      // still there.
      EXPECT_TRUE(dialog->RememberBox()->isChecked());
      EXPECT_EQ(dialog->PasswordEdit()->text(), "");
      dialog->PasswordEdit()->setText("s3cret");
      dialog->accept();
    } else {
      // Picking the other saved engine shows its remembered password with the box ticked;
      // one Enter in the server box logs in.
      QTest::keyClick(dialog->EngineBox(), Qt::Key_Down);
      EXPECT_EQ(dialog->EngineBox()->currentText(), "127.0.0.1");
      EXPECT_EQ(dialog->PasswordEdit()->text(), "s3cret");
      EXPECT_TRUE(dialog->RememberBox()->isChecked());
      QTest::keyClick(dialog->EngineBox()->lineEdit(), Qt::Key_Return);
    }
  });
  Start();
  ASSERT_TRUE(WaitConnected());
  EXPECT_EQ(dialogs, 2);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, kInvalidLogin);
  EXPECT_EQ(app->Settings().GetCurrentServer(), "localhost");
  // The password is stored because the box was ticked, and it is the one that was accepted, not
  // the wrong one typed first.
  EXPECT_EQ(app->Settings().GetCurrentServerPassword(), "s3cret");

  Frame().RunCommand(CMainFrame::kCmdConnect);
  // The counter rises while the third dialog is still open, so the wait also requires that no
  // modal window is left.
  ASSERT_TRUE(PumpUntil([&] { return dialogs == 3 && !QApplication::activeModalWidget(); }, 30s));
  ASSERT_TRUE(WaitConnected());
  EXPECT_EQ(Caption(), "Corvantile - 127.0.0.1");
  EXPECT_EQ(app->Settings().GetCurrentServer(), "127.0.0.1");
  EXPECT_EQ(app->Settings().GetCurrentServerPassword(), "s3cret");
  // Still the one box from the first refusal: the remembered password was accepted at once.
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(ManagerWindowsTest, ClosingWhileConnectingToASilentEngineEndsTheProgramAndDemotesIt) {
  SilentListener silent;
  SaveEngines({"localhost", "127.0.0.1"}, {env.ConfigPort(), silent.Port()});
  Start();
  // The timer fires inside exec below, while the connect is still pending, so the window is closed
  // in the middle of the attempt.
  QTimer::singleShot(400, [&] {
    EXPECT_TRUE(Tree().IsPopulating());
    Frame().close();
  });
  QTimer failSafe;
  failSafe.setSingleShot(true);
  // If closing did not end the loop, the test would hang; exit code 99 after 20 seconds makes it
  // fail instead.
  QObject::connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  failSafe.start(20000);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(app->IsQuitting());
  SavedServers servers;
  app->Settings().ReadServers(&servers);
  // The server that did not answer moves from the last place to the first, so localhost is now
  // last and would be dialled next. Each port moves with its name.
  EXPECT_EQ(servers.names, (std::vector<std::string>{"127.0.0.1", "localhost"}));
  EXPECT_EQ(servers.ports, (std::vector<int32_t>{static_cast<int32_t>(silent.Port()),
                                                 static_cast<int32_t>(env.ConfigPort())}));
}

TEST_F(ManagerWindowsTest, TheEngineKilledUnderAnOpenDialogEndsTheSessionCleanly) {
  StartEngine();
  SaveEngines({"127.0.0.1"}, {env.ConfigPort()});
  Start();
  ASSERT_TRUE(WaitConnected());
  // The weak pointer expires with the session, so its end can be seen without touching the tree or
  // a pointer that may dangle.
  const std::weak_ptr<void> guard = Tree().GetSession()->Guard();
  QPointer<CTzOrreryView> page = Frame().GetPage();

  auto dialog = std::make_unique<QDialog>(&Frame());
  // Registering the dialog with the session is what lets it be rejected when that session ends.
  Tree().GetSession()->AddDialog(dialog.get());
  ModalDriver driver([&](QWidget* modal) {
    // The driver runs once the dialog is up, so the engine dies while exec is blocking.
    if (modal == dialog.get()) host->Kill();
  });
  // 42 differs from QDialog::Rejected, so a dialog closed by this timer fails the check below.
  // With the dialog as context the timer is dropped if the dialog goes first.
  QTimer::singleShot(15000, dialog.get(), [&] { dialog->done(42); });  // fail-safe
  const int result = dialog->exec();
  EXPECT_EQ(result, QDialog::Rejected);  // the tree rejected it when the session ended

  // The box, the end of the session and the deletion of its page need not come at the same moment,
  // so all three are awaited together.
  ASSERT_TRUE(PumpUntil([&] { return boxes.Count(kLost) >= 1 && guard.expired() && page.isNull(); }, 5s));
  PumpFor(300ms);
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.Count(kLost), 1u);
  EXPECT_EQ(Tree().topLevelItemCount(), 0);
  EXPECT_EQ(Tree().GetSession(), nullptr);
  EXPECT_EQ(Caption(), "Corvantile - Not Connected");
}

TEST_F(ManagerWindowsTest, ARecentEngineReconnectsAndReturnsAsTheFirstEntry) {
  StartEngine();
  SaveEngines({"127.0.0.1", "localhost"}, {env.ConfigPort(), env.ConfigPort()});
  app->Settings().SetMostRecentServer(1, "127.0.0.1");
  Start();
  ASSERT_TRUE(WaitConnected());
  EXPECT_EQ(Caption(), "Corvantile - localhost");
  ASSERT_EQ(app->GetMruList()->GetAt(0), "localhost");
  ASSERT_EQ(app->GetMruList()->GetAt(1), "127.0.0.1");

  // The commands follow the list's positions, so the first command plus 1 picks the entry at index
  // 1, which is 127.0.0.1.
  Frame().RunCommand(CServerMruList::kFirstCommand + 1);
  EXPECT_EQ(app->GetMruList()->GetAt(1), "");  // removed until the login succeeds
  EXPECT_EQ(app->Settings().GetCurrentServer(), "127.0.0.1");
  // The old session may still count as connected for a moment, so the caption with the new name is
  // awaited as well.
  ASSERT_TRUE(PumpUntil([&] { return Caption() == "Corvantile - 127.0.0.1" && Tree().IsConnected(); }, 30s));
  EXPECT_EQ(app->GetMruList()->GetAt(0), "127.0.0.1");
  EXPECT_EQ(app->GetMruList()->GetAt(1), "localhost");
  EXPECT_EQ(app->Settings().GetMostRecentServer(1), "127.0.0.1");
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ManagerWindowsTest, ASecondStartBringsTheFirstForwardAndEnds) {
  app->Settings().SetWhenStarting(2);
  Start();
  Frame().showMinimized();
  ASSERT_TRUE(PumpUntil([&] { return Frame().isMinimized(); }, 2s));
  ChildProcess second({TZ_MANAGER_PROGRAM});
  std::optional<int> exit;
  const auto start = std::chrono::steady_clock::now();
  // Polls with a zero timeout because the first manager lives in this process: a blocking wait
  // would stop its event loop, and it could not react to the second program.
  ASSERT_TRUE(PumpUntil([&] { return (exit = second.WaitForExit(0ms)).has_value(); }, 10s));
  EXPECT_EQ(*exit, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(PumpUntil([&] { return !Frame().isMinimized(); }, 2s));
}

TEST_F(ManagerWindowsTest, PicturesOfTheWindows) {
  StartEngine();
  SaveEngines({"127.0.0.1"}, {env.ConfigPort()});
  // The selection is restored at start, so the main window's picture shows the Banned Sites page.
  app->Settings().SetLastSelected(kNodeSiteList, orrery_strings::kCaptionBannedSites);
  Start();
  ASSERT_TRUE(WaitConnected());
  PumpFor(200ms);
  // The tree keeps its saved width (which the window writes back when it goes).
  EXPECT_EQ(Tree().width(), 200);
  std::vector<std::string> saved;
  saved.push_back(SavePicture(Frame(), "main-window"));

  CEngineLoginDlg login(*app, &Frame());
  // Shown with show and not exec, so the test itself goes on and can take the picture.
  login.show();
  PumpFor(100ms);
  saved.push_back(SavePicture(login, "connect-dialog"));
  login.hide();

  COptionsDlg options(*app, Frame(), &Frame());
  options.show();
  // The names follow the order of the sheet's tabs, as the loop uses one index for both.
  const char* pages[] = {"options-general", "options-toolbar", "options-list"};
  for (int i = 0; i < 3; ++i) {
    options.Sheet()->setCurrentIndex(i);
    PumpFor(100ms);
    saved.push_back(SavePicture(options, pages[i]));
  }
  options.hide();

  CManagerAboutDlg about(*app, &Frame());
  about.show();
  PumpFor(100ms);
  saved.push_back(SavePicture(about, "about"));
  about.hide();
  for (const std::string& path : saved) {
    // Each picture is read back from its file. One that is missing or unreadable gives a null
    // image of width 0, so this check also catches a failed save.
    EXPECT_GT(QImage(QString::fromStdString(path)).width(), 100) << path;
  }
}

}  // namespace
