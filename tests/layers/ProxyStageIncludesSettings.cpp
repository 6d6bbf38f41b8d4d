// A request-path source that reaches for the engine's settings directly instead of being
// handed the values it needs. Built with the request path's own flags, it must not compile.
#include "engine/control/settings/EngineSettings.h"
#include "engine/proxy/connection/ProxyConnectionContext.h"

bool IsFilteringOnFromSettings(const CEngineSettings& settings) {
  return settings.Get(EngineDword::kEnableFiltering) != 0;
}
