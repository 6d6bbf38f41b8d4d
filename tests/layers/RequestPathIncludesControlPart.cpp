// A prefetch source that reaches for the engine's proxy part instead of its prefetch context.
// Built with the prefetch stage's own flags, it must not compile: only the engine binding
// uses the control part.
#include "engine/control/config/ProxyPart.h"
#include "engine/proxy/prefetch/PrefetchContext.h"

bool HasProxyPart(const CProxyPart* part) {
  return part != nullptr;
}
