// A dialog's source that reaches for a list page. The dialogs sit below the pages that open
// them: built with the dialogs' own flags, it must not compile.
#include "TzOrrery/dialogs/SiteDlg.h"
#include "TzOrrery/pages/list/BannedSitesListView.h"

int CompareBannedSites(const CTzObject& a, const CTzObject& b) {
  return CBannedSitesListView::CompareSites(a, b, 0);
}
