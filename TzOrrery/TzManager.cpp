// The TzManager program: the manager's window over one engine session at a time.
#include <QApplication>
#include <QStringList>

#include "TzOrrery/frame/TzOrreryApp.h"
#include "TzOrrery/session/TzOrreryStrings.h"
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
    CTzOrreryApp app;
    // A logout or `kill` ends the program as File > Exit does: settings written back, the
    // window class given up.
    const tz::StopSignals stopSignals([&app] { app.Quit(); });
    if (!app.InitInstance(QApplication::arguments().mid(1).join(' ').toStdString())) return 0;
    code = QApplication::exec();
    app.ExitInstance();
    // What was handed to the event loop to delete goes now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  RemoveDesktopMessageBoxes();
  return code;
}
