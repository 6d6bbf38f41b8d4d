#pragma once

#include <memory>

#include <QTimer>
#include <QWidget>

#include "platform/named/WindowMarker.h"

class CLnmMonitorApp;

// The monitor's hidden window: it carries the 100 ms tick. It is never shown.
class CMonitorSinkWnd : public QWidget {
 public:
  static constexpr int kTickMs = 100;

  // `marker` holds the window class for as long as the window lives.
  CMonitorSinkWnd(CLnmMonitorApp& app, std::unique_ptr<tz::WindowMarker> marker);
  ~CMonitorSinkWnd() override;

  // The tick: the stop signal, then the engine link. A tick that a pump inside a tick
  // delivers does nothing.
  void OnTimer();
  // Tests drive the tick themselves.
  void StopTimer() { m_timer.stop(); }
  bool TickRunning() const { return m_tickRunning; }

 private:
  CLnmMonitorApp& m_app;
  std::unique_ptr<tz::WindowMarker> m_marker;
  QTimer m_timer;
  bool m_tickRunning = false;
};
