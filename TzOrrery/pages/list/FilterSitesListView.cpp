/*
 * Sets up the host list for filter site records: the base takes the settings name, icon and help
 * id, then the command and hint numbers that enable editing.
 */
#include "TzOrrery/pages/list/FilterSitesListView.h"

#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"

CFilterSitesListView::CFilterSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CHostListView(document, node, "Filter Sites List", orrery_resources::kIconFilterSite,
                    orrery_resources::kHelpFilterSites, parent) {
  SetRecordTraits({kMenuEdit, kMenuNew, kMenuDelete},
                  {kHintFilterSiteAdded, kHintFilterSiteChanged, kHintFilterSiteDeleted});
}
