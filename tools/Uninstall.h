#pragma once

#include "tools/ToolsScope.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The uninstall extension's work, without its exports: the uninstaller that loads the
// library calls UninstInitialize, tests call RunUninstall with their own timings.

// The answer of the confirmation: the message-box codes the uninstaller's callback speaks.
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

inline constexpr char kUninstallCaption[] = "Corvantile Pro Network Uninstall";
inline constexpr char kUninstallQuestion[] =
    "If you uninstall Corvantile Pro Network\nyou will need to reset your browser settings\non each client "
    "computer.\n\nTo do this automatically use your browser\nsetup diskette and run:\nTzBrowserSetup "
    "-uninstall\n\nAre you sure you want to uninstall\nCorvantile Pro Network?";

// Asks (text, caption) and answers kAnswerYes or kAnswerNo.
using UninstallConfirm = std::function<int(const std::string& text, const std::string& caption)>;

struct UninstallOptions {
  // Given the stop requests before the programs run; the default is the stop-all routine
  // with the uninstall limit.
  std::function<void()> stopAll;
  // After the last step, so that what the programs started settles.
  std::chrono::milliseconds settle{5000};
};

// One program the uninstall runs, and with which switch.
struct UninstallStep {
  const char* program;
  const char* option;
  bool installFolderToo;  // may also be found in the installation folder
};

// In their order: the browser set-up tool, the proxy engine host (twice), the link engine's
// service host and its plain host.
const std::vector<UninstallStep>& UninstallSteps();

// Where a step's program may be: the uninstaller's own folder, then the proxy engine's
// installation folder (App Paths "Path" in the machine hive, when absolute) when the step
// allows it. Never the current folder.
std::vector<std::string> CandidatePaths(const UninstallStep& step, const std::string& ownFolder,
                                        const std::string& installFolder);

// The folder of the running program (with its trailing '/'), empty when unknown.
std::string OwnProgramFolder();
// The proxy engine's installation folder from the machine hive (with its trailing '/'),
// empty unless it is absolute.
std::string InstallFolder();

// Deletes the link engine's address-range files (the file, its backup and a half-written
// save; a set-aside damaged file stays) and the link monitor's menu entries.
void RemoveLinkEngineFiles();
void RemoveStartMenuShortcuts();

// Runs `path` with `option` and waits for it to end; false when it could not be started.
bool RunAndWait(const std::string& path, const char* option);

// The whole routine: -1 when the user declined, else 0.
int RunUninstall(const UninstallConfirm& confirm, const UninstallOptions& options = {});
