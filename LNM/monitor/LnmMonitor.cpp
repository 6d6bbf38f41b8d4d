// The LNMMonitor program: the link's state in the notification area.
#include <QApplication>
#include <QStringList>

#include "LNM/monitor/program/MonitorProgram.h"
#include "common/desktop/DesktopMessageBox.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StopSignals.h"

int main(int argc, char** argv) {
  // Without a display the program still runs (and can be stopped), on the offscreen platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication qtApp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  InstallDesktopMessageBoxes();
  int code = 0;
  {
    CLnmMonitorApp app(MonitorProgramParts());
    // A logout or `kill` ends the program as the tray menu's Close does.
    const tz::StopSignals stopSignals([&app] { app.Quit(); });
    if (!app.InitInstance(QApplication::arguments().mid(1).join(' ').toStdString())) {
      code = app.ExitCode();
    } else {
      code = QApplication::exec();
      app.ExitInstance();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  RemoveDesktopMessageBoxes();
  return code;
}
