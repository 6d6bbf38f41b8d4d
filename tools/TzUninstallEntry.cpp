// The uninstall extension's exports. The uninstaller loads the library and calls
// UninstInitialize before it removes the suite's files.
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

#include <mutex>

#include "tools/Uninstall.h"

#define TZ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using ConfirmCallback = int (*)(const char* text, const char* caption);

std::mutex g_lock;
ConfirmCallback g_confirm = nullptr;

// Without the uninstaller's own question, a box when there is a screen to show it on; with
// nobody to ask, the answer is No, so that nothing is deleted unasked.
int Confirm(const std::string& text, const std::string& caption) {
  ConfirmCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    callback = g_confirm;
  }
  if (callback != nullptr) return callback(text.c_str(), caption.c_str());
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return kAnswerNo;
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return kAnswerNo;
  const auto answer =
      QMessageBox::question(nullptr, QString::fromUtf8(caption.c_str()), QString::fromUtf8(text.c_str()),
                            QMessageBox::Yes | QMessageBox::No);
  return answer == QMessageBox::Yes ? kAnswerYes : kAnswerNo;
}

}  // namespace

TZ_EXPORT void UninstSetConfirmCallback(ConfirmCallback callback) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_confirm = callback;
}

TZ_EXPORT int UninstInitialize() {
  return RunUninstall(Confirm);
}

TZ_EXPORT int UninstUnInitialize() {
  return 0;
}
