// A list source that reaches for the configuration server to announce its own changes. The
// protocol stands above the lists and announces what they store: built with the lists' own
// flags, it must not compile.
#include "engine/control/config/ManagerBroadcaster.h"
#include "engine/control/lists/SiteList.h"

bool HasServer(const CManagerBroadcaster& managers) {
  return managers.Protocol() != nullptr;
}
