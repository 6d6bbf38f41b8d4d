#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LNM/core/EngineWindows.h"
#include "LNM/core/LnmEngineApp.h"
#include "common/desktop/TrayIcon.h"

namespace testsupport {

// The link engine of a test program, loaded before its first test (LinkEngineSetUp.cpp):
// one per process, since it holds its window class until the process ends.
CLnmEngineApp& LinkEngine();

// What that engine is made with asks these, so that each test can put its own in place
// (and clear it again); an empty one keeps the engine's own. Read on the engine thread, the
// test's own.
struct LinkEngineParts {
  static TrayIconFactory& TrayIcons();
  static CLnmEngineApp::Mib2Factory& Mib2();
  static std::vector<std::string>& IcsCandidates();
  // The windows the engine opens: given before the engine is made, by a test program's
  // static initialisation.
  static std::function<std::unique_ptr<IEngineWindows>()>& Windows();
};

}  // namespace testsupport
