/*
 * Reads and raises the process's soft limit on open descriptors, and finds out by opening event
 * descriptors whether a given number can still be had.
 */
#include "platform/core/Descriptors.h"

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace tz {

uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // When setrlimit fails, `limit` keeps what was read, so the caller gets the old soft limit and
    // not 0.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

uint64_t DescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return static_cast<uint64_t>(limit.rlim_cur);
}

bool HasFreeDescriptors(int count) {
  // An event descriptor is what a new thread's loop takes first.
  std::vector<int> probes;
  probes.reserve(static_cast<size_t>(count > 0 ? count : 0));
  bool free = true;
  for (int i = 0; i < count; ++i) {
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0) {
      free = false;
      break;
    }
    // Held open until the loop ends: closing each at once would test one slot `count` times.
    probes.push_back(fd);
  }
  for (const int fd : probes) ::close(fd);
  return free;
}

}  // namespace tz
