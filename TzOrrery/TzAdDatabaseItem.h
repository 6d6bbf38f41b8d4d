#pragma once

#include "TzOrrery/OrreryScope.h"

#include "TzOrrery/TzMachineItem.h"

// The Ad Database node: the default ad site, and the Ad Sites node below it, whose list the
// ad-database page loads too.
class CTzAdDatabaseItem : public CTzMachineItem {
 public:
  explicit CTzAdDatabaseItem(CTzMachine& session);

  // Its own request (none), then the Ad Sites node's.
  void RequestData() override;
};
