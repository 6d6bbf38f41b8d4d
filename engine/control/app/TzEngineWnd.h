#pragma once

#include "engine/control/app/ControlAppScope.h"

#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/desktop/MenuItemList.h"
#include "engine/control/windows/TrayIcon.h"

class CDibStatic;
class CTzEngineApp;
class QMenu;

// Commands of the tray menu (also chosen from the link monitor's menu).
enum EngineCommand : int32_t {
  kCmdProperties = 1036,
  kCmdShutDown = 1037,
  kCmdFiltering = 1040,
  kCmdCancelPrefetch = 1041,
  kCmdCancelScheduled = 1042,
  kCmdSievemark = 1043,
  kCmdPrefetch = 1044,
};
inline constexpr uint32_t kMenuChecked = 0x8;
inline constexpr uint32_t kMenuDefaultItem = 0x1000;

// The engine's own window: the splash with its status line during start-up, the owner of
// the engine's timer and tray icon, and the target of the tray menu's commands.
class CTzEngineWnd : public QDialog {
 public:
  // Answers of the two questions the tray's commands may ask; tests replace them.
  using Question = std::function<bool()>;

  explicit CTzEngineWnd(CTzEngineApp& app);
  ~CTzEngineWnd() override;

  // Paints the text of the string in the status area and brings the window forward.
  void ShowStatus(uint32_t stringId);
  // From any thread, through the window's event queue.
  void PostStatus(uint32_t stringId);
  void PostListsReady();
  void PostShutDownEngine();

  // With `warn` and WarnOnExit set, the browser warning opens and the rest runs once it is
  // answered Yes; the call returns at once either way.
  void ShutDownEngine(bool warn);
  void OnShutDownCommand();
  void OnToggleSievemark();
  void OnTimer();
  // Ends the engine when a stop request (the "KillCorvantile" flag) exists.
  void OnStopPoll();
  // The engine's loop has ended (the host shuts down next): prompts still open are answered
  // No, as a stop that asks nobody answers them, and every prompt goes now.
  void OnLoopEnded();
  void OnTrayClick(ITrayIcon::Click click, QPoint at);

  void BuildTrayMenu(CMenuItemList& items) const;
  void TrackTrayMenu(QPoint at, const CMenuItemList& items);
  void ExecuteCommand(int32_t commandId);
  // A row chosen in the link monitor's menu. It runs later, from the window's own queue
  // (never inside the link's receive notice), and only when the menu has that row at that
  // moment, so a row the administrator hid cannot be run from outside.
  void PostMenuCommand(int32_t commandId);

  // The browser warning (true for Yes) and the login prompt (true for a matching login),
  // answered at once in place of the dialogs.
  void SetWarningQuestion(Question question) { m_askWarning = std::move(question); }
  void SetPasswordQuestion(Question question) { m_askPassword = std::move(question); }

  bool IsSplashVisible() const { return m_splashVisible; }
  bool AreListsReady() const { return m_listsReady; }
  bool IsQuitPosted() const { return m_quitPosted; }
  int TimerPeriod() const { return m_periodMs; }
  const std::string& StatusText() const { return m_statusText; }
  QString VersionLine() const { return m_versionLine; }
  QMenu* HeldMenu() const { return m_menu; }

  // The version as the window shows it: "Version " and the text cut at its last dot twice.
  static std::string VersionLineFor(const std::string& versionText);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void accept() override {}  // Enter does not close the splash
  void reject() override {}  // nor does Escape

 private:
  // The two prompts open over the window and return at once; `then` runs once the warning
  // is answered Yes or a matching login is given, never on No, Cancel or a stop.
  void AskWarning(std::function<void()> then);
  void AskPassword(std::function<void()> then);
  // Opens one of the tray's prompts; the window keeps it reachable while it exists.
  void OpenPrompt(QDialog* dialog, std::function<void()> then);
  bool IsPromptOpen() const;
  // A stop that asks nobody answers the open prompts with No.
  void RejectPrompts();
  // ShutDownEngine past its warning: the loop ends, or, when it has ended already, the
  // engine shuts down.
  void EndEngine();
  void PlaceWindow();

  CTzEngineApp& m_app;
  CDibStatic* m_picture = nullptr;
  QRect m_statusArea;
  std::string m_statusText;
  QString m_versionLine;
  QTimer m_timer;
  QTimer m_stopPoll;
  int m_periodMs = 1000;
  uint32_t m_createdAt = 0;
  bool m_splashVisible = true;
  bool m_listsReady = false;
  bool m_quitPosted = false;
  // A child of the window, so that it goes with it; a popup being replaced is freed only once
  // control is back in the event loop, since one of its rows may still be handling a choice.
  QPointer<QMenu> m_menu;
  Question m_askWarning;
  Question m_askPassword;
  std::vector<QPointer<QDialog>> m_prompts;  // until each is freed, open or closing
};
