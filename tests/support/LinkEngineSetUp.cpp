// For suites of the link engine in the test's own process. The engine loads once per
// process: its machine folder (with its range file) and its namespace stay the same for
// every test of the program, and go when the last test has run.
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "LNM/core/LnmEngineApp.h"
#include "LNM/core/LnmResources.h"
#include "platform/mib2/Mib2.h"
#include "tests/support/LinkEngine.h"
#include "tests/support/SuiteSetUp.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

TrayIconFactory& LinkEngineParts::TrayIcons() {
  static TrayIconFactory factory;
  return factory;
}

CLnmEngineApp::Mib2Factory& LinkEngineParts::Mib2() {
  static CLnmEngineApp::Mib2Factory factory;
  return factory;
}

std::vector<std::string>& LinkEngineParts::IcsCandidates() {
  static std::vector<std::string> paths;
  return paths;
}

std::function<std::unique_ptr<IEngineWindows>()>& LinkEngineParts::Windows() {
  static std::function<std::unique_ptr<IEngineWindows>()> make;
  return make;
}

CLnmEngineApp& LinkEngine() {
  // Never destroyed, as the host's is not.
  static CLnmEngineApp* app = [] {
    CLnmEngineApp::Parts parts;
    if (LinkEngineParts::Windows()) parts.windows = LinkEngineParts::Windows()();
    parts.trayIcons = [](QWidget* parent) -> std::unique_ptr<ITrayIcon> {
      if (LinkEngineParts::TrayIcons()) return LinkEngineParts::TrayIcons()(parent);
      return CreateDesktopTrayIcon(lnm_resources::Icon(lnm_resources::kEngineIcon));
    };
    parts.mib2 = []() -> std::unique_ptr<tz::Mib2> {
      if (LinkEngineParts::Mib2()) return LinkEngineParts::Mib2()();
      return std::make_unique<tz::Mib2>();
    };
    parts.icsCandidates = [] { return LinkEngineParts::IcsCandidates(); };
    return new CLnmEngineApp(std::move(parts));
  }();
  return *app;
}

}  // namespace testsupport

namespace {

std::unique_ptr<testsupport::TempFolder> g_machine;

const testing::Environment* const kLinkEngine = testsupport::AddSuiteSetUp(
    [] {
      g_machine = std::make_unique<testsupport::TempFolder>("tzlnm");
      ASSERT_TRUE(g_machine->Made());
      setenv("TZ_MACHINE_DIR", g_machine->Path().c_str(), 1);
      setenv("TZ_NAMESPACE", ("lnmengine" + std::to_string(getpid())).c_str(), 1);
      ASSERT_TRUE(testsupport::LinkEngine().InitInstance()) << "the link engine did not start";
    },
    [] { g_machine.reset(); });

}  // namespace
