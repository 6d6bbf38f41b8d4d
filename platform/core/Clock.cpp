/*
 * Reads the system's monotonic and wall clocks unless a replacement function is set. An atomic
 * flag per clock tells readers whether to take the lock and look for one.
 */
#include "platform/core/Clock.h"

#include <atomic>
#include <mutex>

namespace tz {
namespace {

// The clocks are read on every socket event of every thread: without a test's source they
// take no lock.
std::mutex g_clockLock;
std::function<uint32_t()> g_tickSource;
std::function<int64_t()> g_wallSource;
std::atomic<bool> g_hasTickSource{false};
std::atomic<bool> g_hasWallSource{false};

uint32_t RealTick() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps the low 32 bits: 4294968000 ms reads as 704, a wrap about every 49.7 days.
  return static_cast<uint32_t>(ms);
}

}  // namespace

uint32_t Tick() {
  if (!g_hasTickSource.load(std::memory_order_acquire)) return RealTick();
  std::function<uint32_t()> source;
  {
    std::lock_guard<std::mutex> lock(g_clockLock);
    // Copied under the lock but called outside it, so a source may itself use these functions
    // without deadlock.
    source = g_tickSource;
  }
  // The source may have been removed between the flag test and the lock.
  return source ? source() : RealTick();
}

int64_t WallTime() {
  if (!g_hasWallSource.load(std::memory_order_acquire)) return static_cast<int64_t>(::time(nullptr));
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
  // Set after the function is in place.
  g_hasTickSource.store(static_cast<bool>(g_tickSource), std::memory_order_release);
}

void SetWallTimeSource(std::function<int64_t()> source) {
  std::lock_guard<std::mutex> lock(g_clockLock);
  g_wallSource = std::move(source);
  g_hasWallSource.store(static_cast<bool>(g_wallSource), std::memory_order_release);
}

}  // namespace tz
