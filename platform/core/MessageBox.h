#pragma once

#include <functional>
#include <string>

namespace tz {

// Button sets and answers of a message box, with the numbers the suite's callers compare.
enum MessageBoxType : unsigned {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbYesNo = 0x4,
  kMbIconExclamation = 0x30,
  kMbIconQuestion = 0x20,
  kMbIconStop = 0x10,
  kMbIconInformation = 0x40,
  kMbSystemModal = 0x1000,
};
enum MessageBoxAnswer : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

using MessageBoxHandler =
    std::function<int(const std::string& text, const std::string& caption, unsigned type)>;

// Every message box of a program goes through this one seam: a program with windows
// installs a handler that shows a real box, tests install one that records the call.
// Without a handler the text goes to standard error and the answer is OK (or Yes).
void SetMessageBoxHandler(MessageBoxHandler handler);
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned type);

}  // namespace tz
