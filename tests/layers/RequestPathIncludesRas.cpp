// A request-path source that asks the dial-up service about the link instead of the engine's
// contexts. Built with the request path's own flags, it must not compile.
#include "engine/proxy/connection/ProxyConnectionContext.h"
#include "platform/ras/RasService.h"

bool IsConnection(tz::RasHandle handle) {
  return handle != 0;
}
