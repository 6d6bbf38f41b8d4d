/*
 * Sets up the banned-sites list page for the don't-cache sites, with its own help id, image and
 * hints. The hints are the ones CTzDontCacheSites is built with, in the order added, changed,
 * deleted.
 */
#pragma once

#include "TzOrrery/OrreryScope.h"

#include "TzOrrery/BannedSitesListView.h"
#include "TzOrrery/TzNodeHints.h"
#include "TzOrrery/TzOrreryResources.h"

// The Don't Cache Sites page.
class CDontCacheSitesListView : public CBannedSitesListView {
 public:
  CDontCacheSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr)
      : CBannedSitesListView(document, node, "Dont Cache Sites List", false, true,
                             orrery_resources::kHelpDontCacheSites, kImageDontCache,
                             {kHintDontCacheAdded, kHintDontCacheChanged, kHintDontCacheDeleted}, parent) {}
};
