#pragma once

#include "TzOrrery/session/SessionScope.h"

#include "TzOrrery/session/TzMachineItem.h"

// The Ad Database node: the default ad site, and the Ad Sites node below it, whose list the
// ad-database page loads too.
class CTzAdDatabaseItem : public CTzMachineItem {
 public:
  explicit CTzAdDatabaseItem(CTzMachine& session);

  // Its own request (none), then the Ad Sites node's.
  void RequestData() override;
};
