// Stops every running part of the suite and exits. It has no window and takes no
// arguments; any that are given are ignored.
#include "tools/StopAll.h"

int main() {
  SignalStopAll();
  return 0;
}
