// The connect dialog, the recent engines, the Options sheet, the About box, the toolbar's
// customize dialog and every dialog's Help button, without an engine.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "TzOrrery/dialogs/AdSiteDlg.h"
#include "TzOrrery/dialogs/EngineLoginDlg.h"
#include "TzOrrery/dialogs/FilterSiteDlg.h"
#include "TzOrrery/dialogs/SchedulerItemDlg.h"
#include "TzOrrery/dialogs/SiteDlg.h"
#include "TzOrrery/frame/GeneralOptions.h"
#include "TzOrrery/frame/ListPropPage.h"
#include "TzOrrery/frame/ManagerAboutDlg.h"
#include "TzOrrery/frame/OptionsDlg.h"
#include "TzOrrery/frame/ToolBarCustomizeDlg.h"
#include "TzOrrery/frame/TzToolBar.h"
#include "TzOrrery/session/ServerMruList.h"
#include "common/desktop/DibStatic.h"
#include "common/records/SchedulerItem.h"
#include "common/records/Site.h"
#include "common/records/VersionText.h"
#include "common/settings/SettingsStore.h"
#include "engine/proxy/records/AdSite.h"
#include "engine/proxy/records/FilterSite.h"
#include "platform/registry/Registry.h"
#include "tests/TzOrrery/ShellTestSupport.h"

namespace {

using namespace shell_test;

// Reads the engines back from the settings, so a test checks what was really saved and not what a
// dialog still holds. The vectors run oldest first: the last name is the newest engine, the one
// the connect dialog shows in row 0.
SavedServers Servers(CTzOrreryApp& app) {
  SavedServers servers;
  app.Settings().ReadServers(&servers);
  return servers;
}

// Port, user and password are derived from the position and the name, so each field shows which
// engine it came from. With {"a", "b", "c"}, the newest is c with port 1002, user-c and pw-c.
void Save(CTzOrreryApp& app, const std::vector<std::string>& names) {
  SavedServers servers;
  // The four vectors are parallel: one index ties a name to its port, user and password, so each
  // pass has to add to all four.
  for (size_t i = 0; i < names.size(); ++i) {
    servers.names.push_back(names[i]);
    servers.ports.push_back(static_cast<int32_t>(1000 + i));
    servers.userIds.push_back("user-" + names[i]);
    servers.passwords.push_back("pw-" + names[i]);
  }
  app.Settings().WriteServers(servers);
}

// Every value of the manager's hive, by section and name.
std::map<std::string, std::string> HiveValues() {
  std::map<std::string, std::string> all;
  std::vector<std::string> sections;
  tz::Registry::EnumKeys(tz::RegRoot::kUsers, kManagerBaseKey, &sections);
  // Goes one level deep only. The section name is appended to the base key as it stands, so the
  // base key has to bring its own trailing separator.
  for (const std::string& section : sections) {
    std::vector<tz::RegValue> values;
    tz::Registry::EnumValues(tz::RegRoot::kUsers, std::string(kManagerBaseKey) + section, &values);
    for (const tz::RegValue& value : values) {
      // The section in the key keeps equal value names of different sections apart. Text and
      // number are joined so that a change in either one makes two snapshots differ.
      all[section + "\\" + value.name] = value.data + "/" + std::to_string(value.dword);
    }
  }
  return all;
}

// The app exists but is not started. Most tests build the dialog straight on it; those that need a
// running window or a login call Start() themselves, after setting how the start should behave.
class ConnectDialogTest : public ShellFixture {};

TEST_F(ConnectDialogTest, OpensOnTheNewestEngineAndListsTheNewestFirst) {
  Save(*app, {"a", "b", "c"});
  // Planted so that the check after the next line proves that building the dialog clears the
  // password of an earlier login.
  app->SetCurrentPassword("left over");
  CEngineLoginDlg dialog(*app);
  EXPECT_EQ(app->GetCurrentPassword(), "");
  ASSERT_EQ(dialog.EngineBox()->count(), 3);
  EXPECT_EQ(dialog.EngineBox()->itemText(0), "c");
  EXPECT_EQ(dialog.EngineBox()->itemText(1), "b");
  EXPECT_EQ(dialog.EngineBox()->itemText(2), "a");
  EXPECT_EQ(dialog.EngineBox()->currentText(), "c");
  EXPECT_EQ(dialog.PortEdit()->text(), "1002");
  EXPECT_EQ(dialog.UserIdEdit()->text(), "user-c");
  EXPECT_EQ(dialog.PasswordEdit()->text(), "pw-c");
  EXPECT_TRUE(dialog.RememberBox()->isChecked());

  // Row 2 is the oldest saved engine.
  dialog.EngineBox()->setCurrentIndex(2);
  // setCurrentIndex() does not send activated(), which Qt keeps for a choice made by the user.
  // Without this line the handler for a picked engine would not be exercised as it is in use.
  emit dialog.EngineBox()->activated(2);
  EXPECT_EQ(dialog.PortEdit()->text(), "1000");
  EXPECT_EQ(dialog.UserIdEdit()->text(), "user-a");
}

// The dialog as the user meets it: shown, with the focus where it put it.
QWidget* ShowAndFocus(QDialog& dialog) {
  dialog.show();
  dialog.activateWindow();
  // The focus is read only after the window is active. Before that, focusWidget() may be null or
  // belong to another window, and callers would send their keys to the wrong place.
  EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
  return QApplication::focusWidget();
}

TEST_F(ConnectDialogTest, EnterInTheServerBoxIsOkAtOnce) {
  Save(*app, {"a", "b"});
  CEngineLoginDlg dialog(*app);
  QWidget* focus = ShowAndFocus(dialog);
  // An editable combo box has a line edit as its child, so the check below accepts the box itself
  // or a widget directly inside it.
  ASSERT_NE(focus, nullptr);
  // With a remembered password the focus starts in the server box.
  EXPECT_TRUE(focus == dialog.EngineBox() || focus->parentWidget() == dialog.EngineBox());
  // A real key press and not a call of accept(), so the way from the focused widget to the
  // dialog's OK is tested too.
  QTest::keyClick(focus, Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(app->Settings().GetCurrentServer(), "b");
  EXPECT_EQ(app->GetCurrentPassword(), "pw-b");
}

TEST_F(ConnectDialogTest, TheRememberBoxFollowsTheEnginePicked) {
  SavedServers servers;
  // The tick is not among the fields written here, so the dialog has to derive it from the rest of
  // the entry. "forgets" comes last, is therefore the newest, and is what the dialog opens on.
  servers.names = {"keeps", "forgets"};
  servers.ports = {1001, 1002};
  servers.userIds = {"Admin", "Admin"};
  servers.passwords = {"kept", ""};
  app->Settings().WriteServers(servers);
  {
    CEngineLoginDlg dialog(*app);
    ShowAndFocus(dialog);
    EXPECT_FALSE(dialog.RememberBox()->isChecked());
    // Row 0 is the newest; the arrow picks the older one, whose password is remembered.
    QTest::keyClick(dialog.EngineBox(), Qt::Key_Down);
    EXPECT_EQ(dialog.EngineBox()->currentText(), "keeps");
    EXPECT_EQ(dialog.PasswordEdit()->text(), "kept");
    EXPECT_TRUE(dialog.RememberBox()->isChecked());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  // Accepting "keeps" moved it to the end as the newest engine; no entry was added.
  EXPECT_EQ(Servers(*app).names, (std::vector<std::string>{"forgets", "keeps"}));
  EXPECT_EQ(app->Settings().GetCurrentServerPassword(), "kept");

  // The order is now reversed, so the dialog opens on the remembered engine and the same arrow key
  // goes from ticked to unticked. The first dialog covered the opposite direction.
  CEngineLoginDlg dialog(*app);
  ShowAndFocus(dialog);
  EXPECT_TRUE(dialog.RememberBox()->isChecked());
  QTest::keyClick(dialog.EngineBox(), Qt::Key_Down);
  EXPECT_EQ(dialog.EngineBox()->currentText(), "forgets");
  EXPECT_EQ(dialog.PasswordEdit()->text(), "");
  EXPECT_FALSE(dialog.RememberBox()->isChecked());
}

TEST_F(ConnectDialogTest, OkSavesTheEngineAsTheNewestAndKeepsTen) {
  Save(*app, {"a", "b", "c"});
  {
    CEngineLoginDlg dialog(*app);
    // The name is typed and not picked from the list, so the dialog itself has to notice that b is
    // already saved.
    dialog.EngineBox()->setEditText("b");
    dialog.PortEdit()->setText("40000");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  SavedServers servers = Servers(*app);
  // b moved from the middle to the end, and 40000 took the place of its port 1001. Three engines
  // stay three.
  EXPECT_EQ(servers.names, (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(servers.ports.back(), 40000);
  EXPECT_EQ(app->Settings().GetCurrentServerPort(), 40000);

  // Eight more distinct engines: the eleventh drops the oldest.
  for (int i = 0; i < 8; ++i) {
    CEngineLoginDlg dialog(*app);
    dialog.EngineBox()->setEditText(QStringLiteral("e%1").arg(i));
    dialog.accept();
  }
  servers = Servers(*app);
  // a, c, b and e0 to e7 make eleven. Dropping a, the oldest, leaves ten with c in front and e7
  // last.
  ASSERT_EQ(servers.names.size(), 10u);
  EXPECT_EQ(servers.names.front(), "c");
  EXPECT_EQ(servers.names.back(), "e7");
}

TEST_F(ConnectDialogTest, AnUntickedRememberSavesNoPasswordButStillLogsInWithIt) {
  Save(*app, {"a"});
  CEngineLoginDlg dialog(*app);
  dialog.EngineBox()->setEditText("server7");
  dialog.UserIdEdit()->setText("Admin");
  dialog.PasswordEdit()->setText("typed");
  dialog.RememberBox()->setChecked(false);
  dialog.accept();
  EXPECT_EQ(app->Settings().GetCurrentServer(), "server7");
  EXPECT_EQ(app->Settings().GetCurrentServerUserID(), "Admin");
  // The password has two homes: the settings keep it for later starts, the app object for the
  // present run. Unticked, only the app object receives it.
  EXPECT_EQ(app->Settings().GetCurrentServerPassword(), "");
  EXPECT_EQ(app->GetCurrentPassword(), "typed");
}

TEST_F(ConnectDialogTest, APortOutsideOneTo65535IsRefusedAndNothingIsSaved) {
  Save(*app, {"a"});
  // 0 and 65536 lie one step outside the range at either end, and "x" is not a number.
  for (const char* port : {"0", "65536", "x", ""}) {
    // Emptied on each pass, so the count of 1 below belongs to this port and is not a running
    // total.
    boxes.boxes.clear();
    CEngineLoginDlg dialog(*app);
    dialog.EngineBox()->setEditText("b");
    dialog.PortEdit()->setText(port);
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted) << port;
    EXPECT_EQ(boxes.Count("Please enter an integer between 1 and 65535."), 1u) << port;
    // The refusal comes before any saving: b must not appear even though its name was valid.
    EXPECT_EQ(Servers(*app).names, std::vector<std::string>{"a"}) << port;
  }
  // The upper limit itself is accepted, which pins the range as inclusive.
  CEngineLoginDlg dialog(*app);
  dialog.EngineBox()->setEditText("b");
  dialog.PortEdit()->setText("65535");
  dialog.accept();
  EXPECT_EQ(app->Settings().GetCurrentServerPort(), 65535);
}

TEST_F(ConnectDialogTest, ARememberedPasswordSurvivesAFailedLoginAndGoesOnlyWithOneThatSucceeds) {
  ScriptedPeer refusing;
  ScriptedPeer accepting;
  // The last argument is the peer's answer to a login: 0 ends in a refusal here, 1 in a
  // connection.
  AnswerLogins(refusing, 0);
  AnswerLogins(accepting, 1);
  SaveEngine(*app, refusing.Port(), "Admin", "good");
  // With 1, Start() brings up the connect dialog by itself. The tests that want no dialog and no
  // engine use 2.
  app->Settings().SetWhenStarting(1);
  int dialogs = 0;
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CEngineLoginDlg*>(modal);
    // The driver is handed modal widgets of whatever kind; those that are not the connect dialog
    // must neither be counted nor touched.
    if (dialog == nullptr) return;
    ++dialogs;
    // Holds for all three showings: at first, after "wrong" was refused, and after the second
    // dialog was cancelled. A typed password replaces the saved one only after the engine has
    // accepted it.
    EXPECT_EQ(dialog->PasswordEdit()->text(), "good") << dialogs;
    EXPECT_TRUE(dialog->RememberBox()->isChecked()) << dialogs;
    // The counter selects the step. The first dialog sends a wrong password to the refusing peer,
    // the second is cancelled, and the third, opened by the Connect command, goes to the accepting
    // peer.
    if (dialogs == 1) {
      dialog->PasswordEdit()->setText("wrong");
      dialog->accept();
    } else if (dialogs == 2) {
      dialog->reject();  // asked again after the refusal
    } else {
      dialog->PortEdit()->setText(QString::number(accepting.Port()));
      dialog->PasswordEdit()->setText("better");
      dialog->accept();
    }
  });
  Start();
  // The count rises while the dialog is still open, so the wait also asks that no modal widget is
  // left.
  ASSERT_TRUE(PumpUntil([&] { return dialogs == 2 && !QApplication::activeModalWidget(); }, 20s));
  EXPECT_EQ(boxes.Count("Invalid login.  Please try again."), 1u);
  EXPECT_GE(refusing.frames.size(), 2u);
  EXPECT_EQ(app->Settings().GetCurrentServerPassword(), "good");

  Frame().RunCommand(CMainFrame::kCmdConnect);
  // Waits for a filled tree and not just for a connection, so that the login has been carried
  // through before the saved values are compared.
  ASSERT_TRUE(PumpUntil(
      [&] { return Tree().IsConnected() && !Tree().IsPopulating() && Tree().topLevelItemCount() > 0; }, 20s));
  EXPECT_EQ(dialogs, 3);
  EXPECT_EQ(app->Settings().GetCurrentServerPassword(), "better");
  EXPECT_EQ(app->Settings().GetCurrentServerPort(), static_cast<int32_t>(accepting.Port()));
}

// The counterpart of the test above: there the remembered password came back after a refusal, here
// there is none to return to and only the tick is carried over.
TEST_F(ConnectDialogTest, TheUsersTickSurvivesARefusedLogin) {
  ScriptedPeer refusing;
  ScriptedPeer accepting;
  AnswerLogins(refusing, 0);
  AnswerLogins(accepting, 1);
  SaveEngine(*app, refusing.Port(), "Admin", "");
  app->Settings().SetWhenStarting(1);
  int dialogs = 0;
  ModalDriver driver([&](QWidget* modal) {
    auto* dialog = dynamic_cast<CEngineLoginDlg*>(modal);
    if (dialog == nullptr) return;
    ++dialogs;
    if (dialogs == 1) {
      EXPECT_FALSE(dialog->RememberBox()->isChecked());
      dialog->PasswordEdit()->setText("wrong");
      // The dialog opened unticked, so a tick on its second showing can only come from this line.
      dialog->RememberBox()->setChecked(true);
      dialog->accept();
      return;
    }
    // Asked again after the refusal: the tick stays, the refused password does not.
    EXPECT_TRUE(dialog->RememberBox()->isChecked());
    EXPECT_EQ(dialog->PasswordEdit()->text(), "");
    // Asks the dialog for its own focus widget, which Qt remembers even while the window is not
    // active, so the check does not depend on the window manager.
    EXPECT_EQ(dialog->focusWidget(), dialog->PasswordEdit());
    dialog->PortEdit()->setText(QString::number(accepting.Port()));
    dialog->PasswordEdit()->setText("right");
    dialog->accept();
  });
  Start();
  ASSERT_TRUE(PumpUntil(
      [&] { return Tree().IsConnected() && !Tree().IsPopulating() && Tree().topLevelItemCount() > 0; }, 20s));
  // Exactly two showings: the second login succeeded and was not followed by another question.
  EXPECT_EQ(dialogs, 2);
  EXPECT_EQ(boxes.Count("Invalid login.  Please try again."), 1u);
  EXPECT_EQ(app->Settings().GetCurrentServerPassword(), "right");
}

TEST(ServerMruListTest, AddMovesAnEngineToTheTopWithoutRegardToCase) {
  // Declared first so that it is destroyed last, after the settings and the lists that work on it.
  ScratchHive hive;
  CManagerSettings settings;
  CServerMruList list(settings, 3);
  struct Step {
    const char* added;
    std::vector<std::string> after;
  };
  // "A" matches the older "a", which goes, and the new spelling takes the top: A, c, b. "B" does
  // the same with "b". "d" is new, so the last entry, c, falls off and leaves d, B, A.
  const Step steps[] = {
      {"a", {"a", "", ""}},   {"b", {"b", "a", ""}},  {"c", {"c", "b", "a"}},
      {"A", {"A", "c", "b"}}, {"B", {"B", "A", "c"}}, {"d", {"d", "B", "A"}},
  };
  for (const Step& step : steps) {
    list.Add(step.added);
    std::vector<std::string> now;
    // GetSize() gives the fixed number of slots and not the number filled: after the first Add it
    // is already 3, with two blank slots behind "a".
    for (int32_t i = 0; i < list.GetSize(); ++i) now.push_back(list.GetAt(static_cast<size_t>(i)));
    EXPECT_EQ(now, step.after) << step.added;
  }
  list.WriteList();
  // A second list over the same settings has nothing in memory, so what it reads can only be what
  // WriteList() stored.
  CServerMruList again(settings, 3);
  again.ReadList();
  EXPECT_EQ(again.GetAt(0), "d");
  EXPECT_EQ(again.GetAt(2), "A");
  // This number counts from 1 where GetAt() counts from 0: both name the newest engine here.
  EXPECT_EQ(settings.GetMostRecentServer(1), "d");
}

TEST_F(ConnectDialogTest, ARecentListOfSizeZeroShowsAndWritesNothing) {
  // Set before Start(), so that the whole run, from start to exit, goes without a list.
  app->Settings().SetMruSize(0);
  app->Settings().SetWhenStarting(2);
  Start();
  EXPECT_EQ(app->GetMruList(), nullptr);
  // With no list object, adding an engine, rebuilding the menu and leaving the program each meet a
  // null list and have to do without it.
  app->AddToRecentFileList("server7");
  Frame().RebuildRecentMenu();
  app->ExitInstance();
  EXPECT_FALSE(
      tz::Registry::KeyExists(tz::RegRoot::kUsers, std::string(kManagerBaseKey) + "Most Recent Servers"));
}

// The options sheet and the customize dialog work on the main window, so each test here begins
// with one already running.
class OptionsTest : public ShellFixture {
 protected:
  void SetUp() override {
    // Has to come before Start(), which acts on it: 2 means no connection and no connect dialog.
    app->Settings().SetWhenStarting(2);
    Start();
  }
};

TEST_F(OptionsTest, OkAloneChangesNothing) {
  // Both values differ from the defaults, so an OK that wrote defaults over them would show.
  app->Settings().SetMruSize(7);
  app->Settings().SetListStyle(0x81);
  {
    COptionsDlg warmUp(*app, Frame());  // reads, and so writes back, every default once
  }
  // Taken after the warm-up, because the first reading adds values to the hive that would
  // otherwise look like changes made by OK.
  const auto before = HiveValues();
  COptionsDlg dialog(*app, Frame());
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(HiveValues(), before);
  EXPECT_EQ(app->Settings().GetMruSize(), 7);
  EXPECT_EQ(app->Settings().GetListStyle(), 0x81);
}

// The window manager draws the caption: the box shows the stored value and cannot change it.
TEST_F(OptionsTest, TheShadedTitleBoxKeepsItsValueAndSaysWhyItIsOff) {
  // Both values are tried: a box that always showed one state, or an OK that always wrote one,
  // would pass with a single value.
  for (const int32_t stored : {0, 1}) {
    app->Settings().SetShadedTitle(stored);
    COptionsDlg dialog(*app, Frame());
    QCheckBox* box = dialog.General()->ShadedTitleBox();
    EXPECT_FALSE(box->isEnabled());
    EXPECT_EQ(box->isChecked(), stored == 1);
    EXPECT_EQ(box->toolTip().toStdString(), CGeneralOptions::kShadedTitleTip);
    dialog.accept();
    EXPECT_EQ(app->Settings().GetShadedTitle(), stored);
  }
}

TEST_F(OptionsTest, ARecentListSizeOfZeroOrSeventeenIsRefused) {
  for (const char* size : {"0", "17"}) {
    boxes.boxes.clear();
    COptionsDlg dialog(*app, Frame());
    // The sheet is moved away from page 0 first, so that finding it there afterwards proves that
    // the refusal brought the page with the bad field forward.
    dialog.Sheet()->setCurrentIndex(2);
    dialog.General()->MruSizeEdit()->setText(size);
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted) << size;
    EXPECT_EQ(dialog.Sheet()->currentIndex(), 0) << size;
    EXPECT_EQ(boxes.Count("Please enter an integer between 1 and 16."), 1u) << size;
    // 4 was in force before the dialog opened, and it stays.
    EXPECT_EQ(app->Settings().GetMruSize(), 4) << size;
  }
  COptionsDlg dialog(*app, Frame());
  dialog.General()->MruSizeEdit()->setText("16");
  dialog.accept();
  EXPECT_EQ(app->Settings().GetMruSize(), 16);
  // OK also resizes the list of the running program, without a restart. GetSize() reports its 16
  // slots, however few of them are filled.
  ASSERT_NE(app->GetMruList(), nullptr);
  EXPECT_EQ(app->GetMruList()->GetSize(), 16);
}

TEST_F(OptionsTest, TheSheetReopensOnItsLastPageAndListDefaultsGive48) {
  // 0xC9 is 0x80 + 0x40 + 0x08 + 0x01. The page cannot show both activation bits, so it gives up
  // 0x40 and reports 0x89, while the stored value stays 0xC9 until OK.
  app->Settings().SetListStyle(0xC9);
  {
    COptionsDlg dialog(*app, Frame());
    dialog.Sheet()->setCurrentIndex(2);
    // Cancelled on purpose: the last page is remembered without an OK.
    dialog.reject();
  }
  COptionsDlg dialog(*app, Frame());
  EXPECT_EQ(dialog.Sheet()->currentIndex(), 2);
  EXPECT_EQ(dialog.List()->GetStyle(), 0x89);  // both activation bits: Two Click wins
  dialog.List()->SetDefaults();
  EXPECT_EQ(app->Settings().GetListStyle(), 0xC9);  // not yet written
  dialog.accept();
  // 48 is 0x30 and shares no bit with 0xC9, so the defaults replace the old style and are not
  // merged into it.
  EXPECT_EQ(app->Settings().GetListStyle(), 48);
}

TEST_F(OptionsTest, ChangedTooltipsAndListStyleAreAnnouncedAfterOk) {
  CTzMachine* noSession = nullptr;
  HintRecorder hints(app->Document(), noSession);
  ModalDriver driver([](QWidget* modal) {
    if (auto* dialog = dynamic_cast<COptionsDlg*>(modal)) {
      dialog->General()->TooltipsBox()->setChecked(false);
      dialog->List()->SetDefaults();
      dialog->accept();
    }
  });
  // Makes the default style, 48, a real change. The driver's function runs only once the dialog is
  // open, so this value is in place before the page reads it.
  app->Settings().SetListStyle(0);
  Frame().RunCommand(CMainFrame::kCmdOptions);
  // Done when the driver has seen a modal widget and none is left open.
  ASSERT_TRUE(PumpUntil([&] { return driver.count == 1 && QApplication::activeModalWidget() == nullptr; }));
  EXPECT_EQ(driver.count, 1);
  // One hint for each changed setting: a second one would make the open pages do their work twice.
  EXPECT_EQ(hints.Count(kHintListStyleChanged), 1u);
  EXPECT_EQ(hints.Count(kHintTooltipsChanged), 1u);
  EXPECT_FALSE(app->GetTooltipsFlag());
}

TEST_F(OptionsTest, TheAboutBoxShowsNotConnectedWithoutAnEngine) {
  CManagerAboutDlg about(*app, &Frame());
  EXPECT_EQ(about.GetEngineVersionText(), "Engine Version: Not Connected");
  // Found by its object name: if the label is renamed in the dialog, findChild() returns null
  // here.
  EXPECT_EQ(about.findChild<QLabel*>("version")->text().toStdString(), "Version " + app->GetVersionText());
  // A picture that was not laid out would have an empty destination.
  EXPECT_GT(about.Picture(0)->Destination().width(), 0);
  EXPECT_GT(about.Picture(1)->Destination().width(), 0);
  // A click on the link opens its address through the seam.
  QTest::mouseClick(about.LinkStatic(), Qt::LeftButton);
  EXPECT_EQ(openedUrls, std::vector<std::string>{CManagerAboutDlg::kMakersAddress});
}

TEST_F(OptionsTest, TheAboutButtonCannotBeRemovedAndTheToolbarIsSaved) {
  ModalDriver driver([](QWidget* modal) {
    auto* dialog = dynamic_cast<CToolBarCustomizeDlg*>(modal);
    if (dialog == nullptr) return;
    SavePicture(*dialog, "dialog_customize_toolbar");
    QListWidget* current = dialog->CurrentList();
    current->setCurrentRow(current->count() - 1);  // About
    // Remove() reports a refusal through its result, and About stays where it is.
    EXPECT_FALSE(dialog->Remove());
    current->setCurrentRow(0);  // Connect
    EXPECT_TRUE(dialog->Remove());
    dialog->AvailableList()->setCurrentRow(dialog->AvailableList()->count() - 1);  // Exit
    dialog->Insert();
    // Cancel does not undo anything: the expected buttons below include both changes, since they
    // take effect as they are made.
    dialog->reject();
  });
  Frame().CustomizeToolBar();
  ASSERT_TRUE(PumpUntil([&] { return driver.count == 1 && QApplication::activeModalWidget() == nullptr; }));
  ASSERT_EQ(driver.count, 1);
  // Traced from the defaults: Connect leaves row 0, and Exit is inserted in that same place. The
  // rest, up to About at the end, keeps its order.
  std::vector<int32_t> expected = CMainFrame::DefaultToolBarButtons();
  expected.erase(expected.begin());
  expected.insert(expected.begin(), CMainFrame::kCmdExit);
  EXPECT_EQ(Frame().GetToolBarButtons(), expected);
  std::string saved;
  ASSERT_TRUE(app->Settings().GetToolBarState(&saved));
  // The saved state holds four bytes for each button and nothing else.
  EXPECT_EQ(saved.size(), expected.size() * 4);

  // The next start restores it.
  app->ExitInstance();
  // A new app object knows nothing of the old one's toolbar, so the buttons found after its start
  // can only come from the saved state.
  app = std::make_unique<CTzOrreryApp>();
  Start();
  EXPECT_EQ(Frame().GetToolBarButtons(), expected);
}

TEST_F(OptionsTest, TheCustomizeListsShowEveryButtonWholeAtTheToolbarsSize) {
  ModalDriver driver([](QWidget* modal) {
    auto* dialog = dynamic_cast<CToolBarCustomizeDlg*>(modal);
    if (dialog == nullptr) return;
    for (QListWidget* list : {dialog->AvailableList(), dialog->CurrentList()}) {
      // -1 means that no row with an icon has been met yet. The first one sets the height that the
      // later ones in the same list must match.
      int iconRowHeight = -1;
      for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        const std::string name = item->text().toStdString();
        // Nothing cut by the list's edge or its scroll bar.
        EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(item))) << name;
        // A row without an icon has to fit into the list as well, but its height is not compared.
        if (item->icon().isNull()) continue;
        // One picture size for every button, as on the toolbar itself.
        const int height = list->visualItemRect(item).height();
        if (iconRowHeight < 0) iconRowHeight = height;
        EXPECT_EQ(height, iconRowHeight) << name;
      }
      EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
      EXPECT_FALSE(list->verticalScrollBar()->isVisible());
    }
    SavePicture(*dialog, "dialog_customize_toolbar_whole");
    dialog->reject();
  });
  Frame().CustomizeToolBar();
  ASSERT_TRUE(PumpUntil([&] { return driver.count == 1 && QApplication::activeModalWidget() == nullptr; }));
  EXPECT_EQ(driver.count, 1);
}

// Each dialog's Help button, found by its role.
QPushButton* HelpButton(QDialog& dialog) {
  for (QDialogButtonBox* box : dialog.findChildren<QDialogButtonBox*>()) {
    for (QAbstractButton* button : box->buttons()) {
      // Found by role, so the caption may change freely. The cast gives null for a button of
      // another class, as does a search without a match, so the caller needs one check only.
      if (box->buttonRole(button) == QDialogButtonBox::HelpRole) return qobject_cast<QPushButton*>(button);
    }
  }
  return nullptr;
}

TEST_F(OptionsTest, EveryHelpButtonSaysThatNoHelpIsInstalled) {
  CSite site;
  CFilterSite filterSite;
  CAdSite adSite;
  CSchedulerItem item;
  // Functions and not ready dialogs, so that each dialog is built, tried and destroyed before the
  // next one exists. They capture the four records by reference, which therefore have to outlive
  // the loop.
  const std::vector<std::pair<std::string, std::function<QDialog*()>>> dialogs = {
      {"site", [&] { return new CSiteDlg(site, "", &Frame()); }},
      {"filter site", [&] { return new CFilterSiteDlg(filterSite, &Frame()); }},
      {"ad site", [&] { return new CAdSiteDlg(adSite, "report@example.test", &Frame()); }},
      {"scheduled item", [&] { return new CSchedulerItemDlg(item, &Frame()); }},
      {"advanced schedule", [&] { return new CAdvancedScheduleDlg(item, &Frame()); }},
      {"connect", [&] { return new CEngineLoginDlg(*app, &Frame()); }},
      {"options", [&] { return new COptionsDlg(*app, Frame()); }},
      {"customize toolbar", [&] { return new CToolBarCustomizeDlg(Frame(), &Frame()); }},
  };
  for (const auto& [name, make] : dialogs) {
    // The main window is the parent of each dialog, but deleting a child in Qt takes it off its
    // parent's list, so it is not deleted a second time.
    std::unique_ptr<QDialog> dialog(make());
    dialog->show();
    // Cleared so that the text left by the previous dialog cannot pass for this one's.
    Frame().SetMessageText("");
    QPushButton* help = HelpButton(*dialog);
    ASSERT_NE(help, nullptr) << name;
    help->click();
    EXPECT_EQ(Frame().GetMessageText(), "No help is installed.") << name;
  }
  // Each click asked for help exactly once, also in the dialogs that have another help text of
  // their own to set.
  EXPECT_EQ(helpIds.size(), dialogs.size());
}

}  // namespace
