#include "tools/StopAll.h"

#include <thread>

#include "platform/named/NamedMutex.h"
#include "platform/named/WindowMarker.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kProxyEngineRun[] = "CorvantileEngineApp";
constexpr char kProxyEngineName[] = "the proxy engine (corvantile)";

// How each of the other parts shows that its process still runs: the names it holds until
// it ends.
struct Part {
  const char* name;
  bool (*running)();
};

const Part kOtherParts[] = {
    // The link engine keeps its marker until its process ends, also while it waits for a
    // dial to end before it shuts down.
    {"the link engine (lnm or LNMNT)", [] { return tz::WindowMarker::Exists("LNMEngine"); }},
    {"the link monitor (LNMMonitor)",
     [] { return tz::NamedMutex::Exists("LNMMonitorMonitor") || tz::WindowMarker::Exists("LNMMonitor"); }},
    {"the manager (TzManager)", [] { return tz::WindowMarker::Exists("CorvantileOrrery"); }},
};

std::vector<std::string> OtherPartsRunning() {
  std::vector<std::string> names;
  for (const Part& part : kOtherParts) {
    if (part.running()) names.push_back(part.name);
  }
  return names;
}

}  // namespace

std::vector<std::string> SignalStopAll(const StopAllOptions& options) {
  const auto start = Clock::now();

  // A request that cannot be raised (another process holds the name, or the name is
  // refused) is simply not held; the others still go out.
  tz::NamedMutex killLnm = tz::NamedMutex::Create("KillLNM");
  tz::NamedMutex killLnmMonitor = tz::NamedMutex::Create("KillLNMMonitor");
  tz::NamedMutex killOrrery = tz::NamedMutex::Create("KillCorvantileOrrery");
  tz::NamedMutex killCorvantile;

  for (;;) {
    if (!tz::NamedMutex::Exists(kProxyEngineRun)) break;
    // The proxy engine's request is renewed on every pass for as long as the engine runs.
    killCorvantile.Release();
    killCorvantile = tz::NamedMutex::Create("KillCorvantile");
    std::this_thread::sleep_for(options.passInterval);
    if (options.limit && Clock::now() - start >= *options.limit) break;
  }
  const auto proxyEngineDone = Clock::now();

  std::this_thread::sleep_for(options.finalWait);

  // The requests stay raised meanwhile: a part slow to look still finds its own, and one
  // started in between quits at its first look. A proxy engine that outlasted the limit is
  // not waited for again.
  std::vector<std::string> left = OtherPartsRunning();
  while (!left.empty() && Clock::now() - proxyEngineDone < options.partsWait) {
    std::this_thread::sleep_for(options.partsPoll);
    left = OtherPartsRunning();
  }
  if (tz::NamedMutex::Exists(kProxyEngineRun)) left.insert(left.begin(), kProxyEngineName);

  killCorvantile.Release();
  killLnmMonitor.Release();
  killLnm.Release();
  killOrrery.Release();
  return left;
}
