#pragma once

#include "tools/ToolsScope.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// How long the stop-all routine waits. The defaults are the ones the tools run with; tests
// shorten them.
struct StopAllOptions {
  // Between two tests of the proxy engine's run mutex; the engine re-reads its stop request
  // once a second, so the request is renewed at the same pace.
  std::chrono::milliseconds passInterval{1000};
  // After the proxy engine has ended (or the limit has passed), so that the parts polled
  // every 100 ms and every 1000 ms see their stop requests before they go.
  std::chrono::milliseconds finalWait{3000};
  // How long to keep waiting for a proxy engine that does not end; none waits as long as
  // it runs.
  std::optional<std::chrono::milliseconds> limit;
  // How long, counted from the proxy engine's end (or the limit), the other parts may take
  // to go once asked. A link engine asked while it dials cannot shut down until the dial
  // ends, and gives up on it after about ten seconds; whoever removes or restarts the suite
  // next must not meet it still running.
  std::chrono::milliseconds partsWait{20000};
  // Between two looks at the parts that still run.
  std::chrono::milliseconds partsPoll{100};
};

// The limit the uninstall extension runs with.
inline constexpr std::chrono::milliseconds kUninstallStopLimit{90000};

// Asks every running part of the suite to stop: raises the stop requests of the link
// engine, the link monitor and the manager, renews the proxy engine's stop request while
// the proxy engine runs, then waits a little, and as long as `partsWait` allows for the
// parts that still run, and withdraws them all. Blocks the calling thread throughout.
// Returns the parts that still ran when it gave up, as users know them ("the link engine
// (lnm or LNMNT)"), in a fixed order; empty when every part has gone.
std::vector<std::string> SignalStopAll(const StopAllOptions& options = {});
