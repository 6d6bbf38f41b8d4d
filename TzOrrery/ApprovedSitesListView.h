#pragma once

#include "TzOrrery/OrreryScope.h"

#include "TzOrrery/BannedSitesListView.h"

// The Approved Sites page.
class CApprovedSitesListView : public CBannedSitesListView {
 public:
  CApprovedSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr)
      : CBannedSitesListView(document, node, "Approved Sites List", true, false, 1002, 1, 313, parent) {}
};
