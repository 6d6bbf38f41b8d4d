#pragma once

#include "LNM/core/LnmCoreScope.h"

#include <QDialog>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <string>

#include "common/desktop/MenuItemList.h"

class CLnmEngineApp;

// The engine's hidden window: a QObject on the engine thread whose one-second tick looks
// for the stop request "KillLNM" and keeps the listening sockets up, through which the
// engine quits, and which takes the commands of the tray icon's menu. Its dialogs open
// modally on the engine thread and leave its loop running, so sockets and the tick go on
// while they are open.
class CEngineSinkWnd : public QObject {
 public:
  static constexpr int kTickMs = 1000;
  // Commands the window takes.
  static constexpr int kCommandProperties = 1036;
  static constexpr int kCommandShutDown = 1037;
  static constexpr int kCommandConnect = 1040;
  static constexpr int kCommandDisconnect = 1041;
  static constexpr int kCommandAbout = 1043;
  // The tray icon's mouse messages.
  static constexpr uint32_t kMouseDoubleClick = 515;
  static constexpr uint32_t kMouseContext = 517;
  // Item flags of the popup menu.
  static constexpr uint32_t kMenuGrayed = 0x1;

  explicit CEngineSinkWnd(CLnmEngineApp& app);
  ~CEngineSinkWnd() override;

  // Ends the engine's loop, after the close warning when that is allowed and configured
  // and the engine may show windows: the warning opens and the loop ends once it is
  // answered Yes. Every open dialog is closed as the loop ends (an open warning as No).
  void Quit(bool warningAllowed);
  void OnCommand(int command);
  // The tray icon's callback: the mouse message and, for a menu, where it goes.
  void OnNotify(uint32_t mouseMessage, QPoint at = QPoint());
  // The tick: the stop request, then the listening sockets.
  void OnTick();

  bool IsCloseWarningShowing() const { return m_closeWarning; }
  bool IsSheetOpen() const { return m_sheetOpen; }

  // The popup menu's items for the link state now.
  void BuildPopupMenu(CMenuItemList& items) const;
  // The menu last shown, while it exists.
  QMenu* PopupMenu() const { return m_menu; }

  // The dialer's state message (state, error).
  void OnDialerMessage(uint32_t state, uint32_t error);
  const std::string& GetLastErrorText() const { return m_lastError; }
  void SetLastErrorText(std::string text) { m_lastError = std::move(text); }

 private:
  void OpenPropertySheet();
  void ShowAbout();
  void EndLoop();
  // Keeps `open` set while `dialog` is open.
  void Follow(QDialog* dialog, bool& open);
  void TrackPopupMenu(QPoint at, const CMenuItemList& items);
  void CloseDialogs();

  CLnmEngineApp& m_app;
  QTimer m_timer;
  bool m_closeWarning = false;
  bool m_sheetOpen = false;
  bool m_aboutOpen = false;
  std::string m_lastError;
  QPointer<QMenu> m_menu;
  QPointer<QDialog> m_warning;
  QPointer<QDialog> m_sheet;
  QPointer<QDialog> m_about;
};
