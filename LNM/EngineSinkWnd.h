#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>

class CLnmEngineApp;

// The engine's hidden window: a QObject on the engine thread whose one-second tick looks
// for the stop request "KillLNM" and keeps the listening sockets up, and through which the
// engine quits.
class CEngineSinkWnd : public QObject {
 public:
  static constexpr int kTickMs = 1000;
  // Commands the window takes.
  static constexpr int kCommandShutDown = 1037;
  static constexpr int kCommandConnect = 1040;
  static constexpr int kCommandDisconnect = 1041;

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

  // The dialer's state message (state, error).
  void OnDialerMessage(uint32_t state, uint32_t error);
  const std::string& GetLastErrorText() const { return m_lastError; }
  void SetLastErrorText(std::string text) { m_lastError = std::move(text); }

 private:
  CLnmEngineApp& m_app;
  QTimer m_timer;
  std::function<bool()> m_confirmClose;
  bool m_closeWarning = false;
  std::string m_lastError;
};
