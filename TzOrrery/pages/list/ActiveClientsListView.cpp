/*
 * Turns the node's client records into rows and keeps them in step with the engine's notices. The
 * first showing adds the columns, re-arms the node's live updates and then fills the rows; from
 * there OnUpdate adds, removes or rewrites single rows, found by record id. The sort and row code
 * casts records to CClientConnection unchecked, so the node's list must hold no other type.
 */
#include "TzOrrery/pages/list/ActiveClientsListView.h"

#include <QDateTime>
#include <QLocale>

#include "TzOrrery/session/TzLiveItem.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "engine/proxy/records/ClientConnection.h"
#include "platform/core/StringTable.h"

namespace s = orrery_strings;

CActiveClientsListView::CActiveClientsListView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CItemListView(document, node, "Active Clients List",
                    {orrery_resources::kIconUser, orrery_resources::kIconSchedulerClient,
                     orrery_resources::kIconPrefetchClient},
                    kSortCreation, &CompareClients, orrery_resources::kHelpActiveClients, parent) {
  // Held weakly, so the page can tell that the session has gone without keeping it alive. With a
  // null node it stays empty, which reads as expired.
  if (node != nullptr) m_session = node->GetSession().Guard();
  GetList()->setSelectionMode(QAbstractItemView::SingleSelection);
}

CActiveClientsListView::~CActiveClientsListView() {
  // The node is used only while its session lives; after that the pointer is not touched.
  if (!m_session.expired()) {
    if (auto* live = dynamic_cast<CTzLiveItem*>(GetNode())) live->StopUpdates();
  }
}

std::string CActiveClientsListView::FormatTime(int64_t seconds) {
  const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds);
  return QLocale().toString(time, QLocale::ShortFormat).toStdString();
}

int CActiveClientsListView::CompareClients(const CTzObject& a, const CTzObject& b, uint32_t param) {
  const auto& x = static_cast<const CClientConnection&>(a);
  const auto& y = static_cast<const CClientConnection&>(b);
  int result = 0;
  // The direction flag is masked off, so the same cases serve both directions; other keys sort by
  // name.
  switch (param & ~kDescending) {
    case 1:
      // Compared rather than subtracted, as a difference of times may not fit the int result.
      result = x.m_created < y.m_created ? -1 : x.m_created > y.m_created ? 1 : 0;
      break;
    case 2:
      result = x.m_lastSeen < y.m_lastSeen ? -1 : x.m_lastSeen > y.m_lastSeen ? 1 : 0;
      break;
    default:
      result = QString::fromStdString(x.m_clientName)
                   .compare(QString::fromStdString(y.m_clientName), Qt::CaseInsensitive);
      break;
  }
  return (param & kDescending) ? -result : result;
}

int32_t CActiveClientsListView::GetColumnSortKey(int column) const {
  static const int32_t kKeys[] = {kSortName, kSortCreation, kSortLastAccess};
  return column >= 0 && column < 3 ? kKeys[column] : -1;
}

void CActiveClientsListView::OnInitialUpdate() {
  InsertListColumn(0, tz::LoadString(s::kColRequester), 90);
  InsertListColumn(1, tz::LoadString(s::kColCreated), 120);
  InsertListColumn(2, tz::LoadString(s::kColLastAccessed), 120);
  if (auto* live = dynamic_cast<CTzLiveItem*>(GetNode())) live->ReArm();
  FillFromNode();
  FillRows();
}

void CActiveClientsListView::FillRow(QTreeWidgetItem* row, const CTzObject& record) {
  const auto& client = static_cast<const CClientConnection&>(record);
  // The scheduler flag is tested first, so a client with both flags gets image 1.
  row->setIcon(0, GetImage(client.m_schedulerClient ? 1 : client.m_prefetchClient ? 2 : 0));
  SetColumnText(row, 0, client.m_clientName);
  SetColumnText(row, 1, FormatTime(client.m_created));
  SetColumnText(row, 2, FormatTime(client.m_lastSeen));
}

void CActiveClientsListView::OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) {
  CItemListView::OnUpdate(sender, hint, object);
  // The cases below dereference the record, so a hint without one ends with the base class.
  if (object.record == nullptr) return;
  switch (hint) {
    case kHintClientAdded:
      // A client the first fill already listed must not get a second row.
      if (FindItemByRecord(object.record->GetObjectId()) == nullptr) AddRecordRow(*object.record, true);
      break;
    case kHintClientDeleted:
      RemoveItemByRecord(object.record->GetObjectId());
      break;
    case kHintClientChanged:
      RewriteRow(*object.record);
      break;
    default:
      break;
  }
}
