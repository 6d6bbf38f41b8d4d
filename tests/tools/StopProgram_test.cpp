// The stop program as its users run it: a separate process, with its real intervals.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/named/NamedMutex.h"
#include "tests/support/ChildProcess.h"
#include "tests/tools/TestNamespace.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kStopRequests = {"KillLNM", "KillLNMMonitor", "KillCorvantileOrrery",
                                                "KillCorvantile"};

bool NoneExists(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (tz::NamedMutex::Exists(name)) return false;
  return true;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class StopProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { UseOwnNamespace(); }
  void TearDown() override { unsetenv("TZ_NAMESPACE"); }
};

TEST_F(StopProgramTest, EndsARunningEngineWithinTwoSecondsAndExitsZero) {
  ChildProcess engine({TZ_FAKE_ENGINE});
  ASSERT_TRUE(engine.Started());
  ASSERT_EQ(engine.ReadLine(20s), "ready");

  ChildProcess stopall({TZ_STOPALL});
  ASSERT_TRUE(stopall.Started());
  EXPECT_EQ(engine.WaitForExit(2s), 0);
  EXPECT_EQ(engine.ReadLine(1s), "stopped");
  // One pass to see the engine, one to see it gone, then the final wait.
  EXPECT_EQ(stopall.WaitForExit(15s), 0);
  EXPECT_TRUE(NoneExists(kStopRequests));
  EXPECT_FALSE(tz::NamedMutex::Exists("CorvantileEngineApp"));
}

TEST_F(StopProgramTest, WithNothingRunningRaisesTheRequestsIgnoresArgumentsAndExitsZero) {
  ChildProcess stopall({TZ_STOPALL, "-uninstall", "--help"});
  ASSERT_TRUE(stopall.Started());
  EXPECT_TRUE(WaitUntil(
      [] {
        return tz::NamedMutex::Exists("KillLNM") && tz::NamedMutex::Exists("KillLNMMonitor") &&
               tz::NamedMutex::Exists("KillCorvantileOrrery");
      },
      10s));
  EXPECT_EQ(stopall.WaitForExit(15s), 0);
  EXPECT_TRUE(NoneExists(kStopRequests));
}

}  // namespace
