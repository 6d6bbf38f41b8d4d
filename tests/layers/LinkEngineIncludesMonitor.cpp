// A link-engine source that reaches for the link monitor's application object instead of
// speaking the monitor protocol. Built with the link engine's own flags, it must not compile.
#include "LNM/core/LnmEngineApp.h"
#include "LNM/monitor/app/LnmMonitorApp.h"

bool IsMonitorRunning(const CLnmMonitorApp* monitor) {
  return monitor != nullptr;
}
