#include "TzOrrery/dialogs/RecordDialogs.h"

#include <QDialog>

#include <utility>

#include "TzOrrery/dialogs/AdSiteDlg.h"
#include "TzOrrery/dialogs/FilterSiteDlg.h"
#include "TzOrrery/dialogs/SchedulerItemDlg.h"
#include "TzOrrery/dialogs/SiteDlg.h"
#include "TzOrrery/session/ManagerSettings.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryAppBase.h"
#include "common/desktop/OpenModal.h"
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

void OpenSessionDialog(CTzOrreryAppBase& app, CTzMachineItem& node, QDialog* dialog,
                       std::function<void()> accepted) {
  if (dialog == nullptr) return;
  CTzMachine& session = node.GetSession();
  session.AddDialog(dialog);
  // The session may end before the answer, and its nodes with it: the answer is taken only
  // while it runs. The handler (and what it holds) goes with the dialog's connection.
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [&app, session = session.Guard(), accepted = std::move(accepted)](int result) {
                     if (result != QDialog::Accepted || session.expired() || app.IsQuitting()) return;
                     if (accepted) accepted();
                   });
  OpenModal(*dialog);
}

void OpenNodeRecordDialog(CTzOrreryAppBase& app, CTzMachineItem& node, std::unique_ptr<CTzObject> record,
                          std::function<void(CTzObject& record)> accepted, QWidget* parent) {
  if (!record) return;
  // The record the dialog writes into is kept by its handler, so both go together.
  const std::shared_ptr<CTzObject> kept(std::move(record));
  QDialog* dialog = CreateRecordDialog(app, *kept, parent);
  OpenSessionDialog(app, node, dialog, [kept, accepted = std::move(accepted)] {
    if (accepted) accepted(*kept);
  });
}
