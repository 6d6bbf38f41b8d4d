/*
 * Adapts the banned sites page to the approved list, inheriting its columns, sorting and row
 * filling.
 */
#pragma once

#include "TzOrrery/pages/list/ListPagesScope.h"

#include "TzOrrery/pages/list/BannedSitesListView.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"

// The Approved Sites page.
class CApprovedSitesListView : public CBannedSitesListView {
 public:
  // The hints go in the order added, changed, deleted and must be this list's own, matching its
  // image.
  CApprovedSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr)
      : CBannedSitesListView(document, node, "Approved Sites List", true, false,
                             orrery_resources::kHelpApprovedSites, kImageApproved,
                             {kHintApprovedAdded, kHintApprovedChanged, kHintApprovedDeleted}, parent) {}
};
