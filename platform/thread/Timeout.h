#pragma once

#include <chrono>
#include <cstdint>

namespace tz {

// A wait time in milliseconds; kInfinite waits without a limit.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Waits and thread timers run on the real monotonic clock, not on tz::Tick(): tests that
// freeze or wind the engine's tick must not stall every wait and timer in the process.
using WaitClock = std::chrono::steady_clock;

inline WaitClock::time_point DeadlineAfter(uint32_t timeoutMs) {
  return WaitClock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace tz
