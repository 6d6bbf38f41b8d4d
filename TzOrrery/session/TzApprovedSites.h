#pragma once

#include "TzOrrery/session/SessionScope.h"

#include "TzOrrery/session/TzBannedSites.h"

// The site-list node of the sites with the approved flag.
class CTzApprovedSites : public CTzBannedSites {
 public:
  explicit CTzApprovedSites(CTzMachine& session);
};
