// For suites of the link engine in the test's own process. The engine loads once per
// process: its machine folder (with its range file) and its namespace stay the same for
// every test of the program, and go when the last test has run.
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "LNM/core/LnmEngineApp.h"
#include "tests/support/SuiteSetUp.h"
#include "tests/support/TempFolder.h"

namespace {

std::unique_ptr<testsupport::TempFolder> g_machine;

const testing::Environment* const kLinkEngine = testsupport::AddSuiteSetUp(
    [] {
      g_machine = std::make_unique<testsupport::TempFolder>("tzlnm");
      ASSERT_TRUE(g_machine->Made());
      setenv("TZ_MACHINE_DIR", g_machine->Path().c_str(), 1);
      setenv("TZ_NAMESPACE", ("lnmengine" + std::to_string(getpid())).c_str(), 1);
      ASSERT_TRUE(CLnmEngineApp::Instance().InitInstance()) << "the link engine did not start";
    },
    [] { g_machine.reset(); });

}  // namespace
