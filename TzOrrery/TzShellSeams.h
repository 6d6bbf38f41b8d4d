#pragma once

#include "TzOrrery/OrreryScope.h"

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
  // There is no help file: the default tells the user so in the main window's status bar.
  static void ShowHelp(uint32_t contextId);

  static void SetOpenUrl(OpenUrlHook hook);
  static void SetOpenFileName(FileNameHook hook);
  static void SetHelp(HelpHook hook);
  static void SetOpenFailed(OpenFailedHook hook);
};
