// A request-path source that dials and reads the registry itself instead of going through
// the engine's contexts. Built with the request path's own flags, it must not compile.
#include "common/dialer/RasDialer.h"
#include "common/settings/SettingsStore.h"
#include "engine/proxy/connection/ProxyConnectionContext.h"

bool IsDialerThere(const CRasDialer* dialer) {
  return dialer != nullptr;
}
