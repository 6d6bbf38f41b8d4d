// Stops every running part of the suite and exits once they have gone. It has no window and
// takes no arguments; any that are given are ignored. A part that has not ended within the
// routine's wait is named on standard error, and the exit status is then 1.
#include <cstdio>

#include "tools/StopAll.h"

int main() {
  const std::vector<std::string> left = SignalStopAll();
  for (const std::string& part : left) std::fprintf(stderr, "stopall: %s has not ended\n", part.c_str());
  return left.empty() ? 0 : 1;
}
