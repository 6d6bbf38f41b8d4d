// The stop program as its users run it: a separate process, with its real intervals.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/named/NamedMutex.h"
#include "platform/named/WindowMarker.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/tools/DialingLinkEngine.h"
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

// The link engine asked to stop while it dials: stopall returns only once it has gone, so
// that what the user does next (start the service, uninstall) does not meet it still running.
TEST_F(StopProgramTest, WaitsForALinkEngineThatIsEndingADial) {
  testsupport::TempHome home("tz-stopdial", {true, false});
  DialingLinkEngine engine(TZ_LNM_PROGRAM, home.MachineDir(), home.Path());
  ASSERT_TRUE(engine.Dialing());
  ChildProcess stopall({TZ_STOPALL}, [] { return ::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0; });
  ASSERT_TRUE(stopall.Started());
  EXPECT_EQ(stopall.WaitForExit(60s), 0);
  EXPECT_EQ(stopall.ReadLine(100ms), "") << "nothing is said when every part has gone";
  // Gone already: its end is only being collected.
  EXPECT_EQ(engine.Process().WaitForExit(2s), 0);
  EXPECT_TRUE(NoneExists(kStopRequests));
}

// A part that does not end within stopall's wait is named, and the exit status says so.
TEST_F(StopProgramTest, NamesALinkEngineThatDoesNotEndAndExitsOne) {
  std::unique_ptr<tz::WindowMarker> engine = tz::WindowMarker::Create("LNMEngine");
  ASSERT_NE(engine, nullptr);
  ChildProcess stopall({TZ_STOPALL}, [] { return ::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0; });
  ASSERT_TRUE(stopall.Started());
  EXPECT_EQ(stopall.ReadLine(60s), "stopall: the link engine (lnm or LNMNT) has not ended");
  EXPECT_EQ(stopall.WaitForExit(20s), 1);
  EXPECT_TRUE(NoneExists(kStopRequests));
}

}  // namespace
