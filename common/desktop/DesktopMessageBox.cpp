#include "common/desktop/DesktopMessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/core/MessageBox.h"

namespace {

// The box type's bit that makes the second button the default one.
constexpr unsigned kDefaultSecondButton = 0x100;

}  // namespace

bool IsOnAScreen() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

int ShowDesktopMessageBox(const std::string& text, const std::string& caption, unsigned type) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(QString::fromStdString(caption));
  box.setText(QString::fromStdString(text));
  const unsigned icon = type & 0xF0;
  box.setIcon(icon == tz::kMbIconStop          ? QMessageBox::Critical
              : icon == tz::kMbIconExclamation ? QMessageBox::Warning
              : icon == tz::kMbIconQuestion    ? QMessageBox::Question
              : icon == tz::kMbIconInformation ? QMessageBox::Information
                                               : QMessageBox::NoIcon);
  switch (type & 0xF) {
    case tz::kMbOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton((type & kDefaultSecondButton) ? QMessageBox::Cancel : QMessageBox::Ok);
      break;
    case tz::kMbYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton((type & kDefaultSecondButton) ? QMessageBox::No : QMessageBox::Yes);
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
