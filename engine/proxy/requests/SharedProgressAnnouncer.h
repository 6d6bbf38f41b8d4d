#pragma once

#include "engine/proxy/requests/ProxyRequestsScope.h"

#include <cstdint>

class CSharedFetchMember;

// Where the in-flight request list reports the owner's progress for each member that shares
// its fetch: the member's request takes the owner's transferred and expected counts and is
// announced to managers as updated (code 3).
//
// Called with the list's lock held, on the owner's thread, with a member that stays valid
// for the call: an implementation queues the announcement and returns; it never waits and
// never calls back into the list.
class CSharedProgressAnnouncer {
 public:
  virtual ~CSharedProgressAnnouncer() = default;

  virtual void AnnounceSharedProgress(CSharedFetchMember& member, uint32_t transferred,
                                      uint32_t expected) = 0;
};
