/*
 * Sets up the site list page for approved sites: list, commands and dialogs are inherited, and
 * only the constructor arguments differ.
 */
#pragma once

#include "TzOrrery/OrreryScope.h"

#include "TzOrrery/BannedSitesListView.h"
#include "TzOrrery/TzNodeHints.h"
#include "TzOrrery/TzOrreryResources.h"

// The Approved Sites page.
class CApprovedSitesListView : public CBannedSitesListView {
 public:
  // The approved flag is passed as true and the second flag as false.
  CApprovedSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr)
      : CBannedSitesListView(document, node, "Approved Sites List", true, false,
                             orrery_resources::kHelpApprovedSites, kImageApproved,
                             {kHintApprovedAdded, kHintApprovedChanged, kHintApprovedDeleted}, parent) {}
};
