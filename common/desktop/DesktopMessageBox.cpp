#include "common/desktop/DesktopMessageBox.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>

#include "common/desktop/OpenModal.h"
#include "platform/core/MessageBox.h"

namespace {

void SetUpBox(QMessageBox& box, const std::string& text, const std::string& caption, unsigned type) {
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
      box.setDefaultButton((type & tz::kMbDefaultSecondButton) ? QMessageBox::Cancel : QMessageBox::Ok);
      break;
    case tz::kMbYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton((type & tz::kMbDefaultSecondButton) ? QMessageBox::No : QMessageBox::Yes);
      break;
    default:
      box.setStandardButtons(QMessageBox::Ok);
      break;
  }
}

int AnswerOf(int button) {
  switch (button) {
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

bool IsOnAScreen() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

int ShowDesktopMessageBox(const std::string& text, const std::string& caption, unsigned type) {
  QMessageBox box(QApplication::activeWindow());
  SetUpBox(box, text, caption, type);
  return AnswerOf(box.exec());
}

void OpenDesktopMessageBox(const std::string& text, const std::string& caption, unsigned type,
                           tz::MessageBoxAnswered answered) {
  // A box the user's own step asks for stands over the window in front and goes with it. One
  // that events give rise to (kMbSystemModal: a lost connection, an engine's message) holds
  // back the whole program, and belongs to its main window, which stays while the program
  // runs: the window which happens to be in front cannot take it away unread when it closes,
  // as the end of a connection closes its dialogs, and the box stands over its own program's
  // window, not in the middle of the screen among other programs' windows.
  const bool events = (type & tz::kMbSystemModal) != 0;
  QWidget* over = nullptr;
  if (!events) {
    over = QApplication::activeModalWidget() != nullptr ? QApplication::activeModalWidget()
                                                        : QApplication::activeWindow();
  } else {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMainWindow*>(window) != nullptr && window->isVisible()) {
        over = window;
        break;
      }
    }
  }
  auto* box = new QMessageBox(over);
  SetUpBox(*box, text, caption, type);
  if (answered) {
    // Escape and the title bar's close finish the box with its escape button's answer.
    QObject::connect(box, &QMessageBox::finished, box,
                     [answered = std::move(answered)](int button) { answered(AnswerOf(button)); });
  }
  if (events && over != nullptr) {
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    return;
  }
  OpenModal(*box);
}

void InstallDesktopMessageBoxes() {
  tz::SetMessageBoxHandler(ShowDesktopMessageBox);
  tz::SetMessageBoxOpener([](const std::string& text, const std::string& caption, unsigned type,
                             tz::MessageBoxAnswered answered) {
    OpenDesktopMessageBox(text, caption, type, std::move(answered));
  });
}

void RemoveDesktopMessageBoxes() {
  tz::SetMessageBoxOpener(nullptr);
  tz::SetMessageBoxHandler(nullptr);
}
