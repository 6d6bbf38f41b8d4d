#include "TzOrrery/session/TzMachineItem.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzOrreryAppBase.h"
#include "TzOrrery/session/TzOrreryDoc.h"
#include "platform/core/StringTable.h"

namespace {

constexpr int32_t kSiteListRequest = config_code::kListSites;

}  // namespace

CTzMachineItem::CTzMachineItem(CTzMachine& session, int32_t type, uint32_t captionId, uint32_t imageId,
                               uint32_t descriptionId, int32_t requestCode, bool createdCollapsed)
    : m_session(session),
      m_type(type),
      m_imageId(imageId),
      m_requestCode(requestCode),
      m_descriptionId(descriptionId),
      m_createdCollapsed(createdCollapsed),
      m_caption(tz::LoadString(captionId)),
      m_captionId(captionId) {}

CTzMachineItem::~CTzMachineItem() = default;

void CTzMachineItem::AddUrls(const std::vector<std::string>& titles, const std::vector<std::string>& urls) {
  if (!m_urlMaker) return;
  const size_t count = std::min(titles.size(), urls.size());
  auto dropped = std::make_shared<DroppedUrls>();
  dropped->titles.assign(titles.begin(), titles.begin() + static_cast<std::ptrdiff_t>(count));
  dropped->urls.assign(urls.begin(), urls.begin() + static_cast<std::ptrdiff_t>(count));
  OfferDroppedUrl(std::move(dropped), 0);
}

void CTzMachineItem::OfferDroppedUrl(std::shared_ptr<const DroppedUrls> dropped, size_t index) {
  for (; index < dropped->urls.size(); ++index) {
    std::unique_ptr<CTzObject> record = m_urlMaker(dropped->titles[index], dropped->urls[index]);
    if (!record) continue;
    PrepareNew(*record);
    // One dialog at a time: the next entry is offered only once this one has its OK, so a
    // Cancel (which runs nothing) ends the drop. The answer comes only while the session,
    // and so this node, still runs.
    m_session.GetApp().OpenRecordDialog(*this, std::move(record), [this, dropped, index](CTzObject& edited) {
      Add(edited);
      OfferDroppedUrl(dropped, index + 1);
    });
    return;
  }
}

void CTzMachineItem::OnMessage(CTzMessage& message) {
  if (message.GetCode() == m_type && KeepsMessages()) KeepMessage(message);
  for (const ValueFamily& family : m_valueFamilies) {
    if (message.GetCode() != family.code) continue;
    message.SplitNameValue();
    RaiseHint(family.hint, TzHintObject{&message, nullptr});
  }
  for (const RecordFamily& family : m_recordFamilies) TakeRecordFamily(family, message);
  for (const SingleFamily& family : m_singleFamilies) {
    if (message.GetCode() != family.code) continue;
    std::unique_ptr<CTzObject> record = family.parse(message);
    if (record) RaiseHint(family.hint, TzHintObject{&message, record.get()});
  }
}

bool CTzMachineItem::KeepsMessages() const {
  // The list pages replay what their node kept; a form page never reads it, so its node
  // (a value or statistics reply that comes again and again, of any size) keeps nothing.
  switch (m_type) {
    case kNodeRequests:
    case kNodeRequesters:
    case kNodeTzschedule:
    case kNodeSiteList:
    case kNodeSiteFilterSettings:
    case kNodeAdSites:
      return true;
    default:
      return false;
  }
}

void CTzMachineItem::KeepMessage(const CTzMessage& message) {
  // One kept copy per id. The kept messages are few (bounded), so a scan finds one.
  const auto same = std::find_if(m_kept.begin(), m_kept.end(),
                                 [&](const auto& kept) { return kept->GetId() == message.GetId(); });
  if (message.GetOk() != 1) {
    if (same != m_kept.end()) m_kept.erase(same);
    return;
  }
  // What a list replays is the message's text: the record itself the node holds already.
  const std::string& raw = message.GetRaw();
  const size_t textEnd = std::min({raw.find('\0'), raw.size(), kMaxKeptText});
  auto copy = std::make_unique<CTzMessage>(std::string_view(raw.data(), textEnd));
  if (same != m_kept.end()) {
    *same = std::move(copy);
    return;
  }
  if (m_kept.size() >= kMaxKeptMessages) m_kept.erase(m_kept.begin());
  m_kept.push_back(std::move(copy));
}

void CTzMachineItem::TakeRecordFamily(const RecordFamily& family, CTzMessage& message) {
  const int32_t code = message.GetCode();
  if (family.added != 0 && code == family.added) {
    std::unique_ptr<CTzObject> record = family.parse(message);
    if (!record || !TakesRecord(*record)) return;
    if (record->GetObjectId() != 0) {
      if (CTzObject* stored = FindRecord(record->GetObjectId())) {
        // The node has it already (another manager's broadcast came before the answer to
        // this node's own list request): the record is replaced, not listed twice.
        try {
          stored->Assign(*record);
        } catch (const std::invalid_argument&) {
          return;
        }
        RaiseHint(family.hintChanged, TzHintObject{&message, stored});
        return;
      }
    }
    CTzObject* kept = record.get();
    AppendRecord(std::move(record));
    RaiseHint(family.hintAdded, TzHintObject{&message, kept});
  } else if (family.changed != 0 && code == family.changed) {
    std::unique_ptr<CTzObject> record = family.parse(message);
    if (!record || !TakesRecord(*record)) return;
    if (CTzObject* stored = FindRecord(message.GetId())) {
      try {
        stored->Assign(*record);
      } catch (const std::invalid_argument&) {
        return;
      }
    }
    RaiseHint(family.hintChanged, TzHintObject{&message, record.get()});
  } else if (family.deleted != 0 && code == family.deleted) {
    CTzObject* stored = FindRecord(message.GetId());
    if (stored == nullptr) return;
    RaiseHint(family.hintDeleted, TzHintObject{&message, stored});
    size_t index = 0;
    // A hint's handler may have changed the records: find the record again.
    if (FindRecord(message.GetId(), &index) == stored) RemoveRecord(index);
  }
}

void CTzMachineItem::RequestData() {
  const int32_t code = m_requestCode;
  m_requestCode = 0;
  if (code == 0) return;
  if (code == kSiteListRequest && !m_session.TakeSiteListRequest()) return;
  SendCode(code);
}

void CTzMachineItem::AddMenuItems(CMenuItemList& items) const {
  for (const CMenuItemDesc& entry : m_menuEntries) items.AddItem(entry);
}

bool CTzMachineItem::Add(const CTzObject& record) {
  return m_addCode != 0 && m_session.SendObjectMessage(record, m_addCode) > 0;
}

bool CTzMachineItem::Change(const CTzObject& record) {
  return m_changeCode != 0 && m_session.SendObjectMessage(record, m_changeCode) > 0;
}

bool CTzMachineItem::Delete(const CTzObject& record) {
  return m_deleteCode != 0 && m_session.SendObjectMessage(record, m_deleteCode) > 0;
}

void CTzMachineItem::New(std::unique_ptr<CTzObject> record) {
  if (!record) return;
  PrepareNew(*record);
  // The answer comes only while the session, and so this node, still runs.
  m_session.GetApp().OpenRecordDialog(*this, std::move(record), [this](CTzObject& edited) { Add(edited); });
}

CTzMachineItem& CTzMachineItem::AddChild(std::unique_ptr<CTzMachineItem> child) {
  m_children.push_back(std::move(child));
  return *m_children.back();
}

CTzMachineItem* CTzMachineItem::GetChild(size_t index) const {
  return index < m_children.size() ? m_children[index].get() : nullptr;
}

CTzObject* CTzMachineItem::GetRecord(size_t index) const {
  return index < m_records.size() ? m_records[index].get() : nullptr;
}

CTzObject* CTzMachineItem::FindRecord(uint32_t id, size_t* index) const {
  const auto found = m_recordIndex.find(id);
  CTzObject* record = found == m_recordIndex.end() ? nullptr : found->second;
  if (record != nullptr && record->GetObjectId() != id) {
    // A page gave a stored record another id: the index follows the records again.
    m_recordIndex.clear();
    for (const auto& stored : m_records) m_recordIndex.emplace(stored->GetObjectId(), stored.get());
    const auto again = m_recordIndex.find(id);
    record = again == m_recordIndex.end() ? nullptr : again->second;
  }
  if (record == nullptr || index == nullptr) return record;
  for (size_t i = 0; i < m_records.size(); ++i) {
    if (m_records[i].get() != record) continue;
    *index = i;
    break;
  }
  return record;
}

void CTzMachineItem::TakeValues(int32_t replyCode, int32_t hint) {
  m_valueFamilies.push_back(ValueFamily{replyCode, hint});
}

void CTzMachineItem::SetSendCodes(int32_t add, int32_t change, int32_t remove) {
  m_addCode = add;
  m_changeCode = change;
  m_deleteCode = remove;
}

void CTzMachineItem::AddMenuEntry(int32_t commandId, uint32_t stringId) {
  m_menuEntries.emplace_back(commandId, stringId, 0);
}

void CTzMachineItem::RaiseHint(int32_t hint, const TzHintObject& object) {
  m_session.GetDocument().UpdateAllViews(nullptr, hint, object);
}

void CTzMachineItem::AppendRecord(std::unique_ptr<CTzObject> record) {
  // The first record of an id is the one found by it, as a scan in arrival order would.
  m_recordIndex.emplace(record->GetObjectId(), record.get());
  m_records.push_back(std::move(record));
}

void CTzMachineItem::RemoveRecord(size_t index) {
  if (index >= m_records.size()) return;
  CTzObject* record = m_records[index].get();
  const uint32_t id = record->GetObjectId();
  m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(index));
  const auto found = m_recordIndex.find(id);
  if (found == m_recordIndex.end() || found->second != record) return;
  m_recordIndex.erase(found);
  // Another record of the same id (listed twice before the ids were known) takes its place.
  for (const auto& stored : m_records) {
    if (stored->GetObjectId() != id) continue;
    m_recordIndex.emplace(id, stored.get());
    break;
  }
}

void CTzMachineItem::EmptyRecordsAndKept() {
  m_records.clear();
  m_recordIndex.clear();
  m_kept.clear();
}

bool CTzMachineItem::SendCode(int32_t code) {
  return m_session.SendCode(code) > 0;
}
