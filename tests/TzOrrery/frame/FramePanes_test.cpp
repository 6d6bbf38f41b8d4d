// The main window's two panes as the user meets them, against an engine played on loopback:
// the page of the selected node scrolls inside its pane whatever its height and the tree keeps
// its width; Ctrl+F6, and Alt+F6 or Shift+Ctrl+F6 backwards, step through a form page's controls
// before the other pane; the status line comes back after a menu, and says "Ready" again once
// the step after "No help" is taken; Disconnect follows a session that the login closed; New's
// record dialog opens over the window and goes with the connection.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TzOrrery/dialogs/SiteDlg.h"
#include "TzOrrery/frame/TzToolBar.h"
#include "TzOrrery/pages/form/ConfigOptionsView.h"
#include "TzOrrery/pages/form/SievemarkView.h"
#include "TzOrrery/pages/form/TzFormView.h"
#include "TzOrrery/pages/list/ItemListView.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/records/VersionText.h"
#include "tests/TzOrrery/ShellTestSupport.h"

namespace {

using namespace shell_test;

size_t CountStartingWith(const std::vector<std::string>& frames, const std::string& prefix) {
  size_t count = 0;
  for (const std::string& frame : frames) count += frame.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

// What the engine answers, by value request code: the reply code and the values by name.
struct Answers {
  int reply;
  std::map<std::string, std::string> values;
};

const std::map<int, Answers>& EngineValues() {
  static const std::map<int, Answers> values = {
      {34,
       {6,
        {{"SysAdminLine1", "Line one"},
         {"SysAdminLine2", ""},
         {"SysAdminLine3", "third"},
         {"Port", "8080"},
         {"AllowRemoteConfig", "1"},
         {"SysTrayEnableFiltering", "1"},
         {"SysTrayEnableSievemark", "0"},
         {"DisplaySplash", "0"},
         {"WarnOnExit", "1"},
         {"RefreshDnsCache", "1"},
         {"AcceptIP", "127.0.0.1"},
         {"AskPasswordAtShutDown", "0"},
         {"ForceIeProxy", "0"},
         {"SysTrayEnablePrefetching", "1"},
         {"ShowSystemTrayIcon", "2"}}}},
      {38,
       {33,
        {{"BannedCategories", "0"},
         {"CheckIP", "1"},
         {"Running", "1"},
         {"IPRunning", "1"},
         {"EnableSievemark", "1"},
         {"VQPRO", "1"},
         {"VQFileTime", "926000000"},
         {"VQIPFileTime", "926000000"}}}},
  };
  return values;
}

class FramePanesTest : public ShellFixture {
 protected:
  // The manager at `size`, connected to an engine that logs it in (when `accepts`) and
  // answers the value requests of the general and category pages.
  void StartConnected(const QSize& size, bool accepts = true) {
    engine.onFrame = [accepts](ScriptedPeer& peer, const std::string& payload) {
      if (payload == Text("67"))
        peer.SendText(std::string("36 1 + ") + (accepts ? "1 " : "0 ") + GetVersionText());
      // A value request: "34 1Port" (its code, a blank, the type flag, the name).
      const std::string text = payload.substr(0, payload.find('\0'));
      const size_t blank = text.find(' ');
      if (blank == std::string::npos || blank + 2 > text.size()) return;
      const auto found = EngineValues().find(std::atoi(text.substr(0, blank).c_str()));
      if (found == EngineValues().end()) return;
      const std::string name = text.substr(blank + 2);
      const auto value = found->second.values.find(name);
      if (value != found->second.values.end())
        peer.SendText(std::to_string(found->second.reply) + " 1 + " + name + " " + value->second);
    };
    SaveEngine(*app, engine.Port());
    app->Settings().SetWhenStarting(0);
    app->Settings().SetLastSelected(kNodeTzmonitor, 0);
    app->Settings().SaveWindowPosition(TzRect{20, 40, 20 + size.width(), 40 + size.height()});
    Start();
    if (!accepts) return;
    ASSERT_TRUE(PumpUntil([&] { return Tree().IsConnected() && Tree().topLevelItemCount() == 7; }, 20s));
  }
  CTzMachineItem* Node(int32_t type) {
    CTzMachine& session = *Tree().GetSession();
    CTzMachineItem* node = nullptr;
    for (size_t i = 0; i < session.GetTopNodeCount() && node == nullptr; ++i)
      node = FindNode(*session.GetTopNode(i), type);
    return node;
  }
  // The form page of the node of `type`, once the engine's values have filled it.
  template <class Page>
  Page* Select(int32_t type) {
    Tree().setCurrentItem(Tree().ItemOf(Node(type)));
    auto* page = dynamic_cast<Page*>(Frame().GetPage());
    if (page == nullptr || !PumpUntil([&] { return page->AllReceived(); })) return nullptr;
    PumpFor(50ms);
    return page;
  }
  int TreeWidth() { return Frame().findChild<QSplitter*>()->sizes().front(); }
  // The scroll area that holds the page, or null when the page stands in the splitter itself.
  QScrollArea* PageArea() {
    for (QWidget* up = Frame().GetPage()->parentWidget(); up != nullptr; up = up->parentWidget()) {
      if (auto* area = qobject_cast<QScrollArea*>(up)) return area;
    }
    return nullptr;
  }
  void ResizeFrame(const QSize& size) {
    Frame().resize(size);
    PumpUntil([&] { return Frame().size() == size; }, 2s);
    PumpFor(50ms);
  }

  ScriptedPeer engine;
};

TEST_F(FramePanesTest, ATallPageScrollsInItsPaneAndTheTreeKeepsItsWidth) {
  ASSERT_NO_FATAL_FAILURE(StartConnected(QSize(600, 400)));
  const int stored = app->Settings().GetSplitterColumnWidth();
  EXPECT_EQ(stored, 200);
  EXPECT_EQ(TreeWidth(), stored);
  struct Case {
    int32_t type;
    const char* picture;
  };
  for (const Case& c :
       {Case{kNodeTzadmin, "window_general_600x400"}, Case{kNodeSievemark, "window_categories_600x400"}}) {
    SCOPED_TRACE(c.picture);
    CTzFormView* page = c.type == kNodeTzadmin ? static_cast<CTzFormView*>(Select<CConfigOptionsView>(c.type))
                                               : Select<CSievemarkView>(c.type);
    ASSERT_NE(page, nullptr);
    // The window keeps the size it was given, the tree its width, and the page the room its
    // controls need: the part below the pane's edge is scrolled to.
    EXPECT_EQ(Frame().size(), QSize(600, 400));
    EXPECT_EQ(TreeWidth(), stored);
    QScrollArea* area = PageArea();
    ASSERT_NE(area, nullptr);
    EXPECT_GE(page->height(), page->minimumSizeHint().height());
    EXPECT_GE(page->width(), page->minimumSizeHint().width());
    EXPECT_TRUE(area->verticalScrollBar()->isVisible());
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    SavePicture(Frame(), c.picture);
  }

  // Wider and back: the tree's pane keeps its width, the page takes the rest, and the window
  // shrinks back to where it was.
  for (const QSize size : {QSize(1250, 700), QSize(600, 400), QSize(900, 900)}) {
    ResizeFrame(size);
    EXPECT_EQ(Frame().size(), size);
    EXPECT_EQ(TreeWidth(), stored) << size.width();
    EXPECT_EQ(PageArea()->width(), Frame().findChild<QSplitter*>()->width() - stored -
                                       Frame().findChild<QSplitter*>()->handleWidth());
  }
  // A page that fits fills its pane without scroll bars.
  EXPECT_FALSE(PageArea()->verticalScrollBar()->isVisible());
  EXPECT_EQ(Frame().GetPage()->size(), PageArea()->viewport()->size());
  SavePicture(Frame(), "window_categories_900x900");

  // The width the user drags the tree to is the one the next start opens with.
  QSplitter* splitter = Frame().findChild<QSplitter*>();
  splitter->setSizes({260, splitter->width() - 260 - splitter->handleWidth()});
  Frame().SaveState();
  EXPECT_EQ(app->Settings().GetSplitterColumnWidth(), 260);
}

TEST_F(FramePanesTest, AWideWindowOpensWithTheTreeAtItsStoredWidth) {
  app->Settings().SetSplitterColumnWidth(260);
  ASSERT_NO_FATAL_FAILURE(StartConnected(QSize(1250, 700)));
  PumpFor(100ms);
  EXPECT_EQ(TreeWidth(), 260);
  ASSERT_NE(Select<CConfigOptionsView>(kNodeTzadmin), nullptr);
  EXPECT_EQ(TreeWidth(), 260);
  EXPECT_EQ(Frame().size(), QSize(1250, 700));
}

TEST_F(FramePanesTest, CtrlF6AltF6AndShiftCtrlF6StepThroughTheFormPageBeforeTheOtherPane) {
  ASSERT_NO_FATAL_FAILURE(StartConnected(QSize(900, 700)));
  auto* page = Select<CConfigOptionsView>(kNodeTzadmin);
  ASSERT_NE(page, nullptr);
  Frame().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
  Tree().setFocus();
  ASSERT_TRUE(PumpUntil([&] { return Tree().hasFocus(); }, 2s));
  auto press = [](Qt::KeyboardModifier modifier) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, modifier);
    return QApplication::focusWidget();
  };

  // Forward: into the page, through its controls as Tab goes, then back to the tree.
  std::vector<QWidget*> forward;
  for (int step = 0; step < 100; ++step) {
    QWidget* focus = press(Qt::ControlModifier);
    if (focus == &Tree()) break;
    ASSERT_TRUE(page->isAncestorOf(focus)) << step;
    forward.push_back(focus);
  }
  ASSERT_TRUE(Tree().hasFocus());
  ASSERT_GE(forward.size(), 10u) << "every field of the page is a step";
  // Each step is where Tab would have gone from the one before.
  for (size_t i = 0; i + 1 < forward.size(); ++i) {
    forward[i]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(forward[i], Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), forward[i + 1]) << i;
  }
  Tree().setFocus();
  ASSERT_TRUE(PumpUntil([&] { return Tree().hasFocus(); }, 2s));

  // Backward, with Alt+F6 and with Shift+Ctrl+F6: the same controls the other way round, from
  // the tree into the page's last.
  for (const Qt::KeyboardModifiers back :
       {Qt::KeyboardModifiers(Qt::AltModifier), Qt::ControlModifier | Qt::ShiftModifier}) {
    SCOPED_TRACE(back == Qt::AltModifier ? "Alt+F6" : "Shift+Ctrl+F6");
    Tree().setFocus();
    ASSERT_TRUE(PumpUntil([&] { return Tree().hasFocus(); }, 2s));
    std::vector<QWidget*> backward;
    for (int step = 0; step < 100; ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, back);
      QWidget* focus = QApplication::focusWidget();
      if (focus == &Tree()) break;
      ASSERT_TRUE(page->isAncestorOf(focus)) << step;
      backward.push_back(focus);
    }
    EXPECT_EQ(std::vector<QWidget*>(backward.rbegin(), backward.rend()), forward);
  }

  // A list page is one control: the keys go straight to the other pane.
  Tree().setCurrentItem(Tree().ItemOf(Node(kNodeTzschedule)));
  ASSERT_TRUE(Frame().GetPage()->IsListPage());
  Tree().setFocus();
  ASSERT_TRUE(PumpUntil([&] { return Tree().hasFocus(); }, 2s));
  QWidget* list = press(Qt::ControlModifier);
  EXPECT_TRUE(Frame().GetPage()->isAncestorOf(list));
  EXPECT_EQ(press(Qt::ControlModifier), &Tree());
}

TEST_F(FramePanesTest, TheStatusLineComesBackAfterAMenuCloses) {
  ASSERT_NO_FATAL_FAILURE(StartConnected(QSize(900, 700)));
  ASSERT_EQ(Frame().GetMessageText(), "Ready");
  Frame().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
  for (QMenu* menu : Frame().menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
    SCOPED_TRACE(menu->title().toStdString());
    menu->popup(Frame().mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(PumpUntil([&] { return menu->isVisible(); }, 2s));
    // The entry under the pointer says what it does, in the status line.
    QAction* entry = nullptr;
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator() && !action->statusTip().isEmpty() && action->isEnabled()) {
        entry = action;
        break;
      }
    }
    if (entry != nullptr) {
      QTest::mouseMove(menu, menu->actionGeometry(entry).center());
      menu->setActiveAction(entry);
      ASSERT_TRUE(
          PumpUntil([&] { return Frame().GetMessageText() == entry->statusTip().toStdString(); }, 2s));
    }
    menu->close();
    ASSERT_TRUE(PumpUntil([&] { return !menu->isVisible(); }, 2s));
    PumpFor(20ms);
    EXPECT_EQ(Frame().GetMessageText(), "Ready");
    EXPECT_EQ(Frame().statusBar()->currentMessage().toStdString(), "Ready");
  }
  // So does a text that a page or the session set while the menu was open.
  QMenu* file = Frame().menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly).front();
  file->popup(Frame().mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(PumpUntil([&] { return file->isVisible(); }, 2s));
  QAction* connect = Frame().GetCommand(CMainFrame::kCmdConnect);
  file->setActiveAction(connect);
  Frame().SetMessageText("Connecting to 127.0.0.1...");
  file->close();
  ASSERT_TRUE(PumpUntil([&] { return !file->isVisible(); }, 2s));
  PumpFor(20ms);
  EXPECT_EQ(Frame().GetMessageText(), "Connecting to 127.0.0.1...");
}

// The answer to a step of the user's (no help is installed) stays until the next step, as a
// menu entry's own text does: another node, a menu, the end of the connection.
TEST_F(FramePanesTest, NoHelpGoesFromTheStatusLineWithTheNextStep) {
  ASSERT_NO_FATAL_FAILURE(StartConnected(QSize(900, 700)));
  Frame().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
  QMenu* file = Frame().menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly).front();
  struct Case {
    const char* step;
    std::function<void()> take;
  };
  const Case cases[] = {
      {"another node", [&] { Tree().setCurrentItem(Tree().ItemOf(Node(kNodeTzschedule))); }},
      {"a menu",
       [&] {
         file->popup(Frame().mapToGlobal(QPoint(10, 10)));
         PumpUntil([&] { return file->isVisible(); }, 2s);
         file->close();
         PumpUntil([&] { return !file->isVisible(); }, 2s);
       }},
      {"the end of the connection", [&] { engine.Close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    QTest::keyClick(&Frame(), Qt::Key_F1);
    ASSERT_EQ(Frame().GetMessageText(), "No help is installed.");
    c.take();
    EXPECT_TRUE(PumpUntil([&] { return Frame().GetMessageText() == "Ready"; }, 5s))
        << Frame().GetMessageText();
  }
  EXPECT_EQ(Tree().GetSession(), nullptr);
}

// The main window's New opens the list's record dialog over the window and goes on: its OK
// sends the record; a Disconnect while it is open closes it and sends nothing.
TEST_F(FramePanesTest, ANewRecordsDialogOpensOverTheWindowAndGoesWithTheConnection) {
  ASSERT_NO_FATAL_FAILURE(StartConnected(QSize(900, 700)));
  CTzMachineItem* banned = nullptr;
  for (size_t i = 0; i < Tree().GetSession()->GetTopNodeCount() && banned == nullptr; ++i)
    banned =
        FindNode(*Tree().GetSession()->GetTopNode(i), kNodeSiteList, orrery_strings::kCaptionBannedSites);
  ASSERT_NE(banned, nullptr);
  Tree().setCurrentItem(Tree().ItemOf(banned));
  ASSERT_NE(dynamic_cast<CItemListView*>(Frame().GetPage()), nullptr);
  const ModalWatchdog watchdog;
  const auto sentSites = [&] { return CountStartingWith(engine.frames, "25 "); };
  const auto openNew = [&] {
    Frame().GetCommand(CMainFrame::kCmdNew)->trigger();
    QPointer<CSiteDlg> dialog;
    PumpUntil(
        [&] { return (dialog = dynamic_cast<CSiteDlg*>(QApplication::activeModalWidget())) != nullptr; });
    return dialog;
  };

  QPointer<CSiteDlg> dialog = openNew();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->parentWidget(), &Frame());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  dialog->NameEdit()->setText("cow");
  dialog->AddressEdit()->setText("c.example");
  PumpFor(50ms);
  EXPECT_EQ(sentSites(), 0u);
  dialog->accept();
  ASSERT_TRUE(PumpUntil([&] { return sentSites() == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return dialog.isNull(); }));

  dialog = openNew();
  ASSERT_NE(dialog, nullptr);
  dialog->NameEdit()->setText("late");
  Frame().GetCommand(CMainFrame::kCmdDisconnect)->trigger();
  ASSERT_TRUE(PumpUntil([&] { return dialog.isNull() && Tree().GetSession() == nullptr; }));
  PumpFor(50ms);
  EXPECT_EQ(sentSites(), 1u);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(FramePanesTest, DisconnectIsOffUnderTheInvalidLoginBox) {
  bool disconnectWhileShown = true;
  bool buttonWhileShown = true;
  int shown = 0;
  boxes.onBox = [&] {
    if (boxes.boxes.back().text != "Invalid login.  Please try again.") return;
    ++shown;
    QAction* disconnect = Frame().GetCommand(CMainFrame::kCmdDisconnect);
    QWidget* button = Frame().GetToolBar()->widgetForAction(disconnect);
    disconnectWhileShown = disconnect->isEnabled();
    buttonWhileShown = button != nullptr && button->isEnabled();
  };
  // The connect dialog that follows the box is cancelled.
  ModalDriver driver([](QWidget* modal) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
  });
  ASSERT_NO_FATAL_FAILURE(StartConnected(QSize(900, 700), false));
  ASSERT_TRUE(PumpUntil([&] { return shown == 1; }, 20s));
  EXPECT_FALSE(disconnectWhileShown);
  EXPECT_FALSE(buttonWhileShown);
  ASSERT_TRUE(PumpUntil([&] { return Tree().GetSession() == nullptr; }, 5s));
  EXPECT_FALSE(Frame().GetCommand(CMainFrame::kCmdDisconnect)->isEnabled());
}

}  // namespace

// The box that says a login was refused is read before the connect dialog asks again: the
// dialog does not open under the box, nor one more box with each try.
TEST_F(FramePanesTest, TheConnectDialogComesBackOnlyOnceTheInvalidLoginBoxIsRead) {
  std::vector<std::pair<std::string, tz::MessageBoxAnswered>> open;
  tz::SetMessageBoxOpener(
      [&](const std::string& text, const std::string&, unsigned, tz::MessageBoxAnswered answered) {
        open.emplace_back(text, std::move(answered));
      });
  ASSERT_NO_FATAL_FAILURE(StartConnected(QSize(900, 700), false));
  ASSERT_TRUE(PumpUntil([&] { return !open.empty(); }, 20s));
  EXPECT_EQ(open.front().first, "Invalid login.  Please try again.");
  PumpFor(std::chrono::milliseconds(CTzOrreryTreeView::kTickMs * 5));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the connect dialog opened under the box";
  EXPECT_EQ(open.size(), 1u);
  const tz::MessageBoxAnswered answered = std::move(open.front().second);
  tz::SetMessageBoxOpener(nullptr);
  ASSERT_TRUE(answered);
  answered(tz::kIdOk);
  ASSERT_TRUE(PumpUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5s));
  QPointer<QDialog> dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  ASSERT_FALSE(dialog.isNull());
  dialog->reject();
  ASSERT_TRUE(PumpUntil([&] { return dialog.isNull() || !dialog->isVisible(); }));
}
