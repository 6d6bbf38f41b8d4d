#pragma once

#include <cstdint>

namespace tz {

// The process's budget of open descriptors. Every socket, pipe and file takes one, and so
// does the wake-up handle of every thread that runs an event loop: a thread whose loop
// cannot get one takes the whole process down, so a server checks before it makes one.

// Raises the soft limit to the hard limit; returns the soft limit in force afterwards (0
// when it cannot be read).
uint64_t RaiseDescriptorLimit();
// The soft limit in force now (0 when it cannot be read).
uint64_t DescriptorLimit();
// True when `count` more descriptors can be opened just now. It opens and closes them to
// find out, so it is for rare steps (a new thread), never for every request.
bool HasFreeDescriptors(int count);

}  // namespace tz
