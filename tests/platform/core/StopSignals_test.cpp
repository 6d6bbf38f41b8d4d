/*
 * Checks that a stop signal is delivered as a callback from the Qt event loop, not from inside the
 * signal handler. Signals raised before the loop runs are held and merged into one call, and
 * destroying the object brings back the earlier handler. Signal handlers belong to the whole
 * process, so the tests keep each object in a narrow scope.
 */
#include "platform/core/StopSignals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>

#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;

void EnsureApplication() {
  // QCoreApplication keeps references to argc and argv, so they must live as long as it does; the
  // static pointer also makes one application serve all tests.
  static int argc = 1;
  static char name[] = "platform_core_StopSignals_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
}

std::atomic<int> g_formerCalls{0};
void FormerHandler(int) {
  ++g_formerCalls;
}

class StopSignalsTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { EnsureApplication(); }
};

TEST_P(StopSignalsTest, TheSignalReachesTheLoopOnceAndTheFormerHandlerComesBack) {
  struct sigaction former {};
  former.sa_handler = &FormerHandler;
  sigemptyset(&former.sa_mask);
  ASSERT_EQ(sigaction(GetParam(), &former, nullptr), 0);
  g_formerCalls = 0;
  int calls = 0;
  {
    tz::StopSignals stop([&calls] { ++calls; });
    ASSERT_TRUE(stop.IsInstalled());
    // Raised before the loop runs: kept until it does, and two of them are one request.
    ASSERT_EQ(raise(GetParam()), 0);
    ASSERT_EQ(raise(GetParam()), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(testsupport::PumpUntil([&calls] { return calls > 0; }, 10s));
    // The condition never holds, so this pumps for the full 100 ms and gives a wrong second call
    // time to show up.
    testsupport::PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(g_formerCalls, 0);
  }
  // With the default action back instead of FormerHandler, this raise would end the test process.
  ASSERT_EQ(raise(GetParam()), 0);
  EXPECT_EQ(g_formerCalls, 1);
  EXPECT_EQ(calls, 1);
  signal(GetParam(), SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalsTest, testing::Values(SIGTERM, SIGINT));

TEST(StopSignals, OnlyOneObjectAtATimeHoldsTheSignals) {
  EnsureApplication();
  int first = 0;
  tz::StopSignals holder([&first] { ++first; });
  ASSERT_TRUE(holder.IsInstalled());
  {
    tz::StopSignals second([] {});
    EXPECT_FALSE(second.IsInstalled());
  }
  // The second one's end leaves the first one's handlers in place.
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_TRUE(testsupport::PumpUntil([&first] { return first > 0; }, 10s));
}

}  // namespace
