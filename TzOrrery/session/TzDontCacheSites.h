#pragma once

#include "TzOrrery/session/SessionScope.h"

#include "TzOrrery/session/TzBannedSites.h"

// The site-list node of the sites with the don't-cache flag.
class CTzDontCacheSites : public CTzBannedSites {
 public:
  explicit CTzDontCacheSites(CTzMachine& session);
};
