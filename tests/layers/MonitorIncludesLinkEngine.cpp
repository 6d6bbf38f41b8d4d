// A link-monitor source that reaches for the link engine's application object instead of
// speaking the monitor protocol. Built with the monitor's own flags, it must not compile.
#include "LNM/core/LnmEngineApp.h"

int EngineStatus(CLnmEngineApp& app) {
  return app.GetStatusFlags();
}
