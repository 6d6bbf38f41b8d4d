#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

namespace tz {

// A 32-bit millisecond count that wraps like the tick the engines were designed around;
// take differences as unsigned (now - then) so a wrap in between does no harm.
uint32_t Tick();

// Seconds since 1970-01-01 00:00 UTC.
int64_t WallTime();

// Milliseconds elapsed from `since` to `now`, correct across one wrap of the tick.
inline uint32_t TickDiff(uint32_t now, uint32_t since) {
  return now - since;
}

// Tests replace the clocks; an empty function restores the real one.
void SetTickSource(std::function<uint32_t()> source);
void SetWallTimeSource(std::function<int64_t()> source);

}  // namespace tz
