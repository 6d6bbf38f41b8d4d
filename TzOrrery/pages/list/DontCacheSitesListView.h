/*
 * Adapts the banned sites page to the don't cache list, inheriting its columns, sorting and row
 * filling.
 */
#pragma once

#include "TzOrrery/pages/list/ListPagesScope.h"

#include "TzOrrery/pages/list/BannedSitesListView.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"

// The Don't Cache Sites page.
class CDontCacheSitesListView : public CBannedSitesListView {
 public:
  // The image and the three hints must belong to the same list, or rows would follow another
  // list's notices.
  CDontCacheSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr)
      : CBannedSitesListView(document, node, "Dont Cache Sites List", false, true,
                             orrery_resources::kHelpDontCacheSites, kImageDontCache,
                             {kHintDontCacheAdded, kHintDontCacheChanged, kHintDontCacheDeleted}, parent) {}
};
