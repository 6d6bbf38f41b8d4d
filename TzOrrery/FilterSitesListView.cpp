/*
 * Sets up the host list page for filter site records, with its title, icon and help id.
 */
#include "TzOrrery/FilterSitesListView.h"

#include "TzOrrery/TzNodeHints.h"
#include "TzOrrery/TzOrreryResources.h"

CFilterSitesListView::CFilterSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CHostListView(document, node, "Filter Sites List", orrery_resources::kIconFilterSite,
                    orrery_resources::kHelpFilterSites, parent) {
  // The commands go edit, new, delete, while the hints go added, changed, deleted.
  SetRecordTraits({kMenuEdit, kMenuNew, kMenuDelete},
                  {kHintFilterSiteAdded, kHintFilterSiteChanged, kHintFilterSiteDeleted});
}
