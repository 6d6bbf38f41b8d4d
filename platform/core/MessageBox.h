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
  // With OK and Cancel or Yes and No, the second button (Cancel, No) is the default one.
  kMbDefaultSecondButton = 0x100,
};
enum MessageBoxAnswer : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

using MessageBoxHandler =
    std::function<int(const std::string& text, const std::string& caption, unsigned type)>;
using MessageBoxAnswered = std::function<void(int answer)>;
using MessageBoxOpener = std::function<void(const std::string& text, const std::string& caption,
                                            unsigned type, MessageBoxAnswered answered)>;

// Every message box of a program goes through this one seam: a program with windows
// installs a handler that shows a real box, tests install one that records the call.
// Without a handler the text goes to standard error and the answer is OK (or Yes).
void SetMessageBoxHandler(MessageBoxHandler handler);
// Shows the box and returns once it is answered. Only a program that must not go on before
// the user has read it (its start failed and it ends next) waits this way; windows open
// their boxes with OpenMessageBox.
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned type);

// The windows' form of the seam: the box opens and the caller goes on; `answered` (which may
// be empty) runs with the answer from the program's own event loop once the user gives it,
// and never when the box goes unanswered (its window closed, the program ended). Without an
// opener, the handler above (or standard error) answers before OpenMessageBox returns, so a
// program without windows and a test's recorder see the same order as with a waiting box.
void SetMessageBoxOpener(MessageBoxOpener opener);
void OpenMessageBox(const std::string& text, const std::string& caption, unsigned type,
                    MessageBoxAnswered answered = {});

}  // namespace tz
