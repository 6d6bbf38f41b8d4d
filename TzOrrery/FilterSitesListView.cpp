#include "TzOrrery/FilterSitesListView.h"

#include "TzOrrery/FilterSiteDlg.h"
#include "TzOrrery/TzNodeHints.h"
#include "TzOrrery/TzOrreryResources.h"

CFilterSitesListView::CFilterSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CHostListView(document, node, "Filter Sites List", orrery_resources::kIconFilterSite,
                    orrery_resources::kHelpFilterSites, parent) {
  SetRecordTraits({kMenuEdit, kMenuNew, kMenuDelete},
                  {kHintFilterSiteAdded, kHintFilterSiteChanged, kHintFilterSiteDeleted});
}

QDialog* CFilterSitesListView::MakeEditDialog(CTzObject& record, QWidget* parent) {
  auto* site = dynamic_cast<CFilterSite*>(&record);
  return site != nullptr ? new CFilterSiteDlg(*site, parent) : nullptr;
}
