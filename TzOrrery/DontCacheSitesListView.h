#pragma once

#include "TzOrrery/OrreryScope.h"

#include "TzOrrery/BannedSitesListView.h"

// The Don't Cache Sites page.
class CDontCacheSitesListView : public CBannedSitesListView {
 public:
  CDontCacheSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr)
      : CBannedSitesListView(document, node, "Dont Cache Sites List", false, true, 1003, 2, 316, parent) {}
};
