#include "platform/core/Clock.h"

#include <mutex>

namespace tz {
namespace {

std::mutex g_clockLock;
std::function<uint32_t()> g_tickSource;
std::function<int64_t()> g_wallSource;

uint32_t RealTick() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

}  // namespace

uint32_t Tick() {
  std::function<uint32_t()> source;
  {
    std::lock_guard<std::mutex> lock(g_clockLock);
    source = g_tickSource;
  }
  return source ? source() : RealTick();
}

int64_t WallTime() {
  std::function<int64_t()> source;
  {
    std::lock_guard<std::mutex> lock(g_clockLock);
    source = g_wallSource;
  }
  return source ? source() : static_cast<int64_t>(::time(nullptr));
}

void SetTickSource(std::function<uint32_t()> source) {
  std::lock_guard<std::mutex> lock(g_clockLock);
  g_tickSource = std::move(source);
}

void SetWallTimeSource(std::function<int64_t()> source) {
  std::lock_guard<std::mutex> lock(g_clockLock);
  g_wallSource = std::move(source);
}

}  // namespace tz
