/*
 * Shares one fetch among connections that ask for the same URL at once. Join makes the first asker
 * the owner of an entry and later ones its members; the owner feeds AddChunk, which stores each
 * piece and notifies the others, and they copy through GetChunks. Leave and HandOver end or pass
 * on the ownership. The map finds entries that can be joined, while m_entries keeps them alive, so
 * an entry can outlast its key. A notice may re-enter the list, so the loops walk a copied member
 * array, recheck membership and delete the entry last.
 */
#include "engine/proxy/requests/HttpRequestList.h"

#include <algorithm>

#include "engine/proxy/records/HostPortKey.h"
#include "engine/proxy/records/HttpHeader.h"
#include "engine/proxy/requests/SharedProgressAnnouncer.h"
#include "platform/core/Clock.h"

namespace {

// Changes A to Z only, whatever the locale; digits, the colon and bytes above 127 pass through.
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

CHttpRequestList::CHttpRequestList(CSharedProgressAnnouncer* announcer) : m_announcer(announcer) {
  m_map.rehash(kBuckets);
}

CHttpRequestList::~CHttpRequestList() {
  tz::CriticalSection::Lock lock(m_lock);
  // Members still in an entry are alive (a member leaves before it is destroyed); let them go
  // so that they never reach this list again.
  for (const auto& entry : m_entries) {
    for (CSharedFetchMember* member : entry->m_members) {
      // The slots are cleared before the entries are freed, and no notice is sent. With
      // m_sharedList null, the member's destructor skips Leave.
      member->m_sharedEntry = nullptr;
      member->m_role = CSharedFetchMember::Role::kNone;
      member->m_sharedList = nullptr;
    }
  }
  m_map.clear();
  m_entries.clear();
}

std::string CHttpRequestList::MakeKey(const CHttpHeader& request) {
  std::string key = request.m_scheme;
  key.reserve(key.size() + HostPortKeySize(request.m_host) + request.m_path.size());
  // Another port is another server: its answer is not this one's.
  const size_t host = key.size();
  AppendHostPort(key, request.m_host, request.m_port);
  // Only the host part is lowered, since paths are case-sensitive: Example.COM with port 8080 and
  // path /A gives example.com:8080/A after the scheme. The offset is used because the append may
  // have moved the string's buffer.
  std::transform(key.begin() + static_cast<std::ptrdiff_t>(host), key.end(),
                 key.begin() + static_cast<std::ptrdiff_t>(host), LowerAscii);
  key += request.m_path;
  return key;
}

bool CHttpRequestList::IsMemberOf(const CHttpRequestEntry& entry, const CSharedFetchMember& member) {
  return member.m_sharedEntry == &entry;
}

bool CHttpRequestList::Join(CSharedFetchMember& member, const CHttpHeader& request,
                            std::string_view requestBytes) {
  tz::CriticalSection::Lock lock(m_lock);
  // Leaving comes first, so a member is never in two entries.
  LeaveLocked(member);
  member.m_sharedFailed = false;
  member.m_sharedList = this;
  std::string key = MakeKey(request);
  const bool prefetch = request.m_hasPrecacheDepth;

  auto personal = m_personal.find(key);
  if (personal != m_personal.end()) {
    // This test precedes the map lookup, so a running fetch of the same key is not joined either.
    // A note from tick 1000 holds at 60999 (difference 59999) and is dropped at 61000.
    if (tz::TickDiff(tz::Tick(), personal->second) < kPersonalAnswerMs) return true;
    m_personal.erase(personal);
  }

  auto found = m_map.find(key);
  if (found != m_map.end()) {
    CHttpRequestEntry& entry = *found->second;
    AddMember(entry, member, prefetch);
    // The role is set before the notice, so a callback from it already sees a joined member.
    member.m_role = CSharedFetchMember::Role::kJoined;
    if (!entry.m_chunks.empty()) {
      ++entry.m_notifying;
      member.NotifyChunk(-1);
      --entry.m_notifying;
      DeleteIfUnused(entry);
    }
    return false;
  }

  // The entry takes a copy of the key because the map insertion below moves the original away.
  auto created = std::make_unique<CHttpRequestEntry>(*this, key, std::string(requestBytes));
  CHttpRequestEntry& entry = *created;
  m_entries.push_back(std::move(created));
  m_map.emplace(std::move(key), &entry);
  AddMember(entry, member, prefetch);
  entry.m_owner = &member;
  member.m_role = CSharedFetchMember::Role::kOwner;
  return true;
}

void CHttpRequestList::NoteAnswer(const CHttpHeader& request, bool shareable) {
  std::string key = MakeKey(request);
  tz::CriticalSection::Lock lock(m_lock);
  if (shareable) {
    m_personal.erase(key);
    return;
  }
  const uint32_t now = tz::Tick();
  // Overwriting a known key does not grow the map, so only a new key at the limit triggers the
  // sweep of aged notes.
  if (m_personal.size() >= kMaxPersonalKeys && m_personal.find(key) == m_personal.end()) {
    std::erase_if(m_personal,
                  [now](const auto& noted) { return tz::TickDiff(now, noted.second) >= kPersonalAnswerMs; });
    // Still full: forgetting only costs the next requests of those URLs one wait each.
    if (m_personal.size() >= kMaxPersonalKeys) m_personal.clear();
  }
  m_personal[std::move(key)] = now;
}

void CHttpRequestList::AddMember(CHttpRequestEntry& entry, CSharedFetchMember& member, bool prefetch) {
  entry.m_members.push_back(&member);
  ++entry.m_memberCount;
  if (prefetch) ++entry.m_prefetchMemberCount;
  member.m_sharedEntry = &entry;
  // Remembered so that DetachMember takes back exactly what was counted here.
  member.m_sharedPrefetch = prefetch;
  member.m_tookSharedChunks = false;
}

// Sends no notice and does not delete the entry; callers do both afterwards. m_sharedList stays
// set, which is harmless because Leave returns at once for a member without an entry.
void CHttpRequestList::DetachMember(CHttpRequestEntry& entry, CSharedFetchMember& member) {
  auto it = std::find(entry.m_members.begin(), entry.m_members.end(), &member);
  if (it != entry.m_members.end()) entry.m_members.erase(it);
  --entry.m_memberCount;
  if (member.m_sharedPrefetch) --entry.m_prefetchMemberCount;
  if (entry.m_owner == &member) entry.m_owner = nullptr;
  member.m_sharedEntry = nullptr;
  member.m_sharedPrefetch = false;
  member.m_tookSharedChunks = false;
  member.m_role = CSharedFetchMember::Role::kNone;
}

void CHttpRequestList::RemoveKeyOf(CHttpRequestEntry& entry) {
  // The key may already belong to a newer fetch of the same URL.
  auto found = m_map.find(entry.m_key);
  if (found != m_map.end() && found->second == &entry) m_map.erase(found);
}

// The entry may be gone on return, so callers make this their last use of it. While notices are in
// progress it does nothing, and the outermost sender's call does the deletion.
void CHttpRequestList::DeleteIfUnused(CHttpRequestEntry& entry) {
  if (!entry.m_members.empty() || entry.m_notifying > 0) return;
  RemoveKeyOf(entry);
  auto it = std::find_if(m_entries.begin(), m_entries.end(),
                         [&entry](const auto& owned) { return owned.get() == &entry; });
  if (it != m_entries.end()) m_entries.erase(it);
}

void CHttpRequestList::Leave(CSharedFetchMember& member) {
  tz::CriticalSection::Lock lock(m_lock);
  LeaveLocked(member);
}

void CHttpRequestList::LeaveLocked(CSharedFetchMember& member) {
  CHttpRequestEntry* entry = member.m_sharedEntry;
  if (entry == nullptr) return;
  // Read before detaching, which clears m_owner.
  const bool wasOwner = entry->m_owner == &member;
  DetachMember(*entry, member);
  if (wasOwner) {
    // Nobody fetches any more: a new request for the URL starts a new fetch, while the
    // members finish copying what was stored.
    RemoveKeyOf(*entry);
    ++entry->m_notifying;
    const std::vector<CSharedFetchMember*> others = entry->m_members;
    for (CSharedFetchMember* other : others) {
      if (IsMemberOf(*entry, *other)) other->NotifySharedDone(false);
    }
    --entry->m_notifying;
  } else if (entry->m_owner != nullptr && entry->m_members.size() == 1) {
    ++entry->m_notifying;
    entry->m_owner->NotifyOthersLeft();
    --entry->m_notifying;
  }
  DeleteIfUnused(*entry);
}

bool CHttpRequestList::HasOtherMembers(const CSharedFetchMember& member) const {
  tz::CriticalSection::Lock lock(m_lock);
  const CHttpRequestEntry* entry = member.m_sharedEntry;
  return entry != nullptr && entry->m_owner == &member && entry->m_members.size() > 1;
}

// Suppose A owns, B has copied chunks and C has not: B is ended with a failure, C becomes owner,
// and the key stays in the map so new requests can still join.
void CHttpRequestList::HandOver(CSharedFetchMember& member) {
  tz::CriticalSection::Lock lock(m_lock);
  CHttpRequestEntry* entry = member.m_sharedEntry;
  if (entry == nullptr) return;
  if (entry->m_owner != &member || entry->m_members.size() < 2) {
    LeaveLocked(member);
    return;
  }
  // The fetch starts again from its beginning; its chunks are numbered from 0.
  std::vector<std::string>().swap(entry->m_chunks);
  DetachMember(*entry, member);

  ++entry->m_notifying;
  // A member that passed bytes of the first attempt on cannot follow the second one.
  std::vector<CSharedFetchMember*> others = entry->m_members;
  for (CSharedFetchMember* other : others) {
    if (!IsMemberOf(*entry, *other) || !other->m_tookSharedChunks) continue;
    DetachMember(*entry, *other);
    other->m_sharedFailed = true;
    other->NotifySharedDone(true);
  }
  // Copied again, since the notices above may have changed the membership.
  others = entry->m_members;
  for (CSharedFetchMember* other : others) {
    if (entry->m_owner != nullptr) break;
    if (!IsMemberOf(*entry, *other)) continue;
    // Ownership is set before the notice so that a callback can already act as owner. It is
    // withdrawn on refusal only if this member still holds it, as it may have left meanwhile.
    entry->m_owner = other;
    other->m_role = CSharedFetchMember::Role::kOwner;
    if (!other->NotifyBecomeOwner() && entry->m_owner == other) {
      entry->m_owner = nullptr;
      other->m_role = CSharedFetchMember::Role::kJoined;
    }
  }
  if (entry->m_owner == nullptr) {
    // The key goes first, so a callback that joins again starts a new entry.
    RemoveKeyOf(*entry);
    others = entry->m_members;
    for (CSharedFetchMember* other : others) {
      if (!IsMemberOf(*entry, *other)) continue;
      DetachMember(*entry, *other);
      other->m_sharedFailed = true;
      other->NotifySharedDone(true);
    }
  }
  --entry->m_notifying;
  DeleteIfUnused(*entry);
}

int32_t CHttpRequestList::AddChunk(CSharedFetchMember& member, std::string_view data) {
  tz::CriticalSection::Lock lock(m_lock);
  CHttpRequestEntry* entry = member.m_sharedEntry;
  if (entry == nullptr || entry->m_owner != &member) return -1;
  // The index is the count before the append: with three chunks stored, the new one is 3.
  const auto index = static_cast<int32_t>(entry->m_chunks.size());
  entry->m_chunks.emplace_back(data);
  ++entry->m_notifying;
  const std::vector<CSharedFetchMember*> others = entry->m_members;
  for (CSharedFetchMember* other : others) {
    if (other != &member && IsMemberOf(*entry, *other)) other->NotifyChunk(index);
  }
  --entry->m_notifying;
  DeleteIfUnused(*entry);
  return index;
}

// With five chunks, start 2 returns chunks 2 to 4 and the result 4; asking again from 5 gives
// empty output and 4. A negative start reads from 0.
int32_t CHttpRequestList::GetChunks(CSharedFetchMember& member, int32_t start, std::string& out) {
  out.clear();
  start = std::max(start, 0);
  tz::CriticalSection::Lock lock(m_lock);
  CHttpRequestEntry* entry = member.m_sharedEntry;
  if (entry == nullptr || entry->m_owner == &member) return start - 1;
  const auto count = static_cast<int32_t>(entry->m_chunks.size());
  if (start >= count) return start - 1;
  size_t total = 0;
  for (int32_t i = start; i < count; ++i) total += entry->m_chunks[i].size();
  out.reserve(total);
  for (int32_t i = start; i < count; ++i) out += entry->m_chunks[i];
  // From here on a hand-over ends this member instead of letting it follow the new fetch.
  member.m_tookSharedChunks = true;
  return count - 1;
}

bool CHttpRequestList::GetRequestData(CSharedFetchMember& member, std::string& out) const {
  tz::CriticalSection::Lock lock(m_lock);
  const CHttpRequestEntry* entry = member.m_sharedEntry;
  if (entry == nullptr) {
    out.clear();
    return false;
  }
  out = entry->m_requestBytes;
  return true;
}

void CHttpRequestList::ReportProgress(CSharedFetchMember& member, const CHttpHeader& request) {
  tz::CriticalSection::Lock lock(m_lock);
  CHttpRequestEntry* entry = member.m_sharedEntry;
  if (entry == nullptr || entry->m_owner != &member || m_announcer == nullptr) return;
  ++entry->m_notifying;
  const std::vector<CSharedFetchMember*> others = entry->m_members;
  for (CSharedFetchMember* other : others) {
    if (other != &member && IsMemberOf(*entry, *other))
      m_announcer->AnnounceSharedProgress(*other, request.m_transferred, request.m_expected);
  }
  --entry->m_notifying;
  DeleteIfUnused(*entry);
}

bool CHttpRequestList::AllPrefetch(const CHttpHeader& request) const {
  tz::CriticalSection::Lock lock(m_lock);
  auto found = m_map.find(MakeKey(request));
  if (found == m_map.end()) return false;
  const CHttpRequestEntry& entry = *found->second;
  return entry.m_memberCount > 0 && entry.m_prefetchMemberCount == entry.m_memberCount;
}

// Unlike RemoveKeyOf, this erases the key whichever entry holds it.
void CHttpRequestList::RemoveKey(const std::string& key) {
  tz::CriticalSection::Lock lock(m_lock);
  m_map.erase(key);
}

// Can include aged notes, which go only when their key is next joined or noted as shareable, or
// when the map is full.
size_t CHttpRequestList::PersonalKeyCount() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_personal.size();
}

size_t CHttpRequestList::EntryCount() const {
  tz::CriticalSection::Lock lock(m_lock);
  return m_entries.size();
}
