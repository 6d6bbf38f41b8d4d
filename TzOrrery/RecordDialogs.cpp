#include "TzOrrery/RecordDialogs.h"

#include <QPointer>

#include <memory>

#include "TzOrrery/AdSiteDlg.h"
#include "TzOrrery/BannedSitesListView.h"
#include "TzOrrery/FilterSiteDlg.h"
#include "TzOrrery/MainFrame.h"
#include "TzOrrery/SchedulerItemDlg.h"
#include "TzOrrery/SiteDlg.h"
#include "TzOrrery/TzMachine.h"
#include "TzOrrery/TzMachineItem.h"
#include "TzOrrery/TzOrreryApp.h"
#include "TzOrrery/TzOrreryTreeView.h"
#include "common/records/SchedulerItem.h"
#include "common/records/Site.h"
#include "engine/proxy/AdSite.h"
#include "engine/proxy/FilterSite.h"

bool RunNodeRecordDialog(CTzOrreryApp& app, CTzMachineItem& node, CTzObject& record) {
  CMainFrame* frame = app.GetMainFrame();
  QPointer<QDialog> dialog;
  if (auto* site = dynamic_cast<CSite*>(&record)) {
    dialog = new CSiteDlg(*site, CBannedSitesListView::GetProtectedHost(), frame);
  } else if (auto* filterSite = dynamic_cast<CFilterSite*>(&record)) {
    dialog = new CFilterSiteDlg(*filterSite, frame);
  } else if (auto* item = dynamic_cast<CSchedulerItem*>(&record)) {
    dialog = new CSchedulerItemDlg(*item, frame);
  } else if (auto* adSite = dynamic_cast<CAdSite*>(&record)) {
    dialog = new CAdSiteDlg(*adSite, app.Settings().GetAdReportAddress(), frame);
  } else {
    return false;
  }
  if (frame != nullptr && frame->GetTreeView() != nullptr) frame->GetTreeView()->AddSessionDialog(dialog);
  const std::weak_ptr<void> session = node.GetSession().Guard();
  const int result = dialog->exec();
  if (dialog) dialog->deleteLater();
  return result == QDialog::Accepted && !session.expired() && !app.IsQuitting();
}
