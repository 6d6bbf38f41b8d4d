// The TzManager program as a user starts it: a child process with its own window, stopped
// by the stop tool, started with switches against the real engine host.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "TzOrrery/frame/TzOrreryApp.h"
#include "TzOrrery/session/ManagerSettings.h"
#include "platform/named/NamedMutex.h"
#include "platform/named/WindowMarker.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/e2e/ManagerStart.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;

const char kAccepting[] = "status 138: Accepting Connections";

// Polled every 50 ms: the manager is a whole program.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return testsupport::WaitFor(done, limit, 50ms);
}

class ManagerProgramTest : public testing::Test {
 protected:
  void StartEngine() {
    host = std::make_unique<ChildProcess>(std::vector<std::string>{TZ_HOST_PROGRAM});
    ASSERT_TRUE(host->WaitForLine(kAccepting, 60s)) << "the engine did not start";
    manager_start::SaveOnlyServer(settings, env.ConfigPort());
  }
  std::unique_ptr<ChildProcess> StartManager(const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> argv{TZ_MANAGER_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto manager = std::make_unique<ChildProcess>(argv);
    EXPECT_TRUE(WaitFor([] { return tz::WindowMarker::Exists(CTzOrreryApp::kWindowClass); }, 30s));
    return manager;
  }
  // Runs the stop tool and returns how long the manager took to end after it started.
  // How long the manager took to end once the stop request existed (the stop tool's own
  // start-up, slow on a loaded machine, is not the manager's).
  std::chrono::milliseconds StopAll(ChildProcess& manager) {
    ChildProcess stopall({TZ_STOPALL_PROGRAM});
    for (int i = 0; i < 4000 && !tz::NamedMutex::Exists("KillCorvantileOrrery"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = std::chrono::steady_clock::now();
    const std::optional<int> exit = manager.WaitForExit(20s);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(exit, std::optional<int>(0));
    EXPECT_TRUE(stopall.WaitForExit(30s).has_value());
    return took;
  }

  E2eEnvironment env;
  CManagerSettings settings;
  std::unique_ptr<ChildProcess> host;
};

// The manager looks for the request every 100 ms; the bound leaves room for a loaded
// machine's shut-down of the window, and a manager that never looked would not end at all.
TEST_F(ManagerProgramTest, TheStopToolEndsTheManagerSoonAfterItsRequest) {
  settings.SetWhenStarting(2);
  std::unique_ptr<ChildProcess> manager = StartManager();
  EXPECT_LT(StopAll(*manager), 5000ms);
  EXPECT_FALSE(tz::WindowMarker::Exists(CTzOrreryApp::kWindowClass));
}

TEST_F(ManagerProgramTest, TheIpMasksSwitchOpensIpRangesAfterConnecting) {
  StartEngine();
  settings.SetLastSelected(4, 0);
  std::unique_ptr<ChildProcess> manager = StartManager({"  -IPMASKS "});
  ASSERT_TRUE(manager_start::WaitUntilLoggedIn(60s));
  StopAll(*manager);
  // Written from the selected node when the window went.
  EXPECT_EQ(settings.GetLastSelected(), 37);
}

TEST_F(ManagerProgramTest, BothSwitchesTogetherSwitchNeither) {
  StartEngine();
  settings.SetLastSelected(4, 0);
  std::unique_ptr<ChildProcess> manager = StartManager({"-ipmasks", "-master"});
  ASSERT_TRUE(manager_start::WaitUntilLoggedIn(60s));
  StopAll(*manager);
  EXPECT_EQ(settings.GetLastSelected(), 4);
}

}  // namespace
