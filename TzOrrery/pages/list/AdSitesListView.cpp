/*
 * Sets up the shared host list page for ad sites: its name, icon and help, then its menu commands
 * and row notices.
 */
#include "TzOrrery/pages/list/AdSitesListView.h"

#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"

CAdSitesListView::CAdSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CHostListView(document, node, "Ad Sites List", orrery_resources::kIconAdSite,
                    orrery_resources::kHelpAdSites, parent) {
  SetRecordTraits({kMenuEdit, kMenuNew, kMenuDelete},
                  {kHintAdSiteAdded, kHintAdSiteChanged, kHintAdSiteDeleted});
}
