/*
 * Drives CHttpRequestList through the life of a shared fetch: the first member to join owns it and
 * adds chunks, later ones hear of them and copy them out, until members leave or the owner hands
 * the fetch on. Most tests run on one thread with FakeMember, comparing the notices it recorded;
 * taking them empties the record, so a check sees just what happened since the previous take.
 * Hooks on that member call back into the list from inside a notice, which tests re-entry. The
 * last test runs several threads on one list, with chunks that carry their fetch and index so that
 * a mixed copy shows.
 */
#include "engine/proxy/requests/HttpRequestList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/proxy/records/HttpHeader.h"
#include "engine/proxy/requests/SharedProgressAnnouncer.h"
#include "platform/core/Clock.h"

namespace {

using Role = CSharedFetchMember::Role;

// A member that records its notices ("chunk 0", "done", "failed", "owner") and may act on
// them at once through a hook, as a misbehaving connection could.
class FakeMember : public CSharedFetchMember {
 public:
  // The notice is recorded before the hook runs, so it stays on record even when the hook leaves
  // the list. Record has released the mutex by then, so a hook may set off further notices to this
  // same member without deadlock.
  void NotifyChunk(int32_t index) override {
    Record("chunk " + std::to_string(index));
    if (onChunk) onChunk(index);
  }
  void NotifySharedDone(bool failed) override {
    Record(failed ? "failed" : "done");
    if (onDone) onDone(failed);
  }
  // The return value is the member's answer to the offer: false declines it, and the list goes on
  // to the next candidate. The hook runs first, so the member may already have given the fetch
  // away by the time it answers.
  bool NotifyBecomeOwner() override {
    Record("owner");
    if (onOwner) onOwner();
    return acceptsOwnership;
  }
  void NotifyOthersLeft() override { Record("alone"); }

  // Swapping under the lock hands the notices over and empties the record in one step. Tests also
  // call this without using the result, to drop notices that a later check should not see.
  std::vector<std::string> TakeNotices() {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::string> taken;
    taken.swap(notices);
    return taken;
  }

  // Hooks are optional and tested before each call, since calling an empty std::function throws.
  std::function<void(int32_t)> onChunk;
  std::function<void(bool)> onDone;
  std::function<void()> onOwner;
  bool acceptsOwnership = true;

 private:
  void Record(std::string notice) {
    std::lock_guard<std::mutex> guard(mutex);
    notices.push_back(std::move(notice));
  }

  // Guards notices alone. The hooks and acceptsOwnership are read without it, so set them before
  // the call that leads to a notice.
  std::mutex mutex;
  std::vector<std::string> notices;
};

using Notices = std::vector<std::string>;

CHttpHeader Request(const std::string& block) {
  return CHttpHeader(block, CHttpHeader::PrivateFields::kRead);
}

CHttpHeader Get(const std::string& path = "/page", const std::string& host = "www.example.com") {
  return Request("GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
}

// Differs from Get only by the Tz-Precache-Depth line. Host and path are the same, so both kinds
// of request meet in one entry.
CHttpHeader Prefetch(const std::string& path = "/page") {
  return Request("GET " + path + " HTTP/1.0\r\nHost: www.example.com\r\nTz-Precache-Depth: 1\r\n\r\n");
}

TEST(HttpRequestList, FirstJoinerOwnsLaterOnesShareAndHearOfEveryChunk) {
  CHttpRequestList list;
  FakeMember owner, first, second;
  const CHttpHeader request = Get();

  // Join returns true when the caller must fetch for itself and false when it is to wait for the
  // owner's chunks.
  EXPECT_TRUE(list.Join(owner, request, "GET /page bytes"));
  EXPECT_FALSE(list.Join(first, request, "first's bytes"));
  EXPECT_FALSE(list.Join(second, request, "second's bytes"));
  EXPECT_EQ(owner.SharedRole(), Role::kOwner);
  EXPECT_EQ(first.SharedRole(), Role::kJoined);
  EXPECT_EQ(second.SharedRole(), Role::kJoined);
  EXPECT_EQ(list.EntryCount(), 1u);
  EXPECT_TRUE(first.TakeNotices().empty());  // nothing to catch up on

  // Everyone re-sends the owner's request after a hand-over, so that is what is kept.
  std::string bytes;
  ASSERT_TRUE(list.GetRequestData(second, bytes));
  EXPECT_EQ(bytes, "GET /page bytes");

  // AddChunk returns the index given to the chunk, counted from 0, or -1 when the caller is not
  // the owner. The refused text takes no index and raises no notice, which is why the members hear
  // of chunks 0 and 1 only.
  EXPECT_EQ(list.AddChunk(owner, "HTTP/1.0 200 OK\r\n\r\n"), 0);
  EXPECT_EQ(list.AddChunk(owner, "body"), 1);
  EXPECT_EQ(list.AddChunk(first, "not the owner"), -1);
  EXPECT_EQ(first.TakeNotices(), (Notices{"chunk 0", "chunk 1"}));
  EXPECT_EQ(second.TakeNotices(), (Notices{"chunk 0", "chunk 1"}));
  EXPECT_TRUE(owner.TakeNotices().empty());

  // Filled beforehand to show that GetChunks empties the string even when it has nothing to give.
  std::string out = "stale";
  EXPECT_EQ(list.GetChunks(owner, 0, out), -1);  // the owner has its own copy
  EXPECT_TRUE(out.empty());
}

// An owner whose own browser left fetches only for the others: it hears when the last of
// them is gone, and not before.
TEST(HttpRequestList, TheOwnerHearsWhenItsLastOtherMemberLeaves) {
  CHttpRequestList list;
  FakeMember owner, first, second;
  const CHttpHeader request = Get();
  ASSERT_TRUE(list.Join(owner, request, "bytes"));
  ASSERT_FALSE(list.Join(first, request, "bytes"));
  ASSERT_FALSE(list.Join(second, request, "bytes"));
  // This is a question for the owner: a joined member gets false even while others share the entry
  // with it.
  EXPECT_TRUE(list.HasOtherMembers(owner));
  EXPECT_FALSE(list.HasOtherMembers(first));

  list.Leave(first);
  EXPECT_TRUE(owner.TakeNotices().empty());
  EXPECT_TRUE(list.HasOtherMembers(owner));
  list.Leave(second);
  EXPECT_EQ(owner.TakeNotices(), (Notices{"alone"}));
  EXPECT_FALSE(list.HasOtherMembers(owner));
  EXPECT_EQ(owner.SharedRole(), Role::kOwner);  // still fetching until it leaves itself
  list.Leave(owner);
  EXPECT_EQ(list.EntryCount(), 0u);
}

TEST(HttpRequestList, LateJoinerCatchesUpThenFollowsEveryChunk) {
  CHttpRequestList list;
  FakeMember owner, late;
  const CHttpHeader request = Get();
  ASSERT_TRUE(list.Join(owner, request, "req"));
  for (const char* chunk : {"c0", "c1", "c2"}) list.AddChunk(owner, chunk);

  ASSERT_FALSE(list.Join(late, request, "req"));
  // A late joiner gets one notice with index -1 instead of one for each chunk it missed. It then
  // copies from 0: the result 2 is the index of the last chunk in the returned text, so its next
  // copy starts at 3.
  EXPECT_EQ(late.TakeNotices(), (Notices{"chunk -1"}));
  std::string out;
  EXPECT_EQ(list.GetChunks(late, 0, out), 2);
  EXPECT_EQ(out, "c0c1c2");

  list.AddChunk(owner, "c3");
  EXPECT_EQ(late.TakeNotices(), (Notices{"chunk 3"}));
  EXPECT_EQ(list.GetChunks(late, 3, out), 3);
  EXPECT_EQ(out, "c3");
}

TEST(HttpRequestList, MemberThatCopiedEverythingFindsNothingOnLaterNotices) {
  CHttpRequestList list;
  FakeMember owner, member;
  const CHttpHeader request = Get();
  ASSERT_TRUE(list.Join(owner, request, "req"));
  ASSERT_FALSE(list.Join(member, request, "req"));
  for (const char* chunk : {"a", "bb", "ccc"}) list.AddChunk(owner, chunk);
  ASSERT_EQ(member.TakeNotices(), (Notices{"chunk 0", "chunk 1", "chunk 2"}));

  // A member keeps its own position instead of trusting the index in a notice. Here the first pass
  // copies from 0, gets 2 and moves next to 3. The other two passes ask from 3 and get 2, one
  // below the start, with an empty string: nothing new, not a failure. Copying by notice index
  // would send "bb" and "ccc" twice.
  int32_t next = 0;
  std::string sent;
  std::string out;
  for (int notice = 0; notice < 3; ++notice) {
    const int32_t last = list.GetChunks(member, next, out);
    if (last < next) {
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(last, next - 1);
      continue;
    }
    sent += out;
    next = last + 1;
  }
  EXPECT_EQ(sent, "abbccc");
  EXPECT_EQ(next, 3);

  list.AddChunk(owner, "dddd");
  EXPECT_EQ(list.GetChunks(member, next, out), 3);
  EXPECT_EQ(out, "dddd");
}

TEST(HttpRequestList, OwnerLeavingEndsTheMembersAndFreesTheKey) {
  CHttpRequestList list;
  FakeMember owner, first, second, newcomer, follower;
  const CHttpHeader request = Get();
  ASSERT_TRUE(list.Join(owner, request, "old"));
  list.Join(first, request, "old");
  list.Join(second, request, "old");
  list.AddChunk(owner, "x");
  list.AddChunk(owner, "y");
  // Drops the chunk notices, so the checks below see only what the owner's leaving causes.
  first.TakeNotices();
  second.TakeNotices();

  // An owner that leaves ends the fetch as complete: the members hear "done", not "failed". The
  // entry gives up its key but keeps its chunks for as long as a member is still in it.
  list.Leave(owner);
  EXPECT_EQ(owner.SharedRole(), Role::kNone);
  EXPECT_EQ(first.TakeNotices(), (Notices{"done"}));
  EXPECT_EQ(second.TakeNotices(), (Notices{"done"}));
  EXPECT_FALSE(first.SharedFetchFailed());
  EXPECT_TRUE(owner.TakeNotices().empty());

  // The members still copy what was fetched.
  std::string out;
  EXPECT_EQ(list.GetChunks(first, 0, out), 1);
  EXPECT_EQ(out, "xy");

  // A new request for the URL starts a new fetch.
  EXPECT_TRUE(list.Join(newcomer, request, "new"));
  // Two entries now exist for one URL: the ended one that first and second still read from, and
  // the newcomer's.
  EXPECT_EQ(list.EntryCount(), 2u);
  list.Leave(first);
  list.Leave(second);
  EXPECT_EQ(list.EntryCount(), 1u);

  // Deleting the old entry left the new fetch's key alone.
  EXPECT_FALSE(list.Join(follower, request, "follower"));
  EXPECT_TRUE(follower.TakeNotices().empty());
  ASSERT_TRUE(list.GetRequestData(follower, out));
  EXPECT_EQ(out, "new");
}

TEST(HttpRequestList, MemberLeavingStopsItsNoticesOnly) {
  CHttpRequestList list;
  FakeMember owner, leaving, staying;
  const CHttpHeader request = Get();
  list.Join(owner, request, "req");
  list.Join(leaving, request, "req");
  list.Join(staying, request, "req");

  list.Leave(leaving);
  EXPECT_EQ(leaving.SharedRole(), Role::kNone);
  EXPECT_TRUE(owner.TakeNotices().empty());
  EXPECT_TRUE(staying.TakeNotices().empty());
  std::string out;
  // A member in no entry has no request to fetch, so the call reports false.
  EXPECT_FALSE(list.GetRequestData(leaving, out));

  list.AddChunk(owner, "c");
  EXPECT_TRUE(leaving.TakeNotices().empty());
  EXPECT_EQ(staying.TakeNotices(), (Notices{"chunk 0"}));
  list.Leave(leaving);  // a second leave does nothing

  list.Leave(owner);
  EXPECT_EQ(staying.TakeNotices(), (Notices{"done"}));
  // The entry outlives its owner because one member may still copy from it; the last leave removes
  // it.
  EXPECT_EQ(list.EntryCount(), 1u);
  list.Leave(staying);
  EXPECT_EQ(list.EntryCount(), 0u);
}

TEST(HttpRequestList, HandOverRestartsTheFetchWithTheNextMember) {
  CHttpRequestList list;
  FakeMember owner, next, last;
  const CHttpHeader request = Get();
  list.Join(owner, request, "the request");
  list.Join(next, request, "next's");
  list.Join(last, request, "last's");
  list.AddChunk(owner, "old0");
  list.AddChunk(owner, "old1");
  next.TakeNotices();
  last.TakeNotices();

  // Neither member has copied any chunk, so both can start over. The offer goes in join order, so
  // next is asked first and accepts; last is not told, because for it nothing has changed but the
  // source of the chunks.
  list.HandOver(owner);
  EXPECT_EQ(owner.SharedRole(), Role::kNone);
  EXPECT_EQ(next.SharedRole(), Role::kOwner);
  EXPECT_EQ(next.TakeNotices(), (Notices{"owner"}));
  EXPECT_TRUE(last.TakeNotices().empty());
  std::string out;
  ASSERT_TRUE(list.GetRequestData(next, out));
  EXPECT_EQ(out, "the request");
  // The old chunks are gone; the new fetch numbers its chunks from 0.
  EXPECT_EQ(list.GetChunks(last, 0, out), -1);
  EXPECT_EQ(list.AddChunk(next, "new0"), 0);
  EXPECT_EQ(last.TakeNotices(), (Notices{"chunk 0"}));
  EXPECT_EQ(list.GetChunks(last, 0, out), 0);
  EXPECT_EQ(out, "new0");

  // The member that copied new0 cannot follow a third attempt: the entry goes with it.
  list.HandOver(next);
  EXPECT_EQ(last.TakeNotices(), (Notices{"failed"}));
  EXPECT_TRUE(last.SharedFetchFailed());
  EXPECT_EQ(list.EntryCount(), 0u);
}

TEST(HttpRequestList, HandOverLeavesWhenNothingCanBeHandedOn) {
  CHttpRequestList list;
  const CHttpHeader request = Get();
  {
    // The only member: the entry disappears.
    FakeMember alone;
    list.Join(alone, request, "req");
    list.HandOver(alone);
    EXPECT_EQ(alone.SharedRole(), Role::kNone);
    EXPECT_EQ(list.EntryCount(), 0u);
  }
  {
    // A member that does not own the fetch just leaves; the owner keeps it.
    FakeMember owner, member, other;
    list.Join(owner, request, "req");
    list.Join(member, request, "req");
    list.Join(other, request, "req");
    // Handing over is the owner's right alone, so for a joined member it amounts to leaving: other
    // is not asked to take over and hears nothing.
    list.HandOver(member);
    EXPECT_EQ(owner.SharedRole(), Role::kOwner);
    EXPECT_EQ(member.SharedRole(), Role::kNone);
    EXPECT_TRUE(other.TakeNotices().empty());
    list.Leave(owner);
    list.Leave(other);
  }
  EXPECT_EQ(list.EntryCount(), 0u);
}

TEST(HttpRequestList, HandOverEndsMembersThatPassedOldBytesOn) {
  CHttpRequestList list;
  FakeMember owner, copied, refuses, fresh;
  const CHttpHeader request = Get();
  list.Join(owner, request, "req");
  list.Join(copied, request, "req");
  list.Join(refuses, request, "req");
  list.Join(fresh, request, "req");
  refuses.acceptsOwnership = false;
  list.AddChunk(owner, "old");
  std::string out;
  // Copying is what ties a member to this attempt, not hearing of a chunk. All three members were
  // notified of chunk 0, but only this one may have passed its bytes to a browser, so only this
  // one cannot start again from a new fetch.
  ASSERT_EQ(list.GetChunks(copied, 0, out), 0);
  copied.TakeNotices();
  refuses.TakeNotices();
  fresh.TakeNotices();

  list.HandOver(owner);
  EXPECT_EQ(copied.TakeNotices(), (Notices{"failed"}));
  EXPECT_EQ(copied.SharedRole(), Role::kNone);
  EXPECT_TRUE(copied.SharedFetchFailed());
  EXPECT_EQ(list.GetChunks(copied, 1, out), 0);  // nothing more of any attempt
  // The first member that copied nothing and can run the fetch takes it.
  EXPECT_EQ(refuses.TakeNotices(), (Notices{"owner"}));
  EXPECT_EQ(refuses.SharedRole(), Role::kJoined);
  EXPECT_EQ(fresh.TakeNotices(), (Notices{"owner"}));
  EXPECT_EQ(fresh.SharedRole(), Role::kOwner);

  // A failed member joins afresh later.
  EXPECT_FALSE(list.Join(copied, request, "req"));
  EXPECT_FALSE(copied.SharedFetchFailed());

  // When nobody can take over, everyone left is ended and the key is free.
  copied.acceptsOwnership = false;
  // Both remaining members copied nothing from this attempt, so each is offered the fetch before
  // it is given up. That is why "owner" comes before "failed" in their notices.
  list.HandOver(fresh);
  EXPECT_EQ(refuses.TakeNotices(), (Notices{"owner", "failed"}));
  EXPECT_EQ(copied.TakeNotices(), (Notices{"owner", "failed"}));
  EXPECT_TRUE(refuses.SharedFetchFailed());
  EXPECT_EQ(list.EntryCount(), 0u);
  EXPECT_TRUE(list.Join(owner, request, "req"));
}

TEST(HttpRequestList, AfterAnAnswerForOneBrowserAloneRequestsFetchAloneUntilASharedAnswerOrTheMemoryAges) {
  uint32_t now = 1000;
  tz::SetTickSource([&now] { return now; });
  CHttpRequestList list;
  FakeMember a, b, other;
  const CHttpHeader page = Get();
  list.NoteAnswer(page, false);
  EXPECT_EQ(list.PersonalKeyCount(), 1u);
  // Neither waits for the other's answer: both fetch on their own, in no entry.
  EXPECT_TRUE(list.Join(a, page, "a"));
  EXPECT_TRUE(list.Join(b, page, "b"));
  EXPECT_EQ(a.SharedRole(), Role::kNone);
  EXPECT_EQ(b.SharedRole(), Role::kNone);
  EXPECT_EQ(list.EntryCount(), 0u);
  EXPECT_EQ(list.AddChunk(a, "x"), -1);
  // Another URL is shared as before.
  EXPECT_TRUE(list.Join(a, Get("/other"), "a"));
  EXPECT_FALSE(list.Join(other, Get("/other"), "other"));
  list.Leave(a);
  list.Leave(other);

  // Both ways of forgetting start from the same state, a page just noted as personal. The second
  // moves the clock by exactly kPersonalAnswerMs, so an answer of that age already counts as
  // forgotten.
  const struct {
    const char* name;
    std::function<void()> forget;
  } kForgetting[] = {
      {"a shareable answer", [&] { list.NoteAnswer(page, true); }},
      {"the memory ages", [&] { now += CHttpRequestList::kPersonalAnswerMs; }},
  };
  for (const auto& forgetting : kForgetting) {
    SCOPED_TRACE(forgetting.name);
    list.NoteAnswer(page, false);
    EXPECT_TRUE(list.Join(a, page, "a"));
    EXPECT_EQ(a.SharedRole(), Role::kNone);
    forgetting.forget();
    // The same member asks again without leaving first, which it may do because its earlier join
    // put it in no entry.
    EXPECT_TRUE(list.Join(a, page, "a"));
    EXPECT_EQ(a.SharedRole(), Role::kOwner);
    EXPECT_FALSE(list.Join(b, page, "b"));
    EXPECT_EQ(b.SharedRole(), Role::kJoined);
    EXPECT_EQ(list.PersonalKeyCount(), 0u);
    list.Leave(b);
    list.Leave(a);
  }

  // The memory stays bounded however many URLs answer so.
  for (size_t i = 0; i <= CHttpRequestList::kMaxPersonalKeys; ++i) {
    list.NoteAnswer(Get("/p" + std::to_string(i)), false);
  }
  EXPECT_LE(list.PersonalKeyCount(), CHttpRequestList::kMaxPersonalKeys);
  EXPECT_EQ(list.EntryCount(), 0u);
  // The tick source refers to the local now, so it is withdrawn before that variable goes out of
  // scope. The checks above are all EXPECT ones, which do not return early and skip this line.
  tz::SetTickSource(nullptr);
}

TEST(HttpRequestList, KeyIsSchemeLowerCasedHostPortAndPath) {
  struct Case {
    const char* first;
    const char* second;
    bool shared;
  };
  const Case cases[] = {
      {"GET /p HTTP/1.0\r\nHost: Www.Example.COM\r\n\r\n", "GET /p HTTP/1.0\r\nHost: www.example.com\r\n\r\n",
       true},
      {"GET http://host:81/p HTTP/1.0\r\n\r\n", "GET http://HOST:81/p HTTP/1.0\r\n\r\n", true},
      {"GET http://host:81/p HTTP/1.0\r\n\r\n", "GET http://host:82/p HTTP/1.0\r\n\r\n", false},
      {"GET /p HTTP/1.0\r\nHost: host:8080\r\n\r\n", "GET http://host/p HTTP/1.0\r\n\r\n", false},
      {"GET /p HTTP/1.0\r\nHost: host:80\r\n\r\n", "GET http://host/p HTTP/1.0\r\n\r\n", true},
      {"GET /p HTTP/1.0\r\nHost: host\r\n\r\n", "GET /P HTTP/1.0\r\nHost: host\r\n\r\n", false},
      {"GET /p HTTP/1.0\r\nHost: host\r\n\r\n", "GET /p?q HTTP/1.0\r\nHost: host\r\n\r\n", false},
      {"GET /p HTTP/1.0\r\nHost: one\r\n\r\n", "GET /p HTTP/1.0\r\nHost: two\r\n\r\n", false},
      {"GET http://host/p HTTP/1.0\r\n\r\n", "GET ftp://host/p HTTP/1.0\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " | " + c.second);
    // A new list for each case, so that a request cannot join an entry left by an earlier one.
    CHttpRequestList list;
    FakeMember a, b;
    EXPECT_TRUE(list.Join(a, Request(c.first), "a"));
    EXPECT_EQ(!list.Join(b, Request(c.second), "b"), c.shared);
    EXPECT_EQ(list.EntryCount(), c.shared ? 1u : 2u);
  }
  CHttpHeader raw = Get("/p");
  // Writes the host after parsing, so the result shows that MakeKey itself lower-cases it,
  // whatever the parser does.
  raw.m_host = "Mixed.Case";
  EXPECT_EQ(CHttpRequestList::MakeKey(raw), "http://mixed.case/p");
}

TEST(HttpRequestList, AllPrefetchWhileOnlyPrefetchesShareTheFetch) {
  CHttpRequestList list;
  FakeMember prefetch, otherPrefetch, user;
  // With no entry for the key the answer is false, not true for want of a user request.
  EXPECT_FALSE(list.AllPrefetch(Prefetch()));

  list.Join(prefetch, Prefetch(), "req");
  list.Join(otherPrefetch, Prefetch(), "req");
  EXPECT_TRUE(list.AllPrefetch(Prefetch()));
  EXPECT_TRUE(list.AllPrefetch(Get()));  // asked by the key, not by the asking request
  EXPECT_FALSE(list.AllPrefetch(Get("/other")));

  // One user request among the members is enough to turn the answer, and it turns back when that
  // member leaves: the answer follows who is in the entry now.
  list.Join(user, Get(), "req");
  EXPECT_FALSE(list.AllPrefetch(Prefetch()));
  list.Leave(user);
  EXPECT_TRUE(list.AllPrefetch(Prefetch()));

  // A user request that rejoins as a prefetch is counted by what it is now.
  list.Join(user, Get(), "req");
  // Joining again without a leave replaces the earlier membership; the member is not counted
  // twice.
  list.Join(user, Prefetch(), "req");
  EXPECT_TRUE(list.AllPrefetch(Prefetch()));

  // Removing the key hides the entry from lookups by request but does not end it. Its members are
  // still inside and must leave before it goes.
  list.RemoveKey(CHttpRequestList::MakeKey(Get()));
  EXPECT_FALSE(list.AllPrefetch(Prefetch()));
  list.Leave(user);
  list.Leave(otherPrefetch);
  list.Leave(prefetch);
  EXPECT_EQ(list.EntryCount(), 0u);
}

// Keeps the member's address, not a copy, so a test can tell which member was announced; the
// members must exist while the addresses are compared.
class RecordingAnnouncer : public CSharedProgressAnnouncer {
 public:
  void AnnounceSharedProgress(CSharedFetchMember& member, uint32_t transferred, uint32_t expected) override {
    seen.push_back({&member, transferred, expected});
  }
  struct Seen {
    CSharedFetchMember* member;
    uint32_t transferred;
    uint32_t expected;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
};

TEST(HttpRequestList, OwnersProgressIsAnnouncedForEveryOtherMember) {
  RecordingAnnouncer announcer;
  // The list works through a pointer to the announcer, which is declared first and so destroyed
  // after it.
  CHttpRequestList list(&announcer);
  FakeMember owner, first, second;
  list.Join(owner, Get(), "req");
  list.Join(first, Get(), "req");
  list.Join(second, Get(), "req");
  CHttpHeader progress = Get();
  progress.m_transferred = 1200;
  progress.m_expected = 5000;

  // A report from a joined member is dropped. One from the owner is passed on for the others in
  // join order, with the owner itself left out.
  list.ReportProgress(first, progress);  // only the owner's progress counts
  EXPECT_TRUE(announcer.seen.empty());
  list.ReportProgress(owner, progress);
  EXPECT_EQ(announcer.seen,
            (std::vector<RecordingAnnouncer::Seen>{{&first, 1200, 5000}, {&second, 1200, 5000}}));
}

TEST(HttpRequestList, MembersMayLeaveOrVanishWhileBeingNotified) {
  CHttpRequestList list;
  const CHttpHeader request = Get();
  FakeMember owner, leavesOnChunk, leavesOnDone;
  auto vanishes = std::make_unique<FakeMember>();
  list.Join(owner, request, "req");
  list.Join(leavesOnChunk, request, "req");
  list.Join(*vanishes, request, "req");
  list.Join(leavesOnDone, request, "req");
  // The hook runs while AddChunk is still telling the members, so the list must bear a change of
  // membership in the middle of its notices. Two more members joined after this one, and they must
  // still be told.
  leavesOnChunk.onChunk = [&](int32_t) { list.Leave(leavesOnChunk); };
  leavesOnDone.onDone = [&](bool) { list.Leave(leavesOnDone); };

  list.AddChunk(owner, "c");
  EXPECT_EQ(leavesOnChunk.SharedRole(), Role::kNone);
  vanishes.reset();  // a member destroyed while it takes part leaves on its way out
  list.AddChunk(owner, "d");
  EXPECT_EQ(leavesOnDone.TakeNotices(), (Notices{"chunk 0", "chunk 1"}));

  // The last member leaves from inside the owner's leave: the entry goes once the notices
  // are through.
  list.Leave(owner);
  EXPECT_EQ(leavesOnDone.SharedRole(), Role::kNone);
  EXPECT_EQ(list.EntryCount(), 0u);

  // A member that hands the fetch on from inside its become-owner notice.
  FakeMember first, second, third;
  list.Join(first, request, "req");
  list.Join(second, request, "req");
  list.Join(third, request, "req");
  // The second member gives the fetch away before its notice has returned, then answers true. The
  // outer HandOver must not act on that late answer, or it would make an owner of a member that
  // has left and take the fetch from third.
  second.onOwner = [&] { list.HandOver(second); };
  list.HandOver(first);
  EXPECT_EQ(second.SharedRole(), Role::kNone);
  EXPECT_EQ(third.SharedRole(), Role::kOwner);
  EXPECT_EQ(third.TakeNotices(), (Notices{"owner"}));
  list.HandOver(third);  // alone: it simply leaves
  EXPECT_EQ(list.EntryCount(), 0u);
}

TEST(HttpRequestList, DestroyedListLetsItsMembersGo) {
  // Declared outside the block, so the list dies first. The members must have no role by then: one
  // that still took part would try to leave a list that no longer exists when it is destroyed.
  FakeMember owner, member;
  {
    CHttpRequestList list;
    list.Join(owner, Get(), "req");
    list.Join(member, Get(), "req");
  }
  EXPECT_EQ(owner.SharedRole(), Role::kNone);
  EXPECT_EQ(member.SharedRole(), Role::kNone);
}

// The counters are atomic because one worker's call can notify a member that belongs to another
// worker. It accepts each offer of ownership, so a hand-over does not fail by refusal.
class CountingMember : public CSharedFetchMember {
 public:
  void NotifyChunk(int32_t) override { ++chunks; }
  void NotifySharedDone(bool) override { ++dones; }
  bool NotifyBecomeOwner() override { return true; }
  std::atomic<int> chunks{0};
  std::atomic<int> dones{0};
};

// "fetch:index;" pieces of one fetch, numbered from 0 without a gap: what a browser may get.
bool IsOneFetchFromItsStart(const std::string& copied, int32_t chunkCount) {
  std::string fetch;
  int32_t expected = 0;
  size_t at = 0;
  while (at < copied.size()) {
    const size_t colon = copied.find(':', at);
    const size_t end = copied.find(';', at);
    if (colon == std::string::npos || end == std::string::npos || colon > end) return false;
    const std::string id = copied.substr(at, colon - at);
    if (expected == 0) fetch = id;
    if (id != fetch || copied.substr(colon + 1, end - colon - 1) != std::to_string(expected)) return false;
    ++expected;
    at = end + 1;
  }
  return expected == chunkCount;
}

TEST(HttpRequestList, ThreadsJoiningCopyingHandingOnAndLeavingNeverSpliceFetches) {
  CHttpRequestList list;
  const CHttpHeader requests[] = {Get("/a"), Get("/b"), Get("/c")};
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  constexpr int kSteps = 6;
  std::atomic<int> nextFetch{1};
  std::atomic<int> faults{0};
  std::atomic<int> shared{0};

  auto worker = [&](int thread) {
    CountingMember member;
    for (int round = 0; round < kRounds; ++round) {
      // Six threads on three URLs, shifted by one each round: in round 0 threads 0 and 3 both ask
      // for /a, so members meet in one entry while the URL of each thread keeps changing.
      const CHttpHeader& request = requests[(thread + round) % 3];
      list.Join(member, request, "req");
      std::string copied;
      std::string out;
      int32_t next = 0;
      bool owning = false;
      std::string fetch;
      int32_t added = 0;
      for (int step = 0; step < kSteps; ++step) {
        // The role is read afresh at each step because another thread's leave or hand-over can
        // change it in between. An owner keeps its role until it acts itself, so the AddChunk
        // below must succeed, with indexes that start at 0 for each new owner.
        if (member.OwnsSharedEntry()) {
          if (!owning) {
            // A member takes over only when it passed nothing of the earlier attempt on.
            if (!copied.empty()) ++faults;
            owning = true;
            // One counter serves all threads, so no two fetches share a number and bytes of
            // different fetches cannot pass for one.
            fetch = std::to_string(nextFetch++);
          }
          const std::string chunk = fetch + ":" + std::to_string(added) + ";";
          if (list.AddChunk(member, chunk) != added) ++faults;
          ++added;
        } else if (member.HasJoinedEntry()) {
          // Another thread may make this member the owner just before this call. GetChunks then
          // returns -1, the copy is skipped, and the next step takes the owner's branch.
          const int32_t last = list.GetChunks(member, next, out);
          if (last >= next) {
            copied += out;
            next = last + 1;
            ++shared;
            // Checks the whole text so far, not just the new part. Indexes start at 0, so next is
            // also the number of chunks copied.
            if (!IsOneFetchFromItsStart(copied, next)) ++faults;
          }
        } else {
          break;
        }
        std::this_thread::yield();
      }
      // One round in three ends with a hand-over, whatever the member's role; one that owns
      // nothing simply leaves. Either way it must end without a role, since the next round joins
      // again with the same member.
      if (round % 3 == 1)
        list.HandOver(member);
      else
        list.Leave(member);
      if (member.SharedRole() != Role::kNone) ++faults;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  // The workers use this function's locals by reference, so they must have ended before the
  // results are read and the locals go.
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(list.EntryCount(), 0u);
  EXPECT_FALSE(list.AllPrefetch(requests[0]));
  // How many copies are shared depends on thread timing, so the number is reported with the test
  // result and not checked.
  RecordProperty("shared_copies", shared.load());
}

}  // namespace
