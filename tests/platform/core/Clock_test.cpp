/*
 * Checks that tick differences stay right across a wrap, and that injected tick and wall-time
 * sources replace the real clocks until null is set.
 */
#include "platform/core/Clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Clock, TickDifferencesSurviveAWrap) {
  // The later tick comes first: 0xFFFFFFFB is 5 short of 2^32, so reaching 5 takes 5 + 5 = 10
  // ticks.
  EXPECT_EQ(tz::TickDiff(5u, 0xFFFFFFFBu), 10u);
  EXPECT_EQ(tz::TickDiff(1000u, 400u), 600u);
}

TEST(Clock, InjectedSourcesReplaceAndRestoreTheRealClocks) {
  tz::SetTickSource([] { return 0xFFFFFFF0u; });
  tz::SetWallTimeSource([] { return int64_t{4102444800}; });  // past 2038: no 32-bit cut here
  EXPECT_EQ(tz::Tick(), 0xFFFFFFF0u);
  EXPECT_EQ(tz::WallTime(), int64_t{4102444800});
  tz::SetTickSource(nullptr);
  tz::SetWallTimeSource(nullptr);

  const uint32_t before = tz::Tick();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint32_t elapsed = tz::TickDiff(tz::Tick(), before);
  EXPECT_GE(elapsed, 15u);
  EXPECT_LT(elapsed, 5000u);
  EXPECT_GT(tz::WallTime(), int64_t{1700000000});
}

}  // namespace
