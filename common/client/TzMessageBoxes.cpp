#include "common/client/TzMessageBoxes.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

#include "common/client/ClientStrings.h"
#include "platform/core/MessageBox.h"
#include "platform/core/StringTable.h"

void OpenManagerMessageBox(const std::string& text, unsigned type, tz::MessageBoxAnswered answered) {
  tz::OpenMessageBox(text, tz::LoadString(client_strings::kAppName), type, std::move(answered));
}

void PostMessageBox(const std::string& text, unsigned type, std::shared_ptr<bool> busy) {
  if (busy) *busy = true;
  auto show = [text, type, busy = std::move(busy)] {
    // `busy` clears when the box lets go of its answer handler: once answered, and also when
    // the box goes unanswered with the window it was over, so that later boxes still come.
    std::shared_ptr<void> clear;
    if (busy) clear = std::shared_ptr<void>(nullptr, [busy](void*) { *busy = false; });
    // Over the whole program: the window in front now may be one that this very event
    // closes (the end of a connection closes the session's dialogs).
    tz::OpenMessageBox(text, tz::LoadString(client_strings::kAppName), type | tz::kMbSystemModal,
                       [clear = std::move(clear)](int) {});
  };
  QCoreApplication* const app = QCoreApplication::instance();
  if (app == nullptr) {
    show();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(show), Qt::QueuedConnection);
}
