/*
 * Picks the edit dialog that fits a record's class and runs it modally for a session's node. The
 * dialog's event loop may see the connection end or the program quit, so the result is checked
 * against both before it counts as OK.
 */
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

QDialog* CreateRecordDialog(CTzOrreryApp& app, CTzObject& record, QWidget* parent) {
  if (auto* site = dynamic_cast<CSite*>(&record)) {
    return new CSiteDlg(*site, CBannedSitesListView::GetProtectedHost(), parent);
  }
  if (auto* filterSite = dynamic_cast<CFilterSite*>(&record)) return new CFilterSiteDlg(*filterSite, parent);
  if (auto* item = dynamic_cast<CSchedulerItem*>(&record)) return new CSchedulerItemDlg(*item, parent);
  if (auto* adSite = dynamic_cast<CAdSite*>(&record)) {
    return new CAdSiteDlg(*adSite, app.Settings().GetAdReportAddress(), parent);
  }
  // RunSessionDialog takes this null and returns false.
  return nullptr;
}

bool RunSessionDialog(CTzOrreryApp& app, CTzMachineItem& node, QDialog* dialog) {
  QPointer<QDialog> guard(dialog);
  if (!guard) return false;
  if (CMainFrame* frame = app.GetMainFrame(); frame != nullptr && frame->GetTreeView() != nullptr) {
    frame->GetTreeView()->AddSessionDialog(guard);
  }
  // Taken before exec(), since node and its session may be gone afterwards. Past that call only
  // this weak guard is asked, never node.
  const std::weak_ptr<void> session = node.GetSession().Guard();
  const int result = guard->exec();
  // The guard is null if the dialog was already destroyed while it ran, for instance along with
  // its parent.
  if (guard) guard->deleteLater();
  return result == QDialog::Accepted && !session.expired() && !app.IsQuitting();
}

bool RunNodeRecordDialog(CTzOrreryApp& app, CTzMachineItem& node, CTzObject& record) {
  return RunSessionDialog(app, node, CreateRecordDialog(app, record, app.GetMainFrame()));
}
