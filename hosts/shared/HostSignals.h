#pragma once

#include "hosts/shared/HostSharedScope.h"

#include <functional>

// SIGINT and SIGTERM, turned into a call on a thread of their own (a signal handler may do
// almost nothing; the engine's PostShutDown is safe from any thread). Call Install before
// any other thread starts so every thread inherits the blocked mask.
class HostSignals {
 public:
  static void Install(std::function<void(int signal)> onSignal);
};
