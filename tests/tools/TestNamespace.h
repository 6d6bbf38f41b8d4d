#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

// Gives each test names of its own (short enough to fit a socket address), so that parallel
// tests, and the cases of one program run together, never see each other's mutexes.
inline void UseOwnNamespace() {
  static int count = 0;
  setenv("TZ_NAMESPACE", ("stop" + std::to_string(getpid()) + "-" + std::to_string(++count)).c_str(), 1);
}
