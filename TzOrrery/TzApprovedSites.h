#pragma once

#include "TzOrrery/OrreryScope.h"

#include "TzOrrery/TzBannedSites.h"

// The site-list node of the sites with the approved flag.
class CTzApprovedSites : public CTzBannedSites {
 public:
  explicit CTzApprovedSites(CTzMachine& session);
};
