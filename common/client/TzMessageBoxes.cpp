#include "common/client/TzMessageBoxes.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

#include "common/client/ClientStrings.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"

int ShowManagerMessageBox(const std::string& text, unsigned type) {
  return tz::ShowMessageBox(text, tz::LoadString(client_strings::kAppName), type);
}

void PostMessageBox(const std::string& text, unsigned type, std::shared_ptr<bool> busy) {
  if (busy) *busy = true;
  auto show = [text, type, busy = std::move(busy)] {
    ShowManagerMessageBox(text, type);
    if (busy) *busy = false;
  };
  QCoreApplication* const app = QCoreApplication::instance();
  if (app == nullptr) {
    show();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(show), Qt::QueuedConnection);
}
