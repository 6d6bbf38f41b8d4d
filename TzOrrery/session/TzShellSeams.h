#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <cstdint>
#include <functional>
#include <string>

// What the manager's windows reach outside the program through: opening an address in the
// user's browser, asking for a file name, and help. Tests replace them; message boxes have
// their own seam (tz::SetMessageBoxHandler).
class CTzShellSeams {
 public:
  using OpenUrlHook = std::function<bool(const std::string& url)>;
  // The file chosen, or "" when the user cancelled.
  using FileNameHook = std::function<std::string(const std::string& caption, const std::string& folder,
                                                 const std::string& filter)>;
  using HelpHook = std::function<void(uint32_t contextId)>;
  // Told of an address that could not be opened (the main window says so).
  using OpenFailedHook = std::function<void(const std::string& url)>;

  // The default opens through the desktop's URL handler, never through a shell. When no
  // browser starts, the open-failed hook hears of it.
  static bool OpenUrl(const std::string& url);
  static std::string GetOpenFileName(const std::string& caption, const std::string& folder,
                                     const std::string& filter);
  // There is no help file: every help request goes to the hook (tests record them), then to
  // the answer, which tells the user so (the manager's application answers in its main
  // window's status bar).
  static void ShowHelp(uint32_t contextId);

  static void SetOpenUrl(OpenUrlHook hook);
  static void SetOpenFileName(FileNameHook hook);
  static void SetHelp(HelpHook hook);
  // The answer of `owner`; clearing takes it away only while it is still that owner's, so an
  // application made before the last one went keeps its answer.
  static void SetHelpAnswer(const void* owner, std::function<void()> answer);
  static void ClearHelpAnswer(const void* owner);
  static void SetOpenFailed(OpenFailedHook hook);
};
