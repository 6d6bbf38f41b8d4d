/*
 * Lists the requests a node is serving and lets the user cancel them or copy a URL. Opening the
 * page sets up the columns, re-arms a live node and fills the rows; after that, hints add, update
 * and remove rows by the record's object id. A cancel sends a message through the node's session
 * and leaves the row in place until the hint that the request has ended. The context menu, the Del
 * key and the frame's Delete share one cancel routine. The destructor stops the node's updates if
 * the session still lives.
 */
#include "TzOrrery/pages/list/RequestsListView.h"

#include <QClipboard>
#include <QGuiApplication>

#include <stdexcept>

#include "TzOrrery/pages/TzCommand.h"
#include "TzOrrery/session/TzLiveItem.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/client/NumberFormat.h"
#include "common/desktop/MenuItemList.h"
#include "engine/proxy/records/HttpHeader.h"
#include "platform/core/StringTable.h"

namespace {

namespace s = orrery_strings;
namespace r = orrery_resources;

// Puts `value` in place of the first "%s" of a string-table text, "%%" becoming '%'.
std::string Fill(uint32_t id, const std::string& first, const std::string& second = std::string()) {
  const std::string format = tz::LoadString(id);
  std::string out;
  int used = 0;
  // Inserted texts are not scanned again, so a percent sign inside them stays as it is. The first
  // "%s" takes `first` and later ones take `second`: "%s%% of %s" with "25.0" and "2 KB" gives
  // "25.0% of 2 KB". A percent sign before another character is copied unchanged.
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (format[i + 1] == 's') {
        out += used++ == 0 ? first : second;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

bool SameNoCase(const std::string& a, const char* b) {
  return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// The cast narrows to 32 bits, so callers scale a large value first, as FormatSize does by
// changing the unit.
std::string Grouped(uint64_t value) {
  return FormatGroupedInteger(static_cast<int32_t>(value));
}

}  // namespace

// The icons must keep the order of the Image enum, whose values are the indices given to GetImage.
// Sort key 0 and the null compare function mean the page brings no sort order of its own.
CRequestsListView::CRequestsListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CItemListView(document, node, "Requests List",
                    {r::kIconUserRequest, r::kIconPrefetchRequest, r::kIconTunnelRequest,
                     r::kIconScheduledRequest, r::kIconUser, r::kIconSchedulerClient, r::kIconPrefetchClient},
                    0, nullptr, r::kHelpRequests, parent) {
  // A weak guard tells the destructor whether the session is gone without keeping it alive. With a
  // null node it stays empty and counts as expired.
  if (node != nullptr) m_session = node->GetSession().Guard();
}

CRequestsListView::~CRequestsListView() {
  // The engine stops sending once the page has closed.
  if (!m_session.expired()) {
    if (auto* live = dynamic_cast<CTzLiveItem*>(GetNode())) live->StopUpdates();
  }
}

// Moves to the next unit once a count passes 9,999. Kilobytes and megabytes round up, gigabytes
// round down: 10,241 bytes gives (10241 + 1023) / 1024 = 11 kilobytes, and one byte more than
// 9,999 kilobytes gives 10 megabytes.
std::string CRequestsListView::FormatSize(uint64_t bytes) {
  if (bytes < 10000) return Fill(s::kSizeBytes, Grouped(bytes));
  const uint64_t kilobytes = (bytes + 1023) / 1024;
  if (kilobytes <= 9999) return Fill(s::kSizeKilobytes, Grouped(kilobytes));
  const uint64_t megabytes = (bytes + 1048575) / 1048576;
  if (megabytes <= 9999) return Fill(s::kSizeMegabytes, Grouped(megabytes));
  return Fill(s::kSizeGigabytes, Grouped(bytes / 1073741824));
}

std::string CRequestsListView::FormatProgress(uint64_t transferred, uint64_t expected) {
  // Returning here also keeps the division below from having a zero divisor.
  if (expected < 1) return tz::LoadString(s::kSizeUnknown);
  const double percent = static_cast<double>(transferred) / static_cast<double>(expected) * 100.0;
  // The size shown is the expected total, not the part transferred: 512 of 2048 gives 25 percent
  // and the text for 2,048 bytes.
  return Fill(s::kProgressFormat, FormatGroupedReal(percent, 1), FormatSize(expected));
}

// The order decides when several tests hold: a scheduled or prefetch request shows that image even
// if its method is CONNECT.
int32_t CRequestsListView::ImageOf(const CHttpHeader& request) {
  if (request.IsScheduledRequest()) return kScheduled;
  if (request.IsPrefetchRequest()) return kPrefetch;
  if (SameNoCase(request.m_method, "CONNECT")) return kTunnel;
  return kUser;
}

void CRequestsListView::OnInitialUpdate() {
  InsertListColumn(0, tz::LoadString(s::kColCommand), 60);
  InsertListColumn(1, tz::LoadString(s::kColType), 45);
  InsertListColumn(2, tz::LoadString(s::kColHost), 120);
  InsertListColumn(3, tz::LoadString(s::kColRequestedBy), 90);
  InsertListColumn(4, tz::LoadString(s::kColComplete), 120);
  InsertListColumn(5, tz::LoadString(s::kColPath), 250);
  // The columns must exist by now, since FillFromNode restores their order and the rows write to
  // cells 0 to 5.
  if (auto* live = dynamic_cast<CTzLiveItem*>(GetNode())) live->ReArm();
  FillFromNode();
  FillRows();
}

void CRequestsListView::FillRow(QTreeWidgetItem* row, const CTzObject& record) {
  const auto& request = static_cast<const CHttpHeader&>(record);
  row->setIcon(0, GetImage(ImageOf(request)));
  SetColumnText(row, 0, request.m_method);
  std::string type = request.m_scheme;
  if (type.size() >= 3 && type.compare(type.size() - 3, 3, "://") == 0) type.resize(type.size() - 3);
  if (type.empty() && SameNoCase(request.m_method, "CONNECT")) type = tz::LoadString(s::kTypeSsl);
  SetColumnText(row, 1, type);
  SetColumnText(row, 2, request.m_host);
  if (request.IsScheduledRequest()) {
    SetColumnText(row, 3, tz::LoadString(s::kSchedulerClient));
    row->setIcon(3, GetImage(kSchedulerClient));
  } else if (request.IsPrefetchRequest()) {
    SetColumnText(row, 3, tz::LoadString(s::kPrefetchClient));
    row->setIcon(3, GetImage(kPrefetchClient));
  } else {
    SetColumnText(row, 3, request.m_clientAddress);
    row->setIcon(3, GetImage(kUserClient));
  }
  SetColumnText(row, 4, FormatProgress(request.m_transferred, request.m_expected));
  SetColumnText(row, 5, request.m_path);
  // A path ending in a slash names no file, so its image is chosen as for a page.
  const bool asPage = !request.m_path.empty() && request.m_path.back() == '/';
  std::string typeText;
  row->setIcon(5, GetImage(GetUrlImage(request.m_path, &typeText, asPage)));
}

void CRequestsListView::OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) {
  CItemListView::OnUpdate(sender, hint, object);
  if (object.record == nullptr) return;
  switch (hint) {
    case kHintRequestStarted:
      // A request that already has a row, for instance from the initial fill, must not get a
      // second one.
      if (FindItemByRecord(object.record->GetObjectId()) == nullptr) AddRecordRow(*object.record, true);
      break;
    case kHintRequestEnded:
      RemoveItemByRecord(object.record->GetObjectId());
      break;
    case kHintRequestChanged: {
      CTzObject* stored = nullptr;
      QTreeWidgetItem* row = FindItemByRecord(object.record->GetObjectId(), &stored);
      if (row == nullptr || stored == nullptr) break;
      // The hint may carry the node's own record, which then needs no copying. Otherwise the new
      // values go into the stored record, and if Assign rejects them the row keeps its old text.
      if (stored != object.record) {
        const uint32_t id = stored->GetObjectId();
        try {
          stored->Assign(*object.record);
        } catch (const std::invalid_argument&) {
          break;
        }
        // Rows find their record by id, so the id is put back whatever Assign did to it.
        stored->SetObjectId(id);
      }
      const auto& request = static_cast<const CHttpHeader&>(*stored);
      // Without an expected length the cell keeps the text it has.
      if (request.m_expected > 0)
        SetColumnText(row, 4, FormatProgress(request.m_transferred, request.m_expected));
      break;
    }
    default:
      break;
  }
}

void CRequestsListView::OnCommand(int32_t commandId) {
  CTzMachineItem* node = GetNode();
  switch (commandId) {
    case kCmdCancel:
    case kCmdDelete:
      CancelSelected();
      break;
    case kCmdCopyUrl:
      CopyUrl();
      break;
    case kCmdCancelPrefetch:
      // This and the next command go to the session as a bare code and do not depend on the
      // selection.
      if (node != nullptr) node->GetSession().SendCode(config_code::kCancelPrefetch);
      break;
    case kCmdCancelScheduled:
      if (node != nullptr) node->GetSession().SendCode(config_code::kCancelScheduled);
      break;
    default:
      CItemListView::OnCommand(commandId);
      break;
  }
}

bool CRequestsListView::OnListKey(int key) {
  if (key != Qt::Key_Delete) return false;
  CancelSelected();
  return true;
}

void CRequestsListView::CancelSelected() {
  CTzMachineItem* node = GetNode();
  if (node == nullptr) return;
  for (QTreeWidgetItem* row : SelectedRows()) {
    // A row can outlast its record, so RecordOf may return null and the row is then skipped.
    if (const CTzObject* record = RecordOf(row)) node->GetSession().SendObjectMessage(*record, kCancelCode);
  }
}

void CRequestsListView::CopyUrl() {
  const std::vector<QTreeWidgetItem*> rows = SelectedRows();
  if (rows.size() != 1) return;
  // The cast gives null for a missing record as well as for one of another type, so one test
  // covers both.
  const auto* request = dynamic_cast<const CHttpHeader*>(RecordOf(rows.front()));
  if (request == nullptr) return;
  QGuiApplication::clipboard()->setText(
      QString::fromStdString(request->m_scheme + request->m_host + request->m_path));
}

void CRequestsListView::ShowContextMenu(bool fromMouse) {
  QTreeWidgetItem* row = nullptr;
  const QPoint point = GetMenuPoint(fromMouse, &row);
  CMenuItemList items;
  if (row != nullptr) {
    items.AddItem(CMenuItemDesc(kCmdCancel, s::kMenuCancel, 0));
    // Copying needs exactly one selected row, the same condition CopyUrl checks again when the
    // command arrives after the menu has closed.
    if (SelectedRows().size() == 1) items.AddItem(CMenuItemDesc(kCmdCopyUrl, s::kMenuCopyUrl, 0));
    items.AddItem(CMenuItemDesc(CMenuItemDesc::kSeparator, 0u, 0));
  }
  items.AddItem(CMenuItemDesc(kCmdCancelPrefetch, s::kMenuCancelPrefetch, 0));
  items.AddItem(CMenuItemDesc(kCmdCancelScheduled, s::kMenuCancelScheduled, 0));
  TrackItemMenu(point, items);
}
