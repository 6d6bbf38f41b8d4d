#pragma once

#include "LNM/monitor/app/MonitorAppScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <QMenu>

#include "common/desktop/MenuItemList.h"
#include "common/desktop/TrayIcon.h"
#include "platform/named/WindowMarker.h"

class CLnmMonitorApp;
class QAction;
class QDialog;

// The monitor's hidden window: it carries the 100 ms tick, the tray icon's clicks, the tray
// menu and its commands. It is never shown.
class CMonitorSinkWnd : public QWidget {
 public:
  static constexpr int kTickMs = 100;

  // Menu commands.
  enum Command : int32_t {
    kProperties = 1036,
    kClose = 1037,
    kConnect = 1040,
    kDisconnect = 1041,
    kAbout = 1042,
    kStatus = 1043,
    kStartServer = 1044,
    kStopServer = 1045,
    kWizard = 1046,
    kFtp = 1047,
    kIcsSetup = 1048,
    kFirstExtensionItem = 1124,
    kLastExtensionItem = 1724,
  };
  static constexpr int32_t kExtensionWindow = 30;
  static constexpr uint32_t kGreyed = 0x1;
  static constexpr uint32_t kChecked = 0x8;
  static constexpr uint32_t kPopup = 0x10;

  // Shows the menu at a point and returns the row chosen (null: none). Tests replace it.
  using MenuRunner = std::function<QAction*(QMenu& menu, QPoint at)>;
  // Starts a program by absolute path with its arguments in a working folder.
  using Starter = std::function<bool(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& workingFolder)>;

  // `marker` holds the window class for as long as the window lives.
  CMonitorSinkWnd(CLnmMonitorApp& app, std::unique_ptr<tz::WindowMarker> marker);
  ~CMonitorSinkWnd() override;

  // The tick: the stop signal, then the engine link. A tick that a pump inside a tick
  // delivers does nothing.
  void OnTimer();
  // Tests drive the tick themselves.
  void StopTimer() { m_timer.stop(); }

  static constexpr int kItemsWaitMs = 1000;

  // The icon's clicks: a double click opens a window, the context click the menu.
  void OnTrayNotify(ITrayIcon::Click click, QPoint at);
  // The context click: the extension clients are asked for their rows, and the menu is built
  // and shown at `at` once each of them has answered or gone, or kItemsWaitMs after the
  // click. The window keeps answering meanwhile; a click while a menu waits starts it anew.
  void RequestTrayMenu(QPoint at);
  // A menu waits for the clients' rows.
  bool MenuPending() const { return m_menuPending; }
  // Tests wait longer, so that only the clients end the wait.
  void SetItemsWaitMs(int ms) { m_itemsWaitMs = ms; }
  // Builds the tray menu from the rows the clients have sent, asks them for their rows again
  // and holds the menu.
  QMenu* BuildTrayMenu();
  void AddToolItems(CMenuItemList& list, bool separatorFirst);
  // A menu of `list`: row commands are `base` + each item's id.
  QMenu* BuildPopupMenu(const CMenuItemList& list, int32_t base, QWidget* parent = nullptr);
  // The same into `menu`; popup items (flag 16) take the submenu `submenus[id]`.
  static void FillMenu(QMenu& menu, const CMenuItemList& list, int32_t base,
                       const std::vector<QMenu*>& submenus);
  void ShowPopupMenu(QPoint at);
  QMenu* HeldMenu() const { return m_heldMenu.data(); }

  // A menu command (run from a queued call once the menu has closed).
  void OnCommand(int32_t command);
  void OnExtensionItem(int32_t command);

  void SetMenuRunner(MenuRunner runner) { m_menuRunner = std::move(runner); }
  void SetStarter(Starter starter) { m_starter = std::move(starter); }
  bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workingFolder);
  // Runs the command from the event loop once no dialog is open: a window that asks for
  // another one (the status dialog for the sheet and back) posts and returns, so the next
  // window never opens inside the previous one's loop.
  void PostCommand(int32_t command);
  bool DialogOpen() const { return m_dialogOpen; }
  void SetDialogOpen(bool open);
  // The window the tray opened and shows now (the property sheet, the status dialog or the
  // About box), or null. A quit closes it as Cancel does, and the program's end deletes it,
  // as both once ended the window's own loop.
  void SetOpenDialog(QDialog* dialog) { m_openDialog = dialog; }
  QDialog* OpenDialog() const { return m_openDialog.data(); }
  void CloseOpenDialog();

 private:
  void Start(const std::string& path, const std::string& workingFolder);
  // A client's rows came or it went: the menu that waits looks again, from the event loop.
  void OnItemsNotice();
  void CheckTrayMenu();
  void FinishTrayMenu();
  void OpenAbout();

  CLnmMonitorApp& m_app;
  std::unique_ptr<tz::WindowMarker> m_marker;
  std::string m_wizardPath;
  std::string m_toolsFolder;
  std::string m_ftpPath;
  std::string m_icsSetupPath;
  QPointer<QMenu> m_heldMenu;
  // The client behind each 30-command window of the held menu, by serial.
  std::vector<uint64_t> m_menuWindows;
  // The menu that waits for the clients' rows: where it shows and the clients it asked.
  bool m_menuPending = false;
  QPoint m_menuAt;
  std::vector<std::pair<uint64_t, std::string>> m_menuClients;
  QTimer m_menuWait;
  int m_itemsWaitMs = kItemsWaitMs;
  QTimer m_timer;
  bool m_tickRunning = false;
  bool m_dialogOpen = false;
  QPointer<QDialog> m_openDialog;
  int32_t m_pendingCommand = 0;  // posted while a dialog was open
  MenuRunner m_menuRunner;
  Starter m_starter;
};
