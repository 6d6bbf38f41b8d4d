/*
 * Shows schedule items with their next run, last run and result, and lets the user run them at
 * once or set up a list download. The base class edits, creates and deletes records through the
 * traits set in the constructor; this code supplies columns, comparison, cells and the empty
 * record. A request for the list download comes as a hint and is held in flags until the timer
 * posts a command that returns through OnCommand. The wait lets rows arrive first, so that an
 * existing download item is edited instead of a new one being created.
 */
#include "TzOrrery/pages/list/SchedulerListView.h"

#include <memory>

#include "TzOrrery/dialogs/SchedulerItemDlg.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryDoc.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzScheduleItem.h"
#include "common/desktop/MenuItemList.h"
#include "common/records/AutoGetSievemark.h"
#include "common/records/SchedulerItem.h"
#include "platform/core/Clock.h"

namespace r = orrery_resources;

namespace {

constexpr char kNever[] = "Never";
constexpr char kDisabled[] = "Disabled";
constexpr char kDeleteWhenDone[] = "Delete When Done";

// The later time first.
int LaterFirst(int64_t a, int64_t b) {
  return a > b ? -1 : a < b ? 1 : 0;
}

}  // namespace

CSchedulerListView::CSchedulerListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CItemListView(
          document, node, "Scheduler List",
          {r::kIconScheduleItem, r::kIconDeleteWhenDone, r::kIconScheduleDisabled, r::kIconScheduleNever,
           r::kIconListDownload, r::kIconScheduleDone, r::kIconScheduleFailed},
          kSortName, &CompareItems, r::kHelpScheduler, parent),
      m_lastRowTick(tz::Tick()) {
  // The three commands and three hints are matched by position: edit, create, remove, then added,
  // changed, deleted.
  SetRecordTraits({kMenuEdit, kMenuNew, kMenuDelete},
                  {kHintScheduleAdded, kHintScheduleChanged, kHintScheduleDeleted});
  connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

// The column number in `param` must match the order of InsertListColumn. Column 0 falls to the
// default case and is decided by name, which also breaks ties elsewhere. Times put the later one
// first: 200 against 100 gives -1, and the descending flag turns the final result, tie-break
// included, into 1. The casts are unchecked, so both records must be schedule items.
int CSchedulerListView::CompareItems(const CTzObject& a, const CTzObject& b, uint32_t param) {
  const auto& x = static_cast<const CSchedulerItem&>(a);
  const auto& y = static_cast<const CSchedulerItem&>(b);
  int result = 0;
  switch (param & ~kDescending) {
    case 1:
      result = CompareNoCase(x.m_url, y.m_url);
      break;
    case 2:
      result = LaterFirst(x.m_nextRun, y.m_nextRun);
      // Items with the same next run are ordered by last run before the name is tried.
      if (result == 0) result = LaterFirst(x.m_lastRun, y.m_lastRun);
      break;
    case 3:
      result = LaterFirst(x.m_lastRun, y.m_lastRun);
      break;
    case 4:
      result = LaterFirst(x.m_resultTime, y.m_resultTime);
      break;
    default:
      break;
  }
  if (result == 0) result = CompareNoCase(x.m_name, y.m_name);
  return (param & kDescending) ? -result : result;
}

void CSchedulerListView::OnInitialUpdate() {
  InsertListColumn(0, "Name", 180);
  InsertListColumn(1, "URL", 200);
  InsertListColumn(2, "Next Run Time", 140);
  InsertListColumn(3, "Last Run Time", 130);
  InsertListColumn(4, "Status", 300);
  FillFromNode();
  FillRows();
  m_timer.start(kTimerMs);
}

int32_t CSchedulerListView::GetColumnSortKey(int column) const {
  switch (column) {
    case 0:
      return kSortName;
    case 1:
      return kSortUrl;
    case 2:
      return kSortNextRun;
    case 3:
      return kSortLastRun;
    case 4:
      return kSortStatus;
    default:
      return -1;
  }
}

void CSchedulerListView::FillRow(QTreeWidgetItem* row, const CTzObject& record) {
  const auto* item = dynamic_cast<const CSchedulerItem*>(&record);
  if (item == nullptr) return;
  SetColumnText(row, 0, item->m_name);
  row->setIcon(0, GetImage(item->m_kind == 1 ? kImageListDownload : kImageItem));

  SetColumnText(row, 1, item->m_url);
  std::string rest = item->m_url;
  if (const size_t scheme = rest.find("://"); scheme != std::string::npos) rest.erase(0, scheme + 3);
  const bool asPage = rest.find('/') == std::string::npos || rest.back() == '/';
  row->setIcon(1, GetImage(GetUrlImage(rest, nullptr, asPage)));

  // Tested before the enabled flag, so a disabled item without a next run shows "Never", not
  // "Disabled".
  if (item->m_nextRun == CSchedulerItem::NeverTime()) {
    SetColumnText(row, 2, kNever);
    row->setIcon(2, GetImage(kImageNever));
  } else if (item->m_enabled != 0) {
    SetColumnText(row, 2, CSchedulerItemTaskDlg::FormatTime(item->m_nextRun));
    row->setIcon(2, GetImage(kImageItem));
  } else {
    SetColumnText(row, 2, kDisabled);
    row->setIcon(2, GetImage(kImageDisabled));
  }

  // An item that has not run shows "Never" even when it is to be deleted afterwards; once it has
  // run, that mark takes the place of the time.
  if (item->m_hasRun == 0) {
    SetColumnText(row, 3, kNever);
    row->setIcon(3, GetImage(kImageNever));
  } else if (item->m_deleteWhenDone != 0) {
    SetColumnText(row, 3, kDeleteWhenDone);
    row->setIcon(3, GetImage(kImageDeleteWhenDone));
  } else {
    SetColumnText(row, 3, CSchedulerItemTaskDlg::FormatTime(item->m_lastRun));
    row->setIcon(3, GetImage(kImageItem));
  }

  if (item->m_hasRun != 0 && item->m_resultTime != CSchedulerItem::NotYetTime()) {
    SetColumnText(row, 4, CSchedulerItemTaskDlg::FormatTime(item->m_resultTime) + " - " + item->m_resultText);
    const int32_t code = item->m_resultCode;
    // Code 0 and codes 200 to 399 count as done: 304 gets the done image, 404 the failed one.
    row->setIcon(4, GetImage(code == 0 || (code >= 200 && code <= 399) ? kImageDone : kImageFailed));
  } else {
    // A row can be filled again after a change, so the old text and icon have to be cleared.
    SetColumnText(row, 4, std::string());
    row->setIcon(4, QIcon());
  }
}

// Restarts the quiet period that OnTimer measures; before the first added row it counts from the
// page's construction.
void CSchedulerListView::NoteRowAdded() {
  m_lastRowTick = tz::Tick();
}

void CSchedulerListView::OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) {
  CItemListView::OnUpdate(sender, hint, object);
  if (hint == kHintOpenListDownload) {
    // Never inside the page switch that brought the request: timer 3 runs it, at its next
    // tick when the rows are here, else once they have stopped arriving.
    m_listDownloadPending = true;
    // With records already in the node there is nothing to wait for, so the next tick may go
    // ahead.
    m_listDownloadNow = GetNode() != nullptr && GetNode()->GetRecordCount() > 0;
  } else if (hint == kHintScheduleAdded && object.record != nullptr) {
    NoteRowAdded();
  }
}

void CSchedulerListView::OnTimer() {
  if (!m_listDownloadPending) return;
  // While rows keep arriving, each one pushes the moment back. A node that stays empty still gets
  // through once the quiet period has passed.
  if (!m_listDownloadNow && tz::TickDiff(tz::Tick(), m_lastRowTick) <= kListDownloadQuietMs) return;
  // Both flags are cleared before the command is posted, so later ticks do not post it again.
  m_listDownloadPending = false;
  m_listDownloadNow = false;
  // The editor's loop runs from the event loop, not inside the timer's own signal.
  PostCommand(kMenuListDownload);
}

void CSchedulerListView::OnCommand(int32_t commandId) {
  switch (commandId) {
    case kMenuListDownload:
      RunListDownload();
      break;
    case kMenuRun:
      RunSelected();
      break;
    default:
      CItemListView::OnCommand(commandId);
      break;
  }
}

void CSchedulerListView::AddMenuItems(CMenuItemList& items, MenuPlace place) {
  if (place == MenuPlace::kAfterNew) {
    items.AddItem(CMenuItemDesc(kMenuListDownload, std::string("&Schedule Sievemark Download..."), 0));
  } else {
    // This place comes up only with a row under the menu, which is why the entry that acts on
    // selected rows is added here.
    items.AddItem(CMenuItemDesc(CMenuItemDesc::kSeparator, std::string(), 0));
    items.AddItem(CMenuItemDesc(kMenuRun, std::string("&Run"), 0));
  }
}

std::unique_ptr<CTzObject> CSchedulerListView::MakeNewRecord() const {
  return std::make_unique<CSchedulerItem>();
}

void CSchedulerListView::RunSelected() {
  auto* node = dynamic_cast<CTzScheduleItem*>(GetNode());
  if (node == nullptr) return;
  for (QTreeWidgetItem* row : SelectedRows()) {
    // Skips a row whose record the node no longer holds.
    if (const CTzObject* record = RecordOf(row)) node->RunNow(*record);
  }
}

// Edits the first kind 1 item in list order, or offers a new one if there is none.
void CSchedulerListView::RunListDownload() {
  CTzMachineItem* node = GetNode();
  if (node == nullptr) return;
  QTreeWidget& list = *GetList();
  for (int i = 0; i < list.topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list.topLevelItem(i);
    const auto* item = dynamic_cast<const CSchedulerItem*>(RecordOf(row));
    if (item == nullptr || item->m_kind != 1) continue;
    // EditSelected works on a single selected row, so the user's selection is replaced by this
    // one.
    list.clearSelection();
    list.setCurrentItem(row);
    row->setSelected(true);
    EditSelected();
    // Leaves at once, because the node may free records while the dialog runs and `item` must not
    // be used after it.
    return;
  }
  node->New(std::make_unique<CAutoGetSievemark>());
}
