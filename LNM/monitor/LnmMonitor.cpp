// The LNMMonitor program: the link's state in the notification area.
#include <QApplication>
#include <QMessageBox>
#include <QStringList>

#include "LNM/monitor/LnmMonitorApp.h"
#include "platform/core/MessageBox.h"

namespace {

// Every box of the program goes through the platform's seam; this one shows it.
int ShowBox(const std::string& text, const std::string& caption, unsigned type) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(QString::fromStdString(caption));
  box.setText(QString::fromStdString(text));
  const unsigned icon = type & 0xF0;
  box.setIcon(icon == tz::kMbIconStop          ? QMessageBox::Critical
              : icon == tz::kMbIconExclamation ? QMessageBox::Warning
              : icon == tz::kMbIconQuestion    ? QMessageBox::Question
                                               : QMessageBox::NoIcon);
  switch (type & 0xF) {
    case tz::kMbOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case tz::kMbYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton((type & 0x100) ? QMessageBox::No : QMessageBox::Yes);
      break;
    default:
      box.setStandardButtons(QMessageBox::Ok);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Cancel:
      return tz::kIdCancel;
    case QMessageBox::Yes:
      return tz::kIdYes;
    case QMessageBox::No:
      return tz::kIdNo;
    default:
      return tz::kIdOk;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display the program still runs (and can be stopped), on the offscreen platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication qtApp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  tz::SetMessageBoxHandler(ShowBox);
  int code = 0;
  {
    CLnmMonitorApp app;
    if (!app.InitInstance(QApplication::arguments().mid(1).join(' ').toStdString())) {
      code = app.ExitCode();
    } else {
      code = QApplication::exec();
      app.ExitInstance();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  tz::SetMessageBoxHandler(nullptr);
  return code;
}
