#include "tools/StopAll.h"

#include <thread>

#include "platform/named/NamedMutex.h"

void SignalStopAll(const StopAllOptions& options) {
  const auto start = std::chrono::steady_clock::now();

  // A request that cannot be raised (another process holds the name, or the name is
  // refused) is simply not held; the others still go out.
  tz::NamedMutex killLnm = tz::NamedMutex::Create("KillLNM");
  tz::NamedMutex killLnmMonitor = tz::NamedMutex::Create("KillLNMMonitor");
  tz::NamedMutex killOrrery = tz::NamedMutex::Create("KillCorvantileOrrery");
  tz::NamedMutex killCorvantile;

  for (;;) {
    if (!tz::NamedMutex::Exists("CorvantileEngineApp")) break;
    // The proxy engine's request is renewed on every pass for as long as the engine runs.
    killCorvantile.Release();
    killCorvantile = tz::NamedMutex::Create("KillCorvantile");
    std::this_thread::sleep_for(options.passInterval);
    if (options.limit && std::chrono::steady_clock::now() - start >= *options.limit) break;
  }

  std::this_thread::sleep_for(options.finalWait);

  killCorvantile.Release();
  killLnmMonitor.Release();
  killLnm.Release();
  killOrrery.Release();
}
