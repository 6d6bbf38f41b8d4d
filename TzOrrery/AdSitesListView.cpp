#include "TzOrrery/AdSitesListView.h"

#include "TzOrrery/TzNodeHints.h"
#include "TzOrrery/TzOrreryResources.h"

CAdSitesListView::CAdSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CHostListView(document, node, "Ad Sites List", orrery_resources::kIconAdSite,
                    orrery_resources::kHelpAdSites, parent) {
  SetRecordTraits({kMenuEdit, kMenuNew, kMenuDelete},
                  {kHintAdSiteAdded, kHintAdSiteChanged, kHintAdSiteDeleted});
}
