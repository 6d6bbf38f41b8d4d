// The manager's form pages in the test's process against the real engine host, each value
// read back through a second manager on a plain socket: the general, proxy, dial and login
// pages, performance, cache and prefetch, the address ranges, and pictures of each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TzOrrery/dialogs/VerifyPasswordDlg.h"
#include "TzOrrery/frame/MainFrame.h"
#include "TzOrrery/frame/TzOrreryApp.h"
#include "TzOrrery/frame/TzOrreryTreeView.h"
#include "TzOrrery/pages/form/CacheView.h"
#include "TzOrrery/pages/form/ConfigOptionsView.h"
#include "TzOrrery/pages/form/DodOptionsView.h"
#include "TzOrrery/pages/form/FilterPatternList.h"
#include "TzOrrery/pages/form/IPMasksView.h"
#include "TzOrrery/pages/form/LoginView.h"
#include "TzOrrery/pages/form/PerformanceView.h"
#include "TzOrrery/pages/form/PrefetchOptionsView.h"
#include "TzOrrery/pages/form/ProxyOptionsView.h"
#include "TzOrrery/pages/form/SievemarkView.h"
#include "TzOrrery/session/TzDialerItem.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/records/DodEntry.h"
#include "common/records/ObjectMessage.h"
#include "tests/TzOrrery/ShellTestSupport.h"
#include "tests/e2e/ManagerFixture.h"
#include "tests/support/LoopbackOrigin.h"
#include "urlgrade/tools/ListWriter.h"

namespace {

using namespace manager_e2e;

// An origin that answers every request with one small page and closes.
class PageOrigin : public testsupport::LoopbackOrigin {
 public:
  // The body is 3000 bytes long, so the engine's byte counts become clearly nonzero. The request
  // itself is not looked at.
  PageOrigin()
      : LoopbackOrigin([](const std::string&) { return Page(std::string(3000, 'p'), "text/plain"); }) {}
};

// Fetches a URL through the engine's proxy and returns what came back.
std::string FetchThroughProxy(unsigned proxyPort, const std::string& url) {
  // This blocks the calling thread and runs no Qt events, so the manager's window stands still
  // until it returns. The engine is a separate process and goes on working.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(proxyPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // If the connection fails, the answer stays empty, and the callers' search for "200 OK" then
  // fails.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
    // A proxy is given the full address in the request line. With HTTP/1.0 and no keep-alive, the
    // end of the connection marks the end of the answer.
    const std::string request = "GET " + url + " HTTP/1.0\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // At most 200 rounds of 50 ms, about 10 seconds of silence, before whatever has come so far is
    // returned. Rounds that receive data count as well.
    for (int i = 0; i < 200; ++i) {
      pollfd reading{fd, POLLIN, 0};
      if (::poll(&reading, 1, 50) <= 0) continue;
      char buffer[8192];
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      // Zero means the proxy closed the connection, which is the normal end. A negative result is
      // an error and ends the reading too.
      if (got <= 0) break;
      answer.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return answer;
}

class ManagerFormsTest : public ManagerFixture {
 protected:
  // The second manager comes with the engine, before the manager connects.
  void StartEngine() override {
    // The engine must accept connections before the second manager can log in. Since `other` is
    // then set, Connect does not log in a second one.
    ASSERT_NO_FATAL_FAILURE(ManagerFixture::StartEngine());
    ASSERT_NO_FATAL_FAILURE(LogInOther());
  }
  // The engine's value as the other manager reads it.
  std::optional<std::string> Read(int get, int reply, const std::string& typedName) {
    // The name begins with its value's type: 1 for numbers, as in "1Port", and 0 for texts, as in
    // "0ProxyName". `get` is the number of the question and `reply` the number of the answer.
    return other->Read(get, reply, typedName);
  }
  // Reads until the value is the expected one: the manager's write and the other manager's
  // read travel on two connections.
  bool ReadsAs(int get, int reply, const std::string& typedName, const std::string& expected) {
    std::optional<std::string> value;
    // Up to 100 rounds, each running the event loop for 20 ms before it asks, because the
    // manager's write may still be waiting there. A question without an answer gives an empty
    // optional, which equals no expected text, so the round is simply repeated.
    for (int i = 0; i < 100; ++i) {
      PumpFor(20ms);
      value = Read(get, reply, typedName);
      if (value == expected) return true;
    }
    // The failure names the last value that was read, which the caller's own EXPECT_TRUE could not
    // show.
    ADD_FAILURE() << typedName << " reads " << value.value_or("(nothing)") << ", not " << expected;
    return false;
  }
  void Picture(const std::string& name) {
    // The short wait lets the page repaint. The saved file is then loaded again: a missing or
    // unreadable picture would have width 0 and fail the check.
    PumpFor(100ms);
    EXPECT_GT(QImage(QString::fromStdString(SavePicture(*app->GetMainFrame(), name))).width(), 100);
  }
};

TEST_F(ManagerFormsTest, TheGeneralPageSendsItsValuesOnlyWhenAllHaveCome) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  using V = CConfigOptionsView;
  QPointer<V> page = Select<V>(kNodeTzadmin);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->isEnabled());
  // The page keeps one bit for each value it waits for. Shifting 1 by the count and taking 1 away
  // sets that many low bits: three values would give 7.
  EXPECT_EQ(page->GetExpected(), (1u << V::kValueCount) - 1);
  // A click before the replies sends nothing.
  page->Box(V::kWarnOnExit)->click();
  ASSERT_TRUE(PumpUntil([&] { return page->AllReceived(); }));
  EXPECT_EQ(page->GetDrawCount(), 1);
  EXPECT_TRUE(page->updatesEnabled());
  // The box shows the engine's 1 and the engine still has 1, so the click made too early left no
  // trace on either side.
  EXPECT_TRUE(page->Box(V::kWarnOnExit)->isChecked());
  EXPECT_EQ(page->Edit(V::kPort)->text().toStdString(), std::to_string(env.ProxyPort()));
  EXPECT_EQ(Read(34, 6, "1WarnOnExit"), "1");
  Picture("page_general");

  // After them every click sends the page.
  page->Edit(V::kLine2)->setText("Call the desk");
  // Setting the line's text sends nothing by itself. The click sends the page as a whole, so the
  // box and the new line reach the engine together.
  page->Box(V::kWarnOnExit)->click();
  EXPECT_TRUE(ReadsAs(34, 6, "1WarnOnExit", "0"));
  EXPECT_TRUE(ReadsAs(34, 6, "0SysAdminLine2", "Call the desk"));
  // setCheckState does not count as a click, so SaveAll has to be called. The middle state goes
  // out as 2, although Qt's own number for it is 1.
  page->Box(V::kShowTrayIcon)->setCheckState(Qt::PartiallyChecked);
  page->SaveAll();
  EXPECT_TRUE(ReadsAs(34, 6, "1ShowSystemTrayIcon", "2"));

  // The accepted address: an empty text and a dotted address are taken, others refused.
  struct Case {
    std::string text;
    bool taken;
  };
  const Case cases[] = {{"192.168.0.1", true}, {"192.168.0", false}, {"proxy.example", false}, {"", true}};
  std::string expected;
  for (const Case& c : cases) {
    // Cleared for each case, so the count below belongs to this text alone.
    boxes.boxes.clear();
    page->Edit(V::kAcceptIp)->setText(QString::fromStdString(c.text));
    page->OnAcceptIpLeft();
    if (c.taken) expected = c.text;
    EXPECT_EQ(boxes.Count(V::kInvalidAddress), c.taken ? 0u : 1u) << c.text;
    EXPECT_EQ(page->Edit(V::kAcceptIp)->text().toStdString(), expected) << c.text;
    EXPECT_TRUE(ReadsAs(34, 6, "0AcceptIP", expected)) << c.text;
  }

  // Port 0 cannot be read: nothing is sent, and the window stays until it is corrected.
  boxes.boxes.clear();
  page->Edit(V::kPort)->setText("0");
  // The click ticks the box on the page, but the page cannot be sent while the port is unreadable.
  // The engine therefore keeps 0 for WarnOnExit.
  page->Box(V::kWarnOnExit)->click();
  EXPECT_EQ(boxes.Count("Please enter an integer between 1 and 65535."), 1u);
  EXPECT_FALSE(app->Document().CanClose());
  app->Document().SetMayClose(true);
  EXPECT_EQ(Read(34, 6, "1WarnOnExit"), "0");
  page->Edit(V::kPort)->setText(QString::number(env.ProxyPort()));
  EXPECT_TRUE(app->Document().CanClose());
  // With the port corrected, leaving the field sends the whole page. The box ticked during the
  // refusal goes with it, which is why WarnOnExit now reads 1.
  page->OnEditLeft();
  EXPECT_TRUE(ReadsAs(34, 6, "1WarnOnExit", "1"));
  EXPECT_EQ(Read(34, 6, "1Port"), std::to_string(env.ProxyPort()));
}

TEST_F(ManagerFormsTest, TheProxyPageEnablesItsFieldsAndSendsEachChange) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  using V = CProxyOptionsView;
  QPointer<V> page = Select<V>(kNodeCascadedProxy);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->AllReceived(); }));
  EXPECT_FALSE(page->Box(V::kEnableProxy)->isChecked());
  struct Case {
    bool enable, same;
    bool http, secure;
  };
  // The first proxy's fields follow `enable`, the secure ones need `enable` without `same`. The
  // last case repeats the first to show that the fields come back after the proxy was off.
  const Case cases[] = {{true, false, true, true},
                        {true, true, true, false},
                        {false, true, false, false},
                        {true, false, true, true}};
  for (const Case& c : cases) {
    // The proxy box has to come first. Going from the third case to the fourth, the same-proxy box
    // is still disabled while the proxy is off, and a click on a disabled box does nothing.
    if (page->Box(V::kEnableProxy)->isChecked() != c.enable) page->Box(V::kEnableProxy)->click();
    if (page->Box(V::kUseSameProxy)->isChecked() != c.same) page->Box(V::kUseSameProxy)->click();
    SCOPED_TRACE(std::to_string(c.enable) + std::to_string(c.same));
    EXPECT_EQ(page->Edit(V::kProxyName)->isEnabled(), c.http);
    EXPECT_EQ(page->Edit(V::kProxyPort)->isEnabled(), c.http);
    EXPECT_EQ(page->HttpLabel()->isEnabled(), c.http);
    EXPECT_EQ(page->Box(V::kUseSameProxy)->isEnabled(), c.http);
    EXPECT_EQ(page->Edit(V::kSecureProxyName)->isEnabled(), c.secure);
    EXPECT_EQ(page->Edit(V::kSecureProxyPort)->isEnabled(), c.secure);
    EXPECT_EQ(page->SecureLabel()->isEnabled(), c.secure);
    EXPECT_TRUE(ReadsAs(7, 12, "1EnableProxy", c.enable ? "1" : "0"));
    EXPECT_TRUE(ReadsAs(7, 12, "1UseSameProxy", c.same ? "1" : "0"));
  }
  page->Edit(V::kProxyName)->setText("upstream.example");
  page->OnEditLeft(V::kProxyName);
  page->Edit(V::kProxyPort)->setText("40000");  // above the old 32000
  page->OnEditLeft(V::kProxyPort);
  EXPECT_TRUE(ReadsAs(7, 12, "0ProxyName", "upstream.example"));
  EXPECT_TRUE(ReadsAs(7, 12, "1ProxyPort", "40000"));
  EXPECT_TRUE(app->Document().CanClose());
  // 70000 is above 65535, so the page shows its message and sends nothing. The engine still
  // answers with 80.
  page->Edit(V::kSecureProxyPort)->setText("70000");
  page->OnEditLeft(V::kSecureProxyPort);
  EXPECT_EQ(boxes.Count("Please enter an integer between 1 and 65535."), 1u);
  EXPECT_EQ(Read(7, 12, "1SecureProxyPort"), "80");
  page->Edit(V::kSecureProxyPort)->setText("8443");
  page->OnEditLeft(V::kSecureProxyPort);
  EXPECT_TRUE(ReadsAs(7, 12, "1SecureProxyPort", "8443"));
  Picture("page_proxy");
}

TEST_F(ManagerFormsTest, TheDialPageListsThePhoneBookAndStoresTheChosenEntry) {
  // The phone book must be in place before Connect starts the engine.
  std::filesystem::create_directories(env.Root() + "/machine");
  // Each remote end takes only its own entry's password.
  std::ofstream(env.Root() + "/machine/Ras.script")
      << "[entry Office ISP]\nuser = jo\npassword = secret\ndomain = WORK\naccepts = secret\n"
         "[entry Home ISP]\nuser = kim\npassword = hidden\ncallback = 5551234\naccepts = hidden\n";
  ASSERT_NO_FATAL_FAILURE(Connect());
  using V = CDodOptionsView;
  QPointer<V> page = Select<V>(kNodeDialer);
  ASSERT_NE(page, nullptr);
  // The values and the phone book are both waited for, since having all values is not taken to
  // mean that the two entries are in the box.
  ASSERT_TRUE(PumpUntil([&] { return page->AllReceived() && page->EntryBox()->count() == 2; }));
  EXPECT_EQ(page->EntryBox()->itemText(0).toStdString(), "Office ISP");
  EXPECT_EQ(page->EntryBox()->itemText(1).toStdString(), "Home ISP");
  EXPECT_EQ(page->EntryBox()->currentIndex(), 0);
  EXPECT_EQ(page->FieldEdit(V::kUserName)->text().toStdString(), "jo");
  // The script has a password for this entry, but the field stays empty: the page does not show
  // stored passwords.
  EXPECT_EQ(page->FieldEdit(V::kPassword)->text().toStdString(), "");
  EXPECT_EQ(page->TriesEdit()->text().toStdString(), "3");
  Picture("page_dial");

  // The user gives the first entry a password: the engine keeps it for that entry.
  auto& node = dynamic_cast<CTzDialerItem&>(Node(kNodeDialer));
  page->FieldEdit(V::kPassword)->setText("secret");
  page->Save();
  // There is no current entry until the engine has answered the save, so the pointer is tested
  // before its name.
  ASSERT_TRUE(PumpUntil([&] {
    return node.GetCurrentEntry() != nullptr && node.GetCurrentEntry()->m_entryName == "Office ISP";
  }));
  // The password was just sent, yet the entry that comes back has it blank. The page therefore
  // cannot learn a password from the engine.
  EXPECT_EQ(node.GetCurrentEntry()->m_password, "");

  // Another entry: its fields first, then the page sends it, without a password, and the
  // engine answers 24.
  page->OnEntrySelected(1);
  // These fields are checked before the event loop has run again, so they come from the entries
  // the page already holds, not from a new answer.
  EXPECT_EQ(page->FieldEdit(V::kUserName)->text().toStdString(), "kim");
  EXPECT_EQ(page->FieldEdit(V::kCallbackNumber)->text().toStdString(), "5551234");
  EXPECT_EQ(page->FieldEdit(V::kPassword)->text().toStdString(), "");
  ASSERT_TRUE(PumpUntil([&] {
    return node.GetCurrentEntry() != nullptr && node.GetCurrentEntry()->m_entryName == "Home ISP";
  }));
  EXPECT_EQ(node.GetCurrentEntry()->m_userName, "kim");
  EXPECT_EQ(node.GetCurrentEntry()->m_password, "");
  // The second manager asks for the entry itself, to show that the engine stored the choice and
  // hands out the blank password to other connections too.
  other->SendText("15");
  const auto current = other->NextStartingWith("24 ");
  ASSERT_TRUE(current.has_value());
  const auto entry = CObjectMessage::Receive<CDodEntry>(*current);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->m_entryName, "Home ISP");
  EXPECT_EQ(entry->m_callbackNumber, "5551234");
  EXPECT_EQ(entry->m_password, "");

  // The dialing values go with the entry.
  page->AutoDialBox()->click();
  page->TriesEdit()->setText("7");
  page->Save();
  EXPECT_TRUE(ReadsAs(17, 21, "1AutoDial", "1"));
  EXPECT_TRUE(ReadsAs(17, 21, "1DialTries", "7"));

  // A browser asks for a named host: the engine dials before it looks the name up, and the
  // dial reaches the chosen entry's remote end only with that entry's own password (with
  // the previous entry's the remote end refuses it, the name is not looked up and the
  // browser gets an error page).
  PageOrigin origin;
  // The host is given by name because an address in digits would need no lookup. A "200 OK"
  // therefore shows that the dial with the second entry's password worked.
  const std::string answer =
      FetchThroughProxy(env.ProxyPort(), "http://localhost:" + std::to_string(origin.Port()) + "/page.txt");
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer.substr(0, 400);

  // 40000 is above the limit of 32000. The message appears and the engine keeps its 300.
  page->IdleEdit()->setText("40000");
  page->Save();
  EXPECT_EQ(boxes.Count("Please enter an integer between 0 and 32000."), 1u);
  EXPECT_EQ(Read(17, 21, "1IdleDisconnect"), "300");
}

TEST_F(ManagerFormsTest, TheLoginPageChangesThePasswordOnlyWhenVerified) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  QPointer<CLoginView> page = Select<CLoginView>(kNodeLogin);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->AllReceived(); }));
  EXPECT_EQ(page->PasswordEdit()->text().toStdString(), "");
  Picture("page_login");
  // The user name is sent on its own when its field is left. Only the password waits for the
  // dialog.
  page->UserIdEdit()->setText("Admin");
  page->OnUserIdLeft();
  EXPECT_TRUE(ReadsAs(40, 35, "0UserID", "Admin"));

  // A wrong old password keeps the dialog open; Cancel puts the old text back and the main
  // window stays.
  page->PasswordEdit()->setText("n3w");
  int step = 0;
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CVerifyPasswordDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    // This session logged in with an empty password, so any text here is wrong and the dialog has
    // to stay open.
    dialog->OldEdit()->setText("guess");
    dialog->NewEdit()->setText("n3w");
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible());
    ++step;
    dialog->reject();
  });
  app->GetMainFrame()->close();
  // Waits for the handler to finish and the dialog to go away before looking at the window,
  // whether or not close() has returned by then.
  ASSERT_TRUE(PumpUntil([&] { return step == 1 && QApplication::activeModalWidget() == nullptr; }));
  EXPECT_EQ(step, 1);
  EXPECT_EQ(boxes.Count(CVerifyPasswordDlg::kOldWrong), 1u);
  // Cancel stops the closing as well as the password change: the window is still there and the
  // application is not quitting.
  EXPECT_TRUE(app->GetMainFrame()->isVisible());
  EXPECT_FALSE(app->IsQuitting());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->PasswordEdit()->text().toStdString(), "");
}

TEST_F(ManagerFormsTest, AVerifiedPasswordIsTheOneTheNextLoginNeeds) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  QPointer<CLoginView> page = Select<CLoginView>(kNodeLogin);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->AllReceived(); }));
  page->UserIdEdit()->setText("Admin");
  page->OnUserIdLeft();
  page->PasswordEdit()->setText("n3w");
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CVerifyPasswordDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->OldEdit()->setText("");  // this session logged in without one
    // The dialog's new password must match the one typed on the page. "n3x" differs from "n3w", so
    // the first accept is refused and the second goes through.
    dialog->NewEdit()->setText("n3x");
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible());
    dialog->NewEdit()->setText("n3w");
    dialog->accept();
  });
  EXPECT_FALSE(page->OnPasswordLeft());  // the change waits for the verification
  ASSERT_TRUE(PumpUntil([&] { return driver.count == 1 && QApplication::activeModalWidget() == nullptr; }));
  EXPECT_EQ(boxes.Count(CVerifyPasswordDlg::kNewWrong), 1u);
  EXPECT_EQ(Read(40, 35, "0Password"), "");  // never sent back
  bool newOneIn = false;
  // The change reaches the engine over the manager's own connection, so the new login may be
  // refused for a moment. Each round tries again on a fresh connection, for up to 50 rounds.
  for (int i = 0; i < 50 && !newOneIn; ++i) {
    PumpFor(20ms);
    PlainManager next(env.ConfigPort());
    newOneIn = next.LogIn("Admin", "n3w");
  }
  EXPECT_TRUE(newOneIn);
  // The new login working is not enough: the blank login this session started with must no longer
  // be accepted.
  PlainManager old(env.ConfigPort());
  EXPECT_FALSE(old.LogIn("", ""));
  // The next login sends what the engine takes now; no password was asked to be remembered.
  EXPECT_EQ(app->GetCurrentPassword(), "n3w");
  EXPECT_EQ(app->Settings().GetCurrentServerUserID(), "Admin");
  EXPECT_EQ(app->Settings().GetCurrentServerPassword(), "");

  // Both blank again: any login is taken.
  page->UserIdEdit()->setText("");
  page->PasswordEdit()->setText("");
  // Both fields are blank before this one call. Clearing the password opens no dialog, and the
  // driver's count is still 1 at the end.
  page->OnUserIdLeft();
  bool anyIn = false;
  for (int i = 0; i < 50 && !anyIn; ++i) {
    PumpFor(20ms);
    PlainManager next(env.ConfigPort());
    anyIn = next.LogIn("someone", "anything");
  }
  EXPECT_TRUE(anyIn);
  EXPECT_EQ(driver.count, 1);
  EXPECT_EQ(app->GetCurrentPassword(), "");
  EXPECT_EQ(app->Settings().GetCurrentServerUserID(), "");
}

TEST_F(ManagerFormsTest, PerformanceFollowsTheProxysTrafficAndItsReset) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  PageOrigin origin;
  QPointer<CPerformanceView> page = Select<CPerformanceView>(kNodePerformance);
  ASSERT_NE(page, nullptr);
  // The page waits for its first figures. They are awaited before any traffic, so the later change
  // in the text comes from the two fetches.
  EXPECT_TRUE(page->IsWaiting());
  ASSERT_TRUE(PumpUntil([&] { return !page->IsWaiting(); }));
  // The address is in digits, so the fetch depends on no name lookup.
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/page.txt";
  ASSERT_NE(FetchThroughProxy(env.ProxyPort(), url).find("200 OK"), std::string::npos);
  ASSERT_NE(FetchThroughProxy(env.ProxyPort(), url).find("200 OK"), std::string::npos);
  ASSERT_TRUE(PumpUntil(
      [&] {
        // The total is nonzero once " of 0 bytes" is gone. The space before the 0 matters: without
        // it, a total such as 3000 would match as well.
        return page->FieldText(CPerformanceView::kCachedBytes).find(" of 0 bytes") == std::string::npos;
      },
      15s))
      << page->FieldText(CPerformanceView::kCachedBytes);
  EXPECT_NE(page->FieldText(CPerformanceView::kCachedBytes).find(" bytes ("), std::string::npos);
  EXPECT_NE(page->FieldText(CPerformanceView::kCacheSize).find(" MB ("), std::string::npos);
  Picture("page_performance");
  page->ResetButton()->click();
  // The text is waited for because the new figures come from the engine after the click. The exact
  // string also checks that an empty total is shown as 0.0% instead of being divided by.
  ASSERT_TRUE(PumpUntil(
      [&] { return page->FieldText(CPerformanceView::kCachedBytes) == "0 of 0 bytes (0.0%)"; }, 15s))
      << page->FieldText(CPerformanceView::kCachedBytes);
  EXPECT_EQ(page->Progress()->value(), 0);
}

TEST_F(ManagerFormsTest, TheCachePageShowsItsIntervalAndKeepsItsFolderAndPatterns) {
  // The engine is started by hand because its values have to be set before the manager reads them.
  // Connect then finds it running and does not start another.
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  // In a write, the type digit stands before the value, not the name: "12940" is the number 2940
  // and "12" below is 2. The page shows 2940 minutes as days and hours: 49 hours, so 2 days and 1
  // hour.
  other->SendText("22 CompMinutes 12940");
  other->SendText("22 Compare 12");
  // The answer shows that the engine has taken the interval before the manager connects and asks
  // for it.
  ASSERT_EQ(Read(21, 19, "1CompMinutes"), "2940");
  ASSERT_NO_FATAL_FAILURE(Connect());
  QPointer<CCacheView> page = Select<CCacheView>(kNodeTzstore);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->AllReceived(); }));
  EXPECT_EQ(page->DaysEdit()->text().toStdString(), "2");
  EXPECT_EQ(page->HoursEdit()->text().toStdString(), "1");
  EXPECT_TRUE(page->DaysEdit()->isEnabled());
  EXPECT_TRUE(page->ChooseButton()->isEnabled());  // the engine is this computer
  Picture("page_cache");

  // The folder: refused ones keep the engine's, a deeper one gets its '/'.
  const std::string before = *Read(21, 19, "0Folder");
  // "/cache" lies directly under the root and is refused with the same message as "/" itself,
  // which makes two of those. The empty text has a message of its own.
  for (const char* refused : {"/", "/cache", ""}) {
    page->FolderEdit()->setText(refused);
    page->OnFolderLeft();
  }
  EXPECT_EQ(boxes.Count(CCacheView::kFolderRoot), 2u);
  EXPECT_EQ(boxes.Count(CCacheView::kFolderEmpty), 1u);
  EXPECT_EQ(Read(21, 19, "0Folder"), before);
  const std::string folder = env.Root() + "/machine/other cache";
  page->FolderEdit()->setText(QString::fromStdString(folder));
  page->OnFolderLeft();
  EXPECT_EQ(page->FolderEdit()->text().toStdString(), folder + "/");
  EXPECT_TRUE(ReadsAs(21, 19, "0Folder", folder + "/"));
  // Every hour and day counts; "Every time" disables them.
  page->HoursEdit()->setText("0");
  // Hours now read 0, so the interval is 2 days of 1440 minutes, 2880. The click sends it along
  // with the choice, although that choice disables the fields.
  page->CompareButton(0)->click();
  EXPECT_TRUE(ReadsAs(21, 19, "1Compare", "0"));
  EXPECT_TRUE(ReadsAs(21, 19, "1CompMinutes", "2880"));
  EXPECT_FALSE(page->DaysEdit()->isEnabled());
  // The engine's starting value is not assumed: the test reads it and checks that the click turns
  // it into the opposite.
  const bool ignoreCase = page->IgnoreCaseBox()->isChecked();
  EXPECT_EQ(Read(21, 19, "1AlwaysCheckIgnoreCase"), ignoreCase ? "1" : "0");
  page->IgnoreCaseBox()->click();
  EXPECT_TRUE(ReadsAs(21, 19, "1AlwaysCheckIgnoreCase", ignoreCase ? "0" : "1"));

  // Patterns: the rows follow the engine's notices.
  CFilterPatternList& patterns = *page->Patterns();
  const int rows = patterns.List()->count();
  patterns.PatternEdit()->setText("*.example/fresh/*");
  EXPECT_TRUE(patterns.AddButton()->isEnabled());
  patterns.AddButton()->click();
  // The field is emptied at once, while the row waits for the engine's notice. The count is
  // therefore unchanged here and grows by one only after the event loop has run.
  EXPECT_EQ(patterns.PatternEdit()->text().toStdString(), "");
  EXPECT_EQ(patterns.List()->count(), rows);
  ASSERT_TRUE(PumpUntil([&] { return patterns.List()->count() == rows + 1; }));
  EXPECT_TRUE(other->NextStartingWith("43 ").has_value());
  // The new row is the last one, so its index equals the old count.
  patterns.List()->setCurrentRow(rows);
  EXPECT_TRUE(patterns.RemoveButton()->isEnabled());
  patterns.RemoveButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return patterns.List()->count() == rows; }));
  EXPECT_TRUE(other->NextStartingWith("45 ").has_value());
}

TEST_F(ManagerFormsTest, ThePrefetchPageChecksItsRangesAndSendsSeconds) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  using V = CPrefetchOptionsView;
  QPointer<V> page = Select<V>(kNodeTzfetch);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->AllReceived(); }));
  const std::string threads = *Read(5, 11, "1MaxThreads");
  EXPECT_EQ(page->Edit(V::kMaxThreads)->text().toStdString(), threads);
  Picture("page_prefetch");
  // The number fields are as wide as their numbers, not as the page.
  for (int value : {V::kPrecacheDepth, V::kMaxThreads, V::kMaxSocketsPerThread, V::kOkayToPrefetchAfter}) {
    QLineEdit* edit = page->Edit(value);
    // The limit is the width of twelve zeros in the field's own font, so it holds for whatever
    // font or scale the test runs with.
    EXPECT_LT(edit->width(), QFontMetrics(edit->font()).horizontalAdvance(QStringLiteral("000000000000")))
        << value;
  }
  // One above the upper limit of 5. Until it is corrected the document may not close, and the
  // engine keeps its old number.
  page->Edit(V::kMaxThreads)->setText("6");
  page->OnChanged(V::kMaxThreads);
  EXPECT_EQ(boxes.Count("Please enter an integer between 1 and 5."), 1u);
  EXPECT_FALSE(app->Document().CanClose());
  app->Document().SetMayClose(true);
  EXPECT_EQ(Read(5, 11, "1MaxThreads"), threads);
  page->Edit(V::kMaxThreads)->setText("3");
  page->OnChanged(V::kMaxThreads);
  // The page counts seconds and the engine thousandths, so a 3 in the field is stored as 3000.
  page->Edit(V::kOkayToPrefetchAfter)->setText("3");
  page->OnChanged(V::kOkayToPrefetchAfter);
  EXPECT_TRUE(ReadsAs(5, 11, "1MaxThreads", "3"));
  EXPECT_TRUE(ReadsAs(5, 11, "1OkayToPrefetchAfter", "3000"));
  // Turning prefetch off also disables the number field and the pattern list. It is turned on
  // again below, before the patterns are tested.
  page->Box(V::kPrefetchEnabled)->click();
  EXPECT_TRUE(ReadsAs(5, 11, "1PrefetchEnabled", "0"));
  EXPECT_FALSE(page->Edit(V::kMaxThreads)->isEnabled());
  EXPECT_FALSE(page->Patterns()->List()->isEnabled());
  page->Box(V::kPrefetchEnabled)->click();

  CFilterPatternList& patterns = *page->Patterns();
  const int rows = patterns.List()->count();
  patterns.PatternEdit()->setText("*/never/*");
  patterns.OnAdd();
  ASSERT_TRUE(PumpUntil([&] { return patterns.List()->count() == rows + 1; }));
  EXPECT_TRUE(other->NextStartingWith("30 ").has_value());
  patterns.List()->setCurrentRow(rows);
  patterns.OnRemove();
  ASSERT_TRUE(PumpUntil([&] { return patterns.List()->count() == rows; }));
  EXPECT_TRUE(other->NextStartingWith("32 ").has_value());
}

TEST_F(ManagerFormsTest, TheAddressRangesFollowTheEnginesNotices) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  QPointer<CIPMasksView> page = Select<CIPMasksView>(kNodeIpRanges);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->List()->topLevelItemCount() == 3; }));
  EXPECT_EQ(page->List()->topLevelItem(0)->text(0).toStdString(), "10.0.0.0");
  EXPECT_TRUE(boxes.boxes.empty());  // started without the switch
  Picture("page_ip_ranges");
  // The lower column's heading labels the list: its letter takes the focus there.
  EXPECT_EQ(page->List()->headerItem()->text(0), QStringLiteral("Lower A&ddress"));
  // The focus starts in another field, so finding it in the list afterwards shows that the key
  // moved it. The & in the heading marks D as the letter used with Alt.
  page->LowerEdit()->setFocus();
  QTest::keyClick(page->LowerEdit(), Qt::Key_D, Qt::AltModifier);
  EXPECT_TRUE(page->List()->hasFocus());

  // The first two pairs each have one end that is not a full address. In the third both ends are
  // addresses, but the lower one is above the upper.
  for (const auto& [lower, upper] : std::vector<std::pair<std::string, std::string>>{
           {"192.168.0", "192.168.0.255"}, {"host.example", "192.168.0.9"}, {"192.168.0.9", "192.168.0.1"}}) {
    page->LowerEdit()->setText(QString::fromStdString(lower));
    page->UpperEdit()->setText(QString::fromStdString(upper));
    page->OnAdd();
  }
  // Two texts that are no addresses; a range whose ends are swapped gets its own message.
  EXPECT_EQ(boxes.Count(CIPMasksView::kInvalidRange), 2u);
  EXPECT_EQ(boxes.Count(CIPMasksView::kReversedRange), 1u);
  page->LowerEdit()->setText("192.0.2.1");
  // The highest address has to be taken as a real one. It is a special case, since inet_addr
  // returns the same value for a text it cannot read.
  page->UpperEdit()->setText("255.255.255.255");
  page->AddButton()->click();
  EXPECT_EQ(page->LowerEdit()->text().toStdString(), "");
  // The fields are cleared right away, but the list stays at 3 until the engine's notice brings
  // the new row.
  EXPECT_EQ(page->List()->topLevelItemCount(), 3);
  ASSERT_TRUE(PumpUntil([&] { return page->List()->topLevelItemCount() == 4; }));
  EXPECT_TRUE(other->NextStartingWith("39 ").has_value());
  EXPECT_EQ(page->List()->topLevelItem(3)->text(1).toStdString(), "255.255.255.255");
  page->List()->setCurrentItem(page->List()->topLevelItem(3));
  page->RemoveButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return page->List()->topLevelItemCount() == 3; }));
  EXPECT_TRUE(other->NextStartingWith("41 ").has_value());
  // The three refused pairs gave one box each. The valid range was added and removed without any.
  EXPECT_EQ(boxes.boxes.size(), 3u);
}

TEST_F(ManagerFormsTest, TheIpMasksSwitchAnnouncesThePrivateRangesOnce) {
  ASSERT_NO_FATAL_FAILURE(Connect("-ipmasks"));
  // No node is selected here: the switch alone must have brought the main frame to this page.
  QPointer<CIPMasksView> page = dynamic_cast<CIPMasksView*>(app->GetMainFrame()->GetPage());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->List()->topLevelItemCount() == 3 && !boxes.boxes.empty(); }));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, CIPMasksView::kPrivateRangesEntered);
  EXPECT_EQ(boxes.boxes[0].type, 0x40u);
  page->LowerEdit()->setText("192.0.2.1");
  page->UpperEdit()->setText("192.0.2.9");
  page->OnAdd();
  ASSERT_TRUE(PumpUntil([&] { return page->List()->topLevelItemCount() == 4; }));
  // Time for a second announcement to appear, if the added range were to cause one. The count must
  // still be 1.
  PumpFor(100ms);
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(ManagerFormsTest, TheCategoryPageShowsTheLoadedListAndSendsTheBannedCategories) {
  {
    // The folder and the list have to exist before the engine starts, which is why this stands
    // ahead of StartEngine.
    std::filesystem::create_directories(env.Root() + "/machine");
    urlgrade::ListWriter writer;
    std::string error;
    // The list's date is 86400 seconds before now, so it is one day old whenever the test runs.
    const std::string text = "127.0.0.1/ADULT 3\ndate " +
                             std::to_string(static_cast<long long>(std::time(nullptr)) - 86400) + "\n";
    ASSERT_TRUE(writer.AddText(text, &error)) << error;
    ASSERT_TRUE(writer.WriteFile(env.Root() + "/machine/ugcontrol", true, &error)) << error;
  }
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  // The number 1 with its type digit in front, so the value sent is 1, not 11.
  other->SendText("39 EnableSievemark 11");
  std::optional<std::string> running;
  // The engine needs a while before it reports that it is running, so it is asked up to 300 times
  // with 50 ms in between, about 15 seconds. A plain sleep is enough, because the manager has not
  // connected yet and has no events waiting.
  for (int i = 0; i < 300 && running != "1"; ++i) {
    running = Read(38, 33, "1Running");
    if (running != "1") std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(running, "1");
  ASSERT_NO_FATAL_FAILURE(Connect());
  QPointer<CSievemarkView> page = Select<CSievemarkView>(kNodeSievemark);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->isEnabled());
  ASSERT_TRUE(PumpUntil([&] { return page->AllReceived(); }));
  EXPECT_EQ(page->GetDrawCount(), 1);
  // rfind with position 0 looks only at the start of the line, so this checks how the text begins
  // and leaves the rest open.
  EXPECT_EQ(page->StatusLine(0).rfind("Sievemark is running (", 0), 0u) << page->StatusLine(0);
  EXPECT_TRUE(page->EnableBox()->isChecked());
  const std::string banned = *Read(38, 33, "1BannedCategories");
  const uint32_t bits = static_cast<uint32_t>(std::stoul(banned));
  // Each box shows its bit, a pair's box the higher one.
  EXPECT_EQ(page->CategoryBox(1)->isChecked(), (bits & (1u << 1)) != 0);
  EXPECT_EQ(page->CategoryBox(22)->isChecked(), (bits & (1u << 23)) != 0);
  Picture("page_categories");

  // The basic list: five categories can change.
  ASSERT_EQ(Read(38, 33, "1VQPRO"), "0");
  int enabled = 0;
  for (int i = 0; i < page->CategoryBoxCount(); ++i) enabled += page->CategoryBoxAt(i)->isEnabled() ? 1 : 0;
  EXPECT_EQ(enabled, 5);
  QCheckBox* sex = page->CategoryBox(1);
  ASSERT_TRUE(sex->isEnabled());
  const bool wasBanned = sex->isChecked();
  sex->click();
  const uint32_t sent = page->BannedFromBoxes();
  // Bit 1 has the value 2. It must now be the opposite of what it was before the click.
  EXPECT_EQ((sent & 2u) != 0, !wasBanned);
  // The other bits stay as they were, except for the pair: a ticked box sends both of its bits. If
  // the engine had just bit 23, 0x800000, the page sends 0xC00000. An unticked box leaves the
  // expected value at the engine's bits.
  EXPECT_EQ(sent & ~2u, page->CategoryBox(22)->isChecked() ? (bits & ~2u) | (3u << 22) : bits & ~2u);
  EXPECT_TRUE(ReadsAs(38, 33, "1BannedCategories", std::to_string(sent)));
  page->CheckIpBox()->click();
  EXPECT_TRUE(ReadsAs(38, 33, "1CheckIP", page->CheckIpBox()->isChecked() ? "1" : "0"));
}

}  // namespace
