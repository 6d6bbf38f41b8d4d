#pragma once

#include "engine/proxy/requests/ProxyRequestsScope.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/proxy/requests/HttpRequestEntry.h"
#include "engine/proxy/requests/SharedFetchMember.h"
#include "platform/thread/CriticalSection.h"

class CHttpHeader;
class CSharedProgressAnnouncer;

// The GET requests in flight, one entry per URL, so that connections asking for the same
// URL while it is fetched share one fetch. The first connection owns the entry and fetches;
// later ones join and copy the chunks that the owner passes to its own browser.
//
// Every operation names the member it acts for and finds the member's entry through the
// member's slot, under the one re-entrant lock that guards the map and every entry; callers
// never hold entry pointers, so an entry that was deleted cannot be reached. An entry lives
// while any member refers to it, also after it left the map (its owner left and the others
// still copy what was fetched). Notices to members are posted, never awaited, with the lock
// held.
//
// A member of an entry whose fetch starts again (hand-over) must not splice the two
// attempts: a member that already copied bytes of the first attempt is ended with a failure
// (NotifySharedDone(true)) and leaves the entry; the new owner is the first member that
// copied nothing, and members that copied nothing follow the new fetch from chunk 0.
//
// An answer meant for one browser alone is never handed to another, so a joiner of such a
// fetch waits for the owner's answer only to fetch again itself. The list therefore
// remembers, per key, that the latest answer was of that kind (NoteAnswer): a request for
// such a URL fetches on its own at once, until an answer that may be shared comes, or the
// memory ages out.
class CHttpRequestList {
 public:
  // `announcer` (may be null) hears the owner's progress for every other member; it must
  // outlive the list.
  explicit CHttpRequestList(CSharedProgressAnnouncer* announcer = nullptr);
  // Deletes every entry; members that still refer to one are let go (role none).
  ~CHttpRequestList();
  CHttpRequestList(const CHttpRequestList&) = delete;
  CHttpRequestList& operator=(const CHttpRequestList&) = delete;

  // Scheme + lower-cased host + ":port" for a port other than 80 + path.
  static std::string MakeKey(const CHttpHeader& request);

  // How long the kind of a URL's latest answer is remembered, and for how many URLs.
  static constexpr uint32_t kPersonalAnswerMs = 60000;
  static constexpr size_t kMaxPersonalKeys = 4096;

  // Leaves any entry the member is in, then joins the entry of the request's key as a member
  // (false; told NotifyChunk(-1) when chunks exist already) or, when there is none, becomes
  // the owner of a new entry that keeps a copy of `requestBytes` (true). When the latest
  // answer for the key was for one browser alone (NoteAnswer), the member takes part in no
  // entry and fetches on its own (true, role none). A request that carries
  // "Tz-Precache-Depth" counts as a prefetch member.
  bool Join(CSharedFetchMember& member, const CHttpHeader& request, std::string_view requestBytes);
  // An answer for the request's key came from its server: `shareable` false when it may not
  // be handed to another browser (it sets a cookie, or is private or no-store).
  void NoteAnswer(const CHttpHeader& request, bool shareable);
  // The member leaves its entry. When it was the owner, every other member is told
  // NotifySharedDone(false) and the key is free for a new fetch; the others keep copying what
  // was stored. When it was the last member beside the owner, the owner is told
  // NotifyOthersLeft. The entry is deleted when no member remains.
  void Leave(CSharedFetchMember& member);
  // The member owns an entry that other members share.
  bool HasOtherMembers(const CSharedFetchMember& member) const;
  // The owner leaves while others remain and the fetch goes on with one of them: the stored
  // chunks are freed and the first member that copied nothing becomes the owner
  // (NotifyBecomeOwner). A member that copied bytes already is told NotifySharedDone(true)
  // and leaves; when nobody takes over, the others are told the same and the key is freed.
  // For a member that is not the owner, or without another member, it is Leave.
  void HandOver(CSharedFetchMember& member);
  // From the owner: stores a copy of a response chunk under the next index and tells every
  // other member (NotifyChunk). Returns the index, or -1 when the member owns no entry.
  int32_t AddChunk(CSharedFetchMember& member, std::string_view data);
  // For a joined member: every chunk from `start` to the last, as one copy in `out`, and the
  // index of the last. With no chunk at or after `start`, `out` is empty and the result is
  // start - 1 (also for a member that joined no entry).
  int32_t GetChunks(CSharedFetchMember& member, int32_t start, std::string& out);
  // A copy of the owner's request bytes of the member's entry; false without an entry.
  // Kept though no member asks for them today (each has its own request).
  bool GetRequestData(CSharedFetchMember& member, std::string& out) const;
  // From the owner: every other member takes the request's transferred and expected counts
  // (through the announcer). Kept though the owner does not report today: members show
  // their own counts.
  void ReportProgress(CSharedFetchMember& member, const CHttpHeader& request);
  // An entry for the request's key exists and all its members are prefetch requests.
  bool AllPrefetch(const CHttpHeader& request) const;
  // The key leaves the map (its entry, if any, lives on for its members). Kept though entries
  // leave the map with their owner today (RemoveKeyOf); this is the form by key.
  void RemoveKey(const std::string& key);
  // Keys whose latest answer was for one browser alone, still remembered.
  size_t PersonalKeyCount() const;

  // Entries alive, in the map or not.
  size_t EntryCount() const;

 private:
  static constexpr size_t kBuckets = 2311;

  void LeaveLocked(CSharedFetchMember& member);
  void AddMember(CHttpRequestEntry& entry, CSharedFetchMember& member, bool prefetch);
  // Takes the member out of its entry's array and counts and clears its slot.
  void DetachMember(CHttpRequestEntry& entry, CSharedFetchMember& member);
  void RemoveKeyOf(CHttpRequestEntry& entry);
  void DeleteIfUnused(CHttpRequestEntry& entry);
  static bool IsMemberOf(const CHttpRequestEntry& entry, const CSharedFetchMember& member);

  CSharedProgressAnnouncer* const m_announcer;
  mutable tz::CriticalSection m_lock;
  std::unordered_map<std::string, CHttpRequestEntry*> m_map;
  std::vector<std::unique_ptr<CHttpRequestEntry>> m_entries;
  // Key -> tick of its latest answer that was for one browser alone.
  std::unordered_map<std::string, uint32_t> m_personal;
};
