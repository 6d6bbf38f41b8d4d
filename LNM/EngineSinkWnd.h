#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

class CLnmEngineApp;

// The engine's hidden window: a QObject on the engine thread whose one-second tick looks
// for the stop request "KillLNM" and keeps the listening sockets up, and through which the
// engine quits.
class CEngineSinkWnd : public QObject {
 public:
  static constexpr int kTickMs = 1000;
  // Commands the window takes.
  static constexpr int kCommandShutDown = 1037;

  explicit CEngineSinkWnd(CLnmEngineApp& app);
  ~CEngineSinkWnd() override;

  // Asks for the close warning when WarnBeforeClosing is set and `warningAllowed`; true to
  // go on. Without a confirmation the shut-down goes ahead.
  void SetCloseConfirmation(std::function<bool()> confirm) { m_confirmClose = std::move(confirm); }

  // Ends the engine's loop, after the close warning when that is allowed and configured.
  void Quit(bool warningAllowed);
  void OnCommand(int command);
  // The tick: the stop request, then the listening sockets.
  void OnTick();

  bool IsCloseWarningShowing() const { return m_closeWarning; }

 private:
  CLnmEngineApp& m_app;
  QTimer m_timer;
  std::function<bool()> m_confirmClose;
  bool m_closeWarning = false;
};
