/*
 * Holds one node's children, records and kept messages, and links the engine's messages to the
 * views. Outgoing calls only send: Add, Change and Delete leave the record list alone, which
 * changes when the matching reply reaches OnMessage. There a message is compared with the node's
 * families, the list is updated and the document's views get a hint. Records are held by pointer,
 * so a record stays at its address until it is removed.
 */
#include "TzOrrery/TzMachineItem.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "TzOrrery/TzMachine.h"
#include "TzOrrery/TzOrreryApp.h"
#include "TzOrrery/TzOrreryDoc.h"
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
  // Unequal lists are cut to the shorter one: three titles and two URLs give two records.
  const size_t count = std::min(titles.size(), urls.size());
  for (size_t i = 0; i < count; ++i) {
    std::unique_ptr<CTzObject> record = m_urlMaker(titles[i], urls[i]);
    if (!record) continue;
    PrepareNew(*record);
    // Records accepted earlier in the same drop have been sent already and stay so.
    if (!m_session.GetApp().RunRecordDialog(*this, *record)) return;  // Cancel ends the drop
    Add(*record);
  }
}

void CTzMachineItem::OnMessage(CTzMessage& message) {
  // Kept before the loops below, so the copy holds the message as it came, with name and value not
  // yet split.
  if (message.GetCode() == m_type) KeepMessage(message);
  for (const ValueFamily& family : m_valueFamilies) {
    if (message.GetCode() != family.code) continue;
    message.SplitNameValue();
    RaiseHint(family.hint, TzHintObject{&message, nullptr});
  }
  // The families do not exclude each other: one message may serve several of them.
  for (const RecordFamily& family : m_recordFamilies) TakeRecordFamily(family, message);
  for (const SingleFamily& family : m_singleFamilies) {
    if (message.GetCode() != family.code) continue;
    std::unique_ptr<CTzObject> record = family.parse(message);
    // The record dies at the end of this pass, so a view must copy what it wants to keep.
    if (record) RaiseHint(family.hint, TzHintObject{&message, record.get()});
  }
}

void CTzMachineItem::KeepMessage(const CTzMessage& message) {
  // One kept copy per id: a node whose type is also a reply code that comes again and again
  // (statistics, value replies) keeps the latest instead of every one.
  for (size_t i = 0; i < m_kept.size(); ++i) {
    if (m_kept[i]->GetId() != message.GetId()) continue;
    if (message.GetOk() == 1) {
      *m_kept[i] = message;
    } else {
      // A message whose ok value is not 1 withdraws the kept one with its id; if none is kept, it
      // is ignored.
      m_kept.erase(m_kept.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return;
  }
  if (message.GetOk() == 1) m_kept.push_back(std::make_unique<CTzMessage>(message));
}

void CTzMachineItem::TakeRecordFamily(const RecordFamily& family, CTzMessage& message) {
  const int32_t code = message.GetCode();
  // A code of 0 switches that part of a family off, here and in the two branches below.
  if (family.added != 0 && code == family.added) {
    std::unique_ptr<CTzObject> record = family.parse(message);
    if (!record || !TakesRecord(*record)) return;
    size_t index = 0;
    // Records with id 0 cannot be told apart, so they are appended without a search. A second
    // record with id 12, though, replaces the first and raises the changed hint, leaving the count
    // as it was.
    if (record->GetObjectId() != 0) {
      if (CTzObject* stored = FindRecord(record->GetObjectId(), &index)) {
        // The node has it already (another manager's broadcast came before the answer to
        // this node's own list request): the record is replaced, not listed twice.
        try {
          stored->Assign(*record);
        } catch (const std::invalid_argument&) {
          // The stored record refused the new one, so no view is told of a change.
          return;
        }
        RaiseHint(family.hintChanged, TzHintObject{&message, stored});
        return;
      }
    }
    // The pointer is taken before the move, which leaves record empty.
    CTzObject* kept = record.get();
    AppendRecord(std::move(record));
    RaiseHint(family.hintAdded, TzHintObject{&message, kept});
  } else if (family.changed != 0 && code == family.changed) {
    std::unique_ptr<CTzObject> record = family.parse(message);
    if (!record || !TakesRecord(*record)) return;
    // Looked up by the message's id, not by the id in the parsed record.
    if (CTzObject* stored = FindRecord(message.GetId())) {
      try {
        stored->Assign(*record);
      } catch (const std::invalid_argument&) {
        return;
      }
    }
    // This hint carries the parsed record, which is gone once the function returns.
    RaiseHint(family.hintChanged, TzHintObject{&message, record.get()});
  } else if (family.deleted != 0 && code == family.deleted) {
    size_t index = 0;
    CTzObject* stored = FindRecord(message.GetId(), &index);
    if (stored == nullptr) return;
    // Sent before the removal, so the views can still read the record they are to drop.
    RaiseHint(family.hintDeleted, TzHintObject{&message, stored});
    // A hint's handler may have changed the records: find the record again.
    if (FindRecord(message.GetId(), &index) == stored) RemoveRecord(index);
  }
}

void CTzMachineItem::RequestData() {
  const int32_t code = m_requestCode;
  // Cleared before anything else, so a node asks at most once however often its page is opened,
  // whatever comes of the send.
  m_requestCode = 0;
  if (code == 0) return;
  // The session has a say in the site list request; if it declines, this node sends nothing.
  if (code == kSiteListRequest && !m_session.TakeSiteListRequest()) return;
  SendCode(code);
}

void CTzMachineItem::AddMenuItems(CMenuItemList& items) const {
  for (const CMenuItemDesc& entry : m_menuEntries) items.AddItem(entry);
}

// True means that the message was sent, not that the engine took the record. Without a code
// nothing is sent and the answer is false.
bool CTzMachineItem::Add(const CTzObject& record) {
  return m_addCode != 0 && m_session.SendObjectMessage(record, m_addCode) > 0;
}

bool CTzMachineItem::Change(const CTzObject& record) {
  return m_changeCode != 0 && m_session.SendObjectMessage(record, m_changeCode) > 0;
}

bool CTzMachineItem::Delete(const CTzObject& record) {
  return m_deleteCode != 0 && m_session.SendObjectMessage(record, m_deleteCode) > 0;
}

bool CTzMachineItem::New(CTzObject& record) {
  PrepareNew(record);
  // On false the function leaves without touching the node again.
  if (!m_session.GetApp().RunRecordDialog(*this, record)) return false;
  return Add(record);
}

// The reference stays valid when more children are added, since the vector moves only the
// pointers.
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

// Returns the first record with the id, or null. *index is written only on a hit, so do not read
// it after a null.
CTzObject* CTzMachineItem::FindRecord(uint32_t id, size_t* index) const {
  for (size_t i = 0; i < m_records.size(); ++i) {
    if (m_records[i]->GetObjectId() != id) continue;
    if (index != nullptr) *index = i;
    return m_records[i].get();
  }
  return nullptr;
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
  m_records.push_back(std::move(record));
}

void CTzMachineItem::RemoveRecord(size_t index) {
  if (index < m_records.size()) m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(index));
}

// Raises no hint, and pointers to the records handed out earlier are invalid afterwards.
void CTzMachineItem::EmptyRecordsAndKept() {
  m_records.clear();
  m_kept.clear();
}

bool CTzMachineItem::SendCode(int32_t code) {
  return m_session.SendCode(code) > 0;
}
