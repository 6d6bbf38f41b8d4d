/*
 * Sends each message box to a replaceable function kept under one lock. The waiting form uses the
 * handler or standard error; the other uses the opener, or falls back to the waiting form.
 */
#include "platform/core/MessageBox.h"

#include <cstdio>
#include <mutex>

namespace tz {
namespace {

std::mutex g_lock;
MessageBoxHandler g_handler;
MessageBoxOpener g_opener;

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_handler = std::move(handler);
}

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned type) {
  MessageBoxHandler handler;
  {
    // Copied under the lock but called after it is released, so a handler may itself show a box or
    // install another handler without a deadlock.
    std::lock_guard<std::mutex> lock(g_lock);
    handler = g_handler;
  }
  if (handler) return handler(text, caption, type);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  // The low four bits are the button set: kMbYesNo with kMbIconQuestion is 0x24, which masks to 4.
  return (type & 0xF) == kMbYesNo ? kIdYes : kIdOk;
}

void SetMessageBoxOpener(MessageBoxOpener opener) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_opener = std::move(opener);
}

void OpenMessageBox(const std::string& text, const std::string& caption, unsigned type,
                    MessageBoxAnswered answered) {
  MessageBoxOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    opener = g_opener;
  }
  if (opener) {
    opener(text, caption, type, std::move(answered));
    return;
  }
  const int answer = ShowMessageBox(text, caption, type);
  if (answered) answered(answer);
}

}  // namespace tz
