/*
 * Shows a node's site list and sends New, Edit and Delete to the node, for this page and for pages
 * derived from it, which differ by the values given to the protected constructor. The traffic is
 * one way round: a command goes to the node, and the row changes later in OnUpdate, when the
 * matching hint arrives. Edit runs a modal dialog on a copy and checks session and record again
 * afterwards, as either may have gone meanwhile.
 */
#include "TzOrrery/BannedSitesListView.h"

#include <QPointer>

#include <memory>

#include "TzOrrery/MainFrame.h"
#include "TzOrrery/SiteDlg.h"
#include "TzOrrery/TzMachine.h"
#include "TzOrrery/TzMachineItem.h"
#include "TzOrrery/TzOrreryApp.h"
#include "TzOrrery/TzOrreryTreeView.h"
#include "common/client/TzMessageBoxes.h"
#include "common/desktop/MenuItemList.h"
#include "common/records/Site.h"
#include "platform/core/MessageBox.h"

namespace {

int CompareNoCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
}

}  // namespace

// Passes 310 as the first hint, so this page answers to 310, 311 and 312.
CBannedSitesListView::CBannedSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CBannedSitesListView(document, node, "Banned Sites List", false, false, 1001, 0, 310, parent) {}

// The value in hintAdded starts a run of three: OnUpdate takes it as added, the next as changed
// and the one after as deleted. The hint numbers must keep that order without gaps.
CBannedSitesListView::CBannedSitesListView(CTzOrreryDoc& document, CTzMachineItem* node, const char* listName,
                                           bool approved, bool dontCache, uint32_t helpId, int32_t rowImage,
                                           int32_t hintAdded, QWidget* parent)
    : CItemListView(document, node, listName, {141, 158, 180}, kSortName, &CompareSites, helpId, parent),
      m_approved(approved),
      m_dontCache(dontCache),
      m_rowImage(rowImage),
      m_hintAdded(hintAdded) {}

// The setting is read afresh on each call, so a new value counts from the next dialog on; the
// default update server is passed as the fallback.
std::string CBannedSitesListView::GetProtectedHost() {
  const CManagerSettings settings;
  return settings.Store().GetSettingString("Settings", "ProtectedHost", CMainFrame::kDefaultUpdateServer);
}

int CBannedSitesListView::CompareSites(const CTzObject& a, const CTzObject& b, uint32_t param) {
  const auto& x = static_cast<const CSite&>(a);
  const auto& y = static_cast<const CSite&>(b);
  int result = 0;
  // The descending bit is masked off first, so the cases see only the column key. A key other than
  // 1 or 2 leaves the result at 0 and sorts by name alone.
  switch (param & ~kDescending) {
    case 1:
      result = CompareNoCase(x.m_address, y.m_address);
      break;
    case 2:
      result = CompareNoCase(x.m_description, y.m_description);
      break;
    default:
      break;
  }
  // Names break ties: two sites with the same address are ordered by name, and in descending order
  // that is reversed as well.
  if (result == 0) result = CompareNoCase(x.m_name, y.m_name);
  return (param & kDescending) ? -result : result;
}

void CBannedSitesListView::OnInitialUpdate() {
  InsertListColumn(0, "Name", 200);
  InsertListColumn(1, "Address", 200);
  InsertListColumn(2, "Description", 300);
  FillFromNode();
  FillRows();
}

int32_t CBannedSitesListView::GetColumnSortKey(int column) const {
  // The keys stand in the order of the columns inserted in OnInitialUpdate; a new column needs its
  // key at the same place and a higher bound below.
  static const int32_t kKeys[] = {kSortName, kSortUrl, kSortDescription};
  return column >= 0 && column < 3 ? kKeys[column] : -1;
}

void CBannedSitesListView::FillRow(QTreeWidgetItem* row, const CTzObject& record) {
  const auto& site = static_cast<const CSite&>(record);
  // The image is chosen once per page, so all its rows show the same one.
  row->setIcon(0, GetImage(m_rowImage));
  SetColumnText(row, 0, site.m_name);
  SetColumnText(row, 1, site.m_address);
  SetColumnText(row, 2, site.m_description);
}

void CBannedSitesListView::OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) {
  // The base class sees the update first, even a hint without a record, which this page then
  // ignores.
  CItemListView::OnUpdate(sender, hint, object);
  if (object.record == nullptr) return;
  if (hint == m_hintAdded) {
    // A record that already has a row is rewritten, so a repeated added hint makes no duplicate.
    if (FindItemByRecord(object.record->GetObjectId()) == nullptr) {
      AddRecordRow(*object.record, true);
    } else {
      RewriteRow(*object.record);
    }
  } else if (hint == m_hintAdded + 1) {
    RewriteRow(*object.record);
  } else if (hint == m_hintAdded + 2) {
    RemoveItemByRecord(object.record->GetObjectId());
  }
}

void CBannedSitesListView::OnCommand(int32_t commandId) {
  switch (commandId) {
    case CMainFrame::kCmdEdit:
    case kMenuEdit:
      EditSelected();
      break;
    case CMainFrame::kCmdNew:
    case kMenuNew:
      NewSite();
      break;
    case CMainFrame::kCmdDelete:
    case kMenuDelete:
      DeleteSelected();
      break;
    default:
      // Commands this page does not know go on to the base class.
      CItemListView::OnCommand(commandId);
      break;
  }
}

bool CBannedSitesListView::OnListKey(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    EditSelected();
    return true;
  }
  if (key == Qt::Key_Delete) {
    DeleteSelected();
    return true;
  }
  return false;
}

// The row passed in is not used; the selection decides, so nothing opens unless exactly one row is
// selected.
void CBannedSitesListView::OpenItem(QTreeWidgetItem*) {
  EditSelected();
}

void CBannedSitesListView::ShowContextMenu(bool fromMouse) {
  QTreeWidgetItem* row = nullptr;
  const QPoint point = GetMenuPoint(fromMouse, &row);
  CMenuItemList items;
  // With several rows selected Edit is left out, while New is offered even where there is no row.
  if (row != nullptr && CanEdit()) {
    items.AddItem(CMenuItemDesc(kMenuEdit, std::string("&Edit"), CMenuItemDesc::kDefaultItemFlag));
  }
  items.AddItem(CMenuItemDesc(kMenuNew, std::string("&New..."), 0));
  if (row != nullptr) items.AddItem(CMenuItemDesc(kMenuDelete, std::string("&Delete"), 0));
  TrackItemMenu(point, items);
}

void CBannedSitesListView::EditSelected() {
  const std::vector<QTreeWidgetItem*> rows = SelectedRows();
  CTzMachineItem* node = GetNode();
  if (rows.size() != 1 || node == nullptr) return;
  // A row whose record is missing or is not a site ends the edit quietly.
  const auto* stored = dynamic_cast<const CSite*>(RecordOf(rows.front()));
  if (stored == nullptr) return;
  // The dialog edits a copy: the node may change or free its record meanwhile.
  const uint32_t id = stored->GetObjectId();
  auto copy = std::make_unique<CSite>();
  *copy = *stored;
  // The id is set explicitly, so the copy given to Change names the same record that is looked up
  // after the dialog.
  copy->SetObjectId(id);
  CTzOrreryApp& app = node->GetSession().GetApp();
  const std::weak_ptr<void> session = node->GetSession().Guard();
  // The dialog belongs to the main window, not the page, which may be replaced while it runs.
  QPointer<CSiteDlg> dialog = new CSiteDlg(*copy, GetProtectedHost(), window());
  if (CMainFrame* frame = app.GetMainFrame(); frame != nullptr && frame->GetTreeView() != nullptr) {
    frame->GetTreeView()->AddSessionDialog(dialog);
  }
  const int result = dialog->exec();
  // The main window may have deleted the dialog during exec; the QPointer is then null.
  if (dialog) dialog->deleteLater();
  // The order matters: an expired session means the node may be gone too, so this test must come
  // before FindRecord.
  if (result != QDialog::Accepted || session.expired() || app.IsQuitting()) return;
  if (node->FindRecord(id) == nullptr) {
    ShowManagerMessageBox(kNoLongerExists, tz::kMbIconExclamation);
    return;
  }
  node->Change(*copy);
}

void CBannedSitesListView::DeleteSelected() {
  CTzMachineItem* node = GetNode();
  if (node == nullptr) return;
  for (QTreeWidgetItem* row : SelectedRows()) {
    // Each selected site is sent to the node on its own; its row stays until the deleted hint
    // comes back.
    if (const CTzObject* record = RecordOf(row)) node->Delete(*record);
  }
}

void CBannedSitesListView::NewSite() {
  CTzMachineItem* node = GetNode();
  if (node == nullptr) return;
  // The node is given a blank site to start from, and the row appears with the added hint.
  CSite site;
  node->New(site);
}
