#pragma once

#include "TzOrrery/TzBannedSites.h"

// The site-list node of the sites with the approved flag.
class CTzApprovedSites : public CTzBannedSites {
 public:
  explicit CTzApprovedSites(CTzMachine& session);
};
