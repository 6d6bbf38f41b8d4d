/*
 * Runs the monitor's periodic work from a timer started with the window: a tick ends the program
 * if the stop mutex exists, and otherwise checks the engine link.
 */
#include "LNM/monitor/MonitorSinkWnd.h"

#include "LNM/monitor/LnmMonitorApp.h"
#include "platform/named/NamedMutex.h"
#include "platform/registry/Registry.h"

CMonitorSinkWnd::CMonitorSinkWnd(CLnmMonitorApp& app, std::unique_ptr<tz::WindowMarker> marker)
    : m_app(app), m_marker(std::move(marker)) {
  setWindowTitle(QStringLiteral("LNM Monitor Sink"));
  setAttribute(Qt::WA_DontShowOnScreen);
  m_timer.setInterval(kTickMs);
  QObject::connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
  m_timer.start();
}

CMonitorSinkWnd::~CMonitorSinkWnd() {
  m_timer.stop();
}

void CMonitorSinkWnd::OnTimer() {
  if (m_tickRunning) return;
  m_tickRunning = true;
  if (tz::NamedMutex::Exists(CLnmMonitorApp::kStopMutex)) {
    // A hive that cannot be written must not keep the monitor running.
    tz::Registry::DeleteValue(tz::RegRoot::kLocalMachine, CLnmMonitorApp::kRunKey, CLnmMonitorApp::kRunValue);
    // Stopped before Quit, so that no later tick asks to quit again while the program winds down.
    m_timer.stop();
    m_app.Quit();
  } else {
    m_app.CheckEngineLink();
  }
  m_tickRunning = false;
}
