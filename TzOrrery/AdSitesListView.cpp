#include "TzOrrery/AdSitesListView.h"

#include "TzOrrery/AdSiteDlg.h"
#include "TzOrrery/TzNodeHints.h"
#include "TzOrrery/TzOrreryApp.h"
#include "TzOrrery/TzOrreryResources.h"

CAdSitesListView::CAdSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CHostListView(document, node, "Ad Sites List", orrery_resources::kIconAdSite,
                    orrery_resources::kHelpAdSites, parent) {
  SetRecordTraits({kMenuEdit, kMenuNew, kMenuDelete},
                  {kHintAdSiteAdded, kHintAdSiteChanged, kHintAdSiteDeleted});
}

QDialog* CAdSitesListView::MakeEditDialog(CTzObject& record, QWidget* parent) {
  auto* site = dynamic_cast<CAdSite*>(&record);
  CTzOrreryApp* app = App();
  if (site == nullptr || app == nullptr) return nullptr;
  return new CAdSiteDlg(*site, app->Settings().GetAdReportAddress(), parent);
}
