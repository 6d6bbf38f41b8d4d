#pragma once

#include "engine/proxy/requests/ProxyRequestsScope.h"

#include <atomic>
#include <cstdint>

class CHttpRequestEntry;
class CHttpRequestList;

// What the in-flight request list needs of a connection that takes part in a shared fetch:
// the three notices it posts to the connection's thread, and the connection's slot in the
// list (which entry it owns or has joined). The proxy connection implements it; tests use
// fakes.
//
// The notices are called from other connections' threads with the list's lock held: an
// implementation posts to its own thread and returns, it never waits. A fake may call back
// into the list from a notice (the lock is re-entrant and the list copes with members that
// leave meanwhile); a real connection does its work in its handlers.
//
// The slot is written only by the list under its lock. Role and failure flag may be read
// from any thread at any time.
//
// A member that is destroyed while it still takes part leaves its entry first, so the list
// never holds a pointer to a destroyed member. The list must outlive the members that use
// it, or be destroyed while no other thread uses them.
class CSharedFetchMember {
 public:
  enum class Role { kNone, kOwner, kJoined };

  CSharedFetchMember() = default;
  virtual ~CSharedFetchMember();
  CSharedFetchMember(const CSharedFetchMember&) = delete;
  CSharedFetchMember& operator=(const CSharedFetchMember&) = delete;

  // The chunk with this index (or, with -1, every chunk stored before this member joined)
  // can be copied with CHttpRequestList::GetChunks.
  virtual void NotifyChunk(int32_t index) = 0;
  // The shared response ended. Without `failed` the owner finished: copy what remains and
  // end the reply. With `failed` this member is no longer part of the fetch (the fetch
  // started again after it had passed bytes of the first attempt on, or nobody could take
  // it over): its browser must not get a reply that looks complete, so close it.
  virtual void NotifySharedDone(bool failed) = 0;
  // This member owns the fetch now and must send the request again (the bytes from
  // CHttpRequestList::GetRequestData); the new chunks are numbered from 0. Returns false when
  // it cannot (no thread to run on); the list then tries the next member.
  virtual bool NotifyBecomeOwner() = 0;
  // To the owner: every other member has left (the owner may fetch only for them).
  virtual void NotifyOthersLeft() {}

  Role SharedRole() const { return m_role.load(); }
  bool OwnsSharedEntry() const { return m_role.load() == Role::kOwner; }
  bool HasJoinedEntry() const { return m_role.load() == Role::kJoined; }
  // The last shared fetch this member took part in ended for it with a failure (see
  // NotifySharedDone). Cleared by the next Join.
  bool SharedFetchFailed() const { return m_sharedFailed.load(); }

 private:
  friend class CHttpRequestList;

  std::atomic<Role> m_role{Role::kNone};
  std::atomic<bool> m_sharedFailed{false};
  // The list this member last joined; its destructor leaves through it.
  std::atomic<CHttpRequestList*> m_sharedList{nullptr};
  // Guarded by the list's lock.
  CHttpRequestEntry* m_sharedEntry = nullptr;
  bool m_sharedPrefetch = false;    // counted as a prefetch member
  bool m_tookSharedChunks = false;  // GetChunks gave it bytes of the current fetch
};
