/*
 * Reads the time through a process-wide function pointer, using std::time whenever the pointer is
 * null.
 */
#include "urlgrade/WallClock.h"

#include <atomic>
#include <ctime>

namespace urlgrade {

namespace {
std::atomic<int64_t (*)()> g_source{nullptr};
}  // namespace

int64_t Now() {
  if (auto source = g_source.load()) return source();
  return static_cast<int64_t>(std::time(nullptr));
}

void SetNowSourceForTest(int64_t (*source)()) {
  g_source.store(source);
}

}  // namespace urlgrade
