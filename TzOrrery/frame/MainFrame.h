#pragma once

#include "TzOrrery/frame/FrameScope.h"

#include <QMainWindow>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "TzOrrery/frame/KeyboardLocks.h"
#include "TzOrrery/pages/TzCommand.h"
#include "TzOrrery/pages/TzOrreryView.h"
#include "TzOrrery/session/ManagerSettings.h"

class CTzMachine;
class CTzMachineItem;
class CTzOrreryApp;
class CTzOrreryTreeView;
class CTzOrreryView;
class CTzToolBar;
class QAction;
class QLabel;
class QMenu;
class QScrollArea;
class QSplitter;
class QToolBar;

// The manager's main window: the engine tree on the left, the selected node's page on the
// right, the menu, the toolbar and the status bar, and the program-wide commands.
class CMainFrame : public QMainWindow {
 public:
  // Command ids of the menu and the toolbar, as CMainFrame::kCmd... too.
  using enum TzCommand;

  explicit CMainFrame(CTzOrreryApp& app);
  ~CMainFrame() override;

  // Places the window (the saved rectangle, else the default one) and shows it.
  void ShowInitially();
  // Restores and raises the window and its open dialog (a second start, an engine's 49).
  void ComeForward();

  CTzOrreryApp* GetApp() const { return &m_app; }
  CTzOrreryTreeView* GetTreeView() const { return m_tree; }
  CTzOrreryView* GetPage() const { return m_page; }
  CTzToolBar* GetToolBar() const { return m_toolBar; }
  QAction* GetCommand(int32_t id) const;
  // Runs a command as its menu entry would.
  void RunCommand(int32_t id);

  // Replaces the right-hand page by the page of the node's type; the old page is deleted
  // from the event loop. No node and type 0: the empty page, and "Not Connected".
  void SwitchPageView(int32_t type, CTzMachineItem* node);
  void SetSession(CTzMachine* session);
  void OnUpdateFrameTitle();
  void UpdateCommandStates();
  // Updates the command states from the event loop, once for any number of calls before.
  void ScheduleCommandStates();
  void RebuildRecentMenu();
  // The status line's text while no menu entry or button under the pointer tells its own.
  void SetMessageText(const std::string& text);
  // A text that answers one step of the user's (no help, no browser): it stays until the
  // next step (another node, a menu, a button's tip, the end of the connection), and the
  // line then says again what the program is doing.
  void ShowPassingMessage(const std::string& text);
  // The Caps Lock, Num Lock and Scroll Lock panes, from the keyboard (none where the
  // platform does not tell its locks).
  void UpdateLockPanes();
  const std::vector<QLabel*>& GetLockPanes() const { return m_lockPanes; }
  // What the status line shows now.
  std::string GetMessageText() const;
  // The keyboard focus to the tree (column 0) or into the page (column 1), at the page's first
  // control going forward and at its last going backward.
  void ActivatePane(int column, bool forward);

  // The toolbar's buttons, as command ids (0 a separator); the customize dialog edits them.
  std::vector<int32_t> GetToolBarButtons() const { return m_buttons; }
  void SetToolBarButtons(std::vector<int32_t> buttons);
  static std::vector<int32_t> FullToolBarButtons();
  static std::vector<int32_t> DefaultToolBarButtons();
  // Opens the toolbar's customize dialog; the buttons are saved once it closes.
  void CustomizeToolBar();
  void ApplyFlatToolBar();
  bool GetFlatToolBarSetting() const;
  // The flat-toolbar test: the toolkit's styles all draw flat buttons.
  bool CanDrawFlatToolBar() const;
  // The toolbar's own menu commands (customize, flat).
  void OnToolBarCommand(int command);

  // The check-for-update page's address.
  std::string BuildUpdateCheckAddress() const;

  // Centred, with the sizes the desktop allows.
  static TzRect DefaultWindowRect(const QRect& desktop);
  // The caption's program part for the engine a session talks to (none: no session).
  static std::string TitlePart(const CTzOrreryApp& app, const std::string* engineName);
  // What the window keeps when it goes.
  void SaveState();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QAction* AddCommand(QMenu* menu, int32_t id, const QString& text, const QKeySequence& shortcut = {});
  // The page of a node's type (the placeholder for the types without one).
  CTzOrreryView* CreatePage(int32_t type, CTzMachineItem* node);
  void BuildMenus();
  void BuildToolBars();
  // Opens the options dialog; what OK changed is announced once it has closed.
  void RunOptions();
  void OnOptionsAccepted(int32_t list, int32_t tooltips, int32_t flat);
  void RunAbout();
  void SaveToolBarState();
  void CheckForUpdate();
  void SetAlwaysOnTop(bool on);
  void ApplyButtonsInMenu();
  void SavePosition();
  void FocusOtherPane(bool forward);
  void OnRecentCommand(int32_t index);
  // The command states follow the selection of a list page.
  void FollowSelection(CTzOrreryView* page);
  // Runs `update` from the event loop, once for any number of calls while `pending` is set.
  void UpdateLater(bool CMainFrame::*pending, void (CMainFrame::*update)());

  CTzOrreryApp& m_app;
  QSplitter* m_splitter = nullptr;
  CTzOrreryTreeView* m_tree = nullptr;
  // The page's pane: a page taller or wider than the pane scrolls in it.
  QScrollArea* m_pageArea = nullptr;
  QMetaObject::Connection m_focusFollower;
  QPointer<CTzOrreryView> m_page;
  CTzToolBar* m_toolBar = nullptr;
  QToolBar* m_fullToolBar = nullptr;
  QMenu* m_fileMenu = nullptr;
  QAction* m_exitAction = nullptr;
  QAction* m_recentSeparator = nullptr;
  std::vector<QAction*> m_recentActions;
  std::map<int32_t, QAction*> m_commands;
  std::vector<int32_t> m_buttons;
  bool m_created = false;
  bool m_commandStatesPending = false;
  CKeyboardLocks::Reader m_lockReader;
  std::vector<QLabel*> m_lockPanes;
  bool m_lockPanesPending = false;
  CTzMachineItem* m_currentNode = nullptr;
  CTzMachine* m_session = nullptr;
  std::string m_titlePart;
  QString m_messageText;
};
