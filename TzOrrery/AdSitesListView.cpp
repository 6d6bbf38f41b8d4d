/*
 * Shows a node's ad sites as sortable rows and turns menu, key and toolbar actions into calls on
 * that node. New, Edit and Delete leave the rows alone: the rows are added, rewritten or removed
 * in OnUpdate, when a hint with the record arrives. Editing works on a copy in a modal dialog, and
 * since session and record can go away while it runs, both are checked again before the change is
 * sent.
 */
#include "TzOrrery/AdSitesListView.h"

#include <QPointer>

#include <memory>

#include "TzOrrery/AdSiteDlg.h"
#include "TzOrrery/BannedSitesListView.h"
#include "TzOrrery/MainFrame.h"
#include "TzOrrery/TzMachine.h"
#include "TzOrrery/TzMachineItem.h"
#include "TzOrrery/TzNodeHints.h"
#include "TzOrrery/TzOrreryApp.h"
#include "TzOrrery/TzOrreryTreeView.h"
#include "common/client/TzMessageBoxes.h"
#include "common/desktop/MenuItemList.h"
#include "engine/proxy/AdSite.h"
#include "platform/core/MessageBox.h"

namespace {

constexpr uint32_t kAdSiteIcon = 175;

int CompareNoCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
}

}  // namespace

// The image list holds one icon, so FillRow asks for image 0.
CAdSitesListView::CAdSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CItemListView(document, node, "Ad Sites List", {kAdSiteIcon}, kSortName, &CompareAdSites, 1007,
                    parent) {}

int CAdSitesListView::CompareAdSites(const CTzObject& a, const CTzObject& b, uint32_t param) {
  const auto& x = static_cast<const CAdSite&>(a);
  const auto& y = static_cast<const CAdSite&>(b);
  // Equal descriptions fall back to the host, so two sites both described "banner" are ordered by
  // host.
  int result = (param & ~kDescending) == 1 ? CompareNoCase(x.m_description, y.m_description) : 0;
  if (result == 0) result = CompareNoCase(x.m_host, y.m_host);
  // The whole result is negated, so descending order reverses the host tie-break too.
  return (param & kDescending) ? -result : result;
}

void CAdSitesListView::OnInitialUpdate() {
  InsertListColumn(0, "Name", 180);
  InsertListColumn(1, "Description", 360);
  FillFromNode();
  FillRows();
}

int32_t CAdSitesListView::GetColumnSortKey(int column) const {
  // A column without a sort key gives -1.
  return column == 0 ? kSortName : column == 1 ? kSortDescription : -1;
}

void CAdSitesListView::FillRow(QTreeWidgetItem* row, const CTzObject& record) {
  const auto& site = static_cast<const CAdSite&>(record);
  row->setIcon(0, GetImage(0));
  SetColumnText(row, 0, site.m_host);
  SetColumnText(row, 1, site.m_description);
}

void CAdSitesListView::OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) {
  CItemListView::OnUpdate(sender, hint, object);
  if (object.record == nullptr) return;
  switch (hint) {
    case kHintAdSiteAdded:
      // An added hint can name a record that already has a row; that row is rewritten, so a record
      // never gets two.
      if (FindItemByRecord(object.record->GetObjectId()) == nullptr) {
        AddRecordRow(*object.record, true);
      } else {
        RewriteRow(*object.record);
      }
      break;
    case kHintAdSiteChanged:
      RewriteRow(*object.record);
      break;
    case kHintAdSiteDeleted:
      RemoveItemByRecord(object.record->GetObjectId());
      break;
    default:
      break;
  }
}

void CAdSitesListView::OnCommand(int32_t commandId) {
  switch (commandId) {
    case CMainFrame::kCmdEdit:
    case kMenuEdit:
      EditSelected();
      break;
    case CMainFrame::kCmdNew:
    case kMenuNew:
      if (CTzMachineItem* node = GetNode()) {
        // New starts from a default-constructed site, which lives only for this call.
        CAdSite site;
        node->New(site);
      }
      break;
    case CMainFrame::kCmdDelete:
    case kMenuDelete:
      DeleteSelected();
      break;
    default:
      CItemListView::OnCommand(commandId);
      break;
  }
}

bool CAdSitesListView::OnListKey(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    EditSelected();
    return true;
  }
  if (key == Qt::Key_Delete) {
    DeleteSelected();
    return true;
  }
  // Other keys are reported as not handled.
  return false;
}

void CAdSitesListView::OpenItem(QTreeWidgetItem*) {
  EditSelected();
}

void CAdSitesListView::ShowContextMenu(bool fromMouse) {
  QTreeWidgetItem* row = nullptr;
  const QPoint point = GetMenuPoint(fromMouse, &row);
  CMenuItemList items;
  // Edit needs exactly one selected row, as EditSelected does; Delete takes several.
  if (row != nullptr && SelectedRows().size() == 1) {
    items.AddItem(CMenuItemDesc(kMenuEdit, std::string("&Edit"), CMenuItemDesc::kDefaultItemFlag));
  }
  items.AddItem(CMenuItemDesc(kMenuNew, std::string("&New..."), 0));
  if (row != nullptr) items.AddItem(CMenuItemDesc(kMenuDelete, std::string("&Delete"), 0));
  TrackItemMenu(point, items);
}

void CAdSitesListView::EditSelected() {
  const std::vector<QTreeWidgetItem*> rows = SelectedRows();
  CTzMachineItem* node = GetNode();
  if (rows.size() != 1 || node == nullptr) return;
  const auto* stored = dynamic_cast<const CAdSite*>(RecordOf(rows.front()));
  if (stored == nullptr) return;
  // The id is kept apart from the record, because the stored pointer may no longer be valid once
  // the dialog has run.
  const uint32_t id = stored->GetObjectId();
  auto copy = std::make_unique<CAdSite>(*stored);
  CTzOrreryApp& app = node->GetSession().GetApp();
  // A weak pointer watches the session without keeping it alive.
  const std::weak_ptr<void> session = node->GetSession().Guard();
  // The dialog is parented to the window, which may delete it during exec; the QPointer then reads
  // null and deleteLater is skipped.
  QPointer<CAdSiteDlg> dialog = new CAdSiteDlg(*copy, app.Settings().GetAdReportAddress(), window());
  if (CMainFrame* frame = app.GetMainFrame(); frame != nullptr && frame->GetTreeView() != nullptr) {
    frame->GetTreeView()->AddSessionDialog(dialog);
  }
  const int result = dialog->exec();
  if (dialog) dialog->deleteLater();
  // The session is tested before the node is touched again: once it has expired, the node pointer
  // cannot be relied on.
  if (result != QDialog::Accepted || session.expired() || app.IsQuitting()) return;
  // The record may have been deleted during the edit; the user is told and nothing is sent.
  if (node->FindRecord(id) == nullptr) {
    ShowManagerMessageBox(CBannedSitesListView::kNoLongerExists, tz::kMbIconExclamation);
    return;
  }
  node->Change(*copy);
}

void CAdSitesListView::DeleteSelected() {
  CTzMachineItem* node = GetNode();
  if (node == nullptr) return;
  // The loop runs over the list SelectedRows returned, and rows whose record is not found are
  // skipped.
  for (QTreeWidgetItem* row : SelectedRows()) {
    if (const CTzObject* record = RecordOf(row)) node->Delete(*record);
  }
}
