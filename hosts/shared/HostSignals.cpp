/*
 * Blocks SIGINT and SIGTERM in the calling thread, then a detached thread waits for them and hands
 * each one to the callback.
 */
#include "hosts/shared/HostSignals.h"

#include <signal.h>

#include <cstdio>
#include <thread>

void HostSignals::Install(std::function<void(int signal)> onSignal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, onSignal = std::move(onSignal)]() {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) return;
      onSignal(signal);
    }
  }).detach();
}
