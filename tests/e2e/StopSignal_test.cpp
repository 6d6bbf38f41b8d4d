// The suite's windowed programs as a desktop session ends them: SIGTERM (a logout, `kill`)
// ends each the way its own exit command does, with exit code 0 and its marks given up.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/named/NamedMutex.h"
#include "platform/named/WindowMarker.h"
#include "platform/registry/Registry.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;

struct GuiProgram {
  const char* name;
  const char* path;
  // Holds while the program runs: the manager's window class, the monitor's instance mutex.
  std::function<bool()> running;
};

void PrintTo(const GuiProgram& program, std::ostream* out) {
  *out << program.name;
}

class StopSignalTest : public testing::TestWithParam<GuiProgram> {};

TEST_P(StopSignalTest, SigtermEndsTheProgramAsItsExitCommandDoes) {
  E2eEnvironment env;
  // Nothing to connect to: the manager starts disconnected, the monitor's engine is a port
  // that nothing listens on.
  tz::Registry::SetDword(tz::RegRoot::kUsers, ".DEFAULT\\Software\\Brambleworks\\Corvantile Manager\\Setup",
                         "When Starting", 2);
  tz::Registry::SetDword(tz::RegRoot::kCurrentUser, "Software\\Brambleworks\\Linkwatch\\Setup", "Port",
                         E2eEnvironment::FreePort());
  ChildProcess program({GetParam().path});
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(testsupport::WaitFor(GetParam().running, 60s)) << "the program did not start";
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(20s), std::optional<int>(0));
  EXPECT_FALSE(GetParam().running());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StopSignalTest,
    testing::Values(GuiProgram{"TzManager", TZ_MANAGER_PROGRAM,
                               [] { return tz::WindowMarker::Exists("CorvantileOrrery"); }},
                    GuiProgram{"LNMMonitor", TZ_MONITOR_PROGRAM,
                               [] { return tz::NamedMutex::Exists("LNMMonitorMonitor"); }}),
    [](const testing::TestParamInfo<GuiProgram>& info) { return std::string(info.param.name); });

}  // namespace
