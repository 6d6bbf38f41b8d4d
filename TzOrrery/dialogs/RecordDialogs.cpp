#include "TzOrrery/dialogs/RecordDialogs.h"

#include <QPointer>

#include <memory>

#include "TzOrrery/dialogs/AdSiteDlg.h"
#include "TzOrrery/dialogs/FilterSiteDlg.h"
#include "TzOrrery/dialogs/SchedulerItemDlg.h"
#include "TzOrrery/dialogs/SiteDlg.h"
#include "TzOrrery/session/ManagerSettings.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryAppBase.h"
#include "common/records/SchedulerItem.h"
#include "common/records/Site.h"
#include "engine/proxy/records/AdSite.h"
#include "engine/proxy/records/FilterSite.h"

QDialog* CreateRecordDialog(CTzOrreryAppBase& app, CTzObject& record, QWidget* parent) {
  if (auto* site = dynamic_cast<CSite*>(&record)) {
    const CManagerSettings settings;
    return new CSiteDlg(*site, settings.GetProtectedHost(), parent);
  }
  if (auto* filterSite = dynamic_cast<CFilterSite*>(&record)) return new CFilterSiteDlg(*filterSite, parent);
  if (auto* item = dynamic_cast<CSchedulerItem*>(&record)) return new CSchedulerItemDlg(*item, parent);
  if (auto* adSite = dynamic_cast<CAdSite*>(&record)) {
    return new CAdSiteDlg(*adSite, app.Settings().GetAdReportAddress(), parent);
  }
  return nullptr;
}

bool RunSessionDialog(CTzOrreryAppBase& app, CTzMachineItem& node, QDialog* dialog) {
  QPointer<QDialog> guard(dialog);
  if (!guard) return false;
  node.GetSession().AddDialog(guard);
  const std::weak_ptr<void> session = node.GetSession().Guard();
  const int result = guard->exec();
  if (guard) guard->deleteLater();
  return result == QDialog::Accepted && !session.expired() && !app.IsQuitting();
}

bool RunNodeRecordDialog(CTzOrreryAppBase& app, CTzMachineItem& node, CTzObject& record, QWidget* parent) {
  return RunSessionDialog(app, node, CreateRecordDialog(app, record, parent));
}
