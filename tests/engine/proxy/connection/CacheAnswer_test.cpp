/*
 * Checks the rules for answering from the cache as plain functions: what to do with a request
 * given the facts about the stored entry, when that entry must be compared with the server's, and
 * how the request that asks the server is built. Times are passed in as seconds, so no clock is
 * needed. Each decision case starts from one entry that serves and changes a few facts, so its
 * name and its change together state one rule.
 */
#include "engine/proxy/connection/CacheAnswer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cache_answer::Action;
using cache_answer::Facts;

// A stored entry that serves: found, its file open, its first chunk served, changed since
// whatever the browser holds.
Facts Stored() {
  // The facts not set here keep their defaults. The cases rely on those allowing revalidation and,
  // with nothing else changed, leading to kServe.
  Facts facts;
  facts.found = facts.fileOpen = facts.hit = true;
  facts.modified = true;
  return facts;
}

TEST(CacheAnswerTest, DecisionOverStoredEntriesAndConditions) {
  struct Case {
    const char* name;
    Facts facts;
    Action action;
  };
  std::vector<Case> cases;
  // Each change edits a fresh baseline, so no case carries over into the next.
  auto add = [&cases](const char* name, Action action, auto change) {
    Facts facts = Stored();
    change(facts);
    cases.push_back({name, facts, action});
  };
  add("fresh copy, never compared", Action::kServe, [](Facts&) {});
  add("nothing stored", Action::kMiss, [](Facts& f) { f.found = f.fileOpen = f.hit = false; });
  add("no-cache asks the server whatever is stored", Action::kMiss, [](Facts& f) { f.noCache = true; });
  add("no-cache beats a browser's current copy", Action::kMiss, [](Facts& f) {
    f.noCache = true;
    f.modified = false;
  });
  add("a body whose file will not open", Action::kMiss, [](Facts& f) { f.fileOpen = false; });
  add("a moved page has no file of its own", Action::kServe, [](Facts& f) {
    f.fileOpen = false;
    f.moved = true;
  });
  add("the first chunk is not served", Action::kMiss, [](Facts& f) { f.hit = false; });
  add("the browser's copy is current", Action::kNotModified, [](Facts& f) { f.modified = false; });
  // A not-modified answer needs no stored body, so a chunk that is not served does not turn this
  // case into a miss.
  add("the browser's copy is current, nothing served", Action::kNotModified, [](Facts& f) {
    f.hit = false;
    f.modified = false;
  });
  add("compared at every use", Action::kRevalidate, [](Facts& f) { f.mode = kCompareEveryUse; });
  // The comparison with the server comes before the browser's condition: matching a stored copy
  // that is itself due for a check is not enough.
  add("compared at every use, the browser's copy current", Action::kRevalidate, [](Facts& f) {
    f.mode = kCompareEveryUse;
    f.modified = false;
  });
  add("after minutes, still fresh", Action::kServe, [](Facts& f) { f.mode = kCompareAfterMinutes; });
  add("after minutes, stale", Action::kRevalidate, [](Facts& f) {
    f.mode = kCompareAfterMinutes;
    f.stale = true;
  });
  add("never compared, however old", Action::kServe, [](Facts& f) {
    f.mode = kCompareNever;
    f.stale = true;
  });
  add("a mode the registry made up acts as never", Action::kServe, [](Facts& f) {
    f.mode = static_cast<CompareMode>(7);
    f.stale = true;
  });
  // Without this flag, an entry compared at every use would go back to the server straight after
  // being confirmed.
  add("just confirmed by the server: served without asking again", Action::kServe, [](Facts& f) {
    f.mode = kCompareEveryUse;
    f.revalidationAllowed = false;
  });
  add("just confirmed, the browser's copy current", Action::kNotModified, [](Facts& f) {
    f.mode = kCompareAfterMinutes;
    f.stale = true;
    f.revalidationAllowed = false;
    f.modified = false;
  });
  // Having nothing stored outranks the compare mode, as there is no copy to ask about.
  add("stale but nothing stored", Action::kMiss, [](Facts& f) {
    f.found = false;
    f.mode = kCompareEveryUse;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache_answer::Decide(c.facts), c.action);
  }
}

TEST(CacheAnswerTest, AlwaysCheckedPathsAndStaleness) {
  using cache_answer::EffectiveMode;
  // The arguments are the configured mode, whether the engine itself fetches, and whether the path
  // is one that is checked every time. Such a path raises a browser's request to kCompareEveryUse.
  EXPECT_EQ(EffectiveMode(kCompareNever, false, true), kCompareEveryUse);
  EXPECT_EQ(EffectiveMode(kCompareAfterMinutes, false, true), kCompareEveryUse);
  EXPECT_EQ(EffectiveMode(kCompareAfterMinutes, false, false), kCompareAfterMinutes);
  // The engine's own fetches keep the configured mode.
  EXPECT_EQ(EffectiveMode(kCompareNever, true, true), kCompareNever);
  EXPECT_EQ(EffectiveMode(kCompareEveryUse, true, false), kCompareEveryUse);

  using cache_answer::IsCopyStale;
  const int64_t stored = 1'700'000'000;
  EXPECT_FALSE(IsCopyStale(stored, stored, 20));
  // Twenty minutes are 1200 s: an age of 1199 s is fresh and 1200 s is already stale. With a limit
  // of zero, even a copy of age 0 is stale.
  EXPECT_FALSE(IsCopyStale(stored + 20 * 60 - 1, stored, 20));
  EXPECT_TRUE(IsCopyStale(stored + 20 * 60, stored, 20));
  EXPECT_TRUE(IsCopyStale(stored, stored, 0));
  // A clock set back leaves the copy fresh.
  EXPECT_FALSE(IsCopyStale(stored - 3600, stored, 20));
}

TEST(CacheAnswerTest, RevalidationRequests) {
  const int64_t stored = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  // The result keeps the request line and other headers in order, then adds one If-Modified-Since
  // made from the stored time and the blank line. The browser's 2001 date must go, because it
  // speaks of the browser's copy and not the stored one.
  const struct {
    const char* name;
    std::string request;
    std::string conditional;
  } cases[] = {
      {"the engine's own condition is added", "GET /a HTTP/1.0\r\nHost: a.test\r\nConnection: close\r\n\r\n",
       "GET /a HTTP/1.0\r\nHost: a.test\r\nConnection: close\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 "
       "GMT\r\n\r\n"},
      {"the browser's own condition is replaced",
       "GET /a HTTP/1.0\r\nIf-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT\r\nHost: a.test\r\n\r\n",
       "GET /a HTTP/1.0\r\nHost: a.test\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
      {"whatever followed the header block stays behind", "GET /a HTTP/1.0\r\nHost: a.test\r\n\r\nleftover",
       "GET /a HTTP/1.0\r\nHost: a.test\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache_answer::ConditionalRequest(c.request, stored), c.conditional);
  }
}

}  // namespace
