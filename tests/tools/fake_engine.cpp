// Stands in for a running proxy engine host: holds the engine's run mutex, prints "ready",
// and polls its stop request every 100 ms like the engine does; when the request appears it
// releases the run mutex, prints "stopped" and exits 0. Gives up (exit 3) after a minute or
// when its parent dies.
#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/named/NamedMutex.h"

int main() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  tz::NamedMutex run = tz::NamedMutex::Create("CorvantileEngineApp");
  std::printf("%s\n", run.Held() ? "ready" : "error");
  std::fflush(stdout);
  if (!run.Held()) return 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (tz::NamedMutex::Exists("KillCorvantile")) {
      run.Release();
      std::printf("stopped\n");
      std::fflush(stdout);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 3;
}
