// A list source that reaches for the engine's login prompt. The lists are read and edited
// by the protocol and the request path and never ask anyone: built with their own flags,
// it must not compile.
#include "engine/control/lists/SiteList.h"
#include "engine/control/windows/PasswordPromptDlg.h"

bool HasPrompt(const CPasswordPromptDlg* prompt) {
  return prompt != nullptr;
}
