/*
 * Checks how a URL is blocked or let through by policies, stored entries, business hours and the
 * host resolver. The fixture builds a service with a small list, one marked site and a set of
 * entries, and each fixture test starts from a fresh one. Most tests then call the URL check
 * through one helper and compare its result and the reason area. The last test needs no service:
 * it tries the host pattern and query parameter matching directly.
 */
#include <netdb.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tests/urlgrade/UgTestSupport.h"
#include "urlgrade/Policy.h"
#include "urlgrade/Resolver.h"
#include "urlgrade/urlgrade.h"

using namespace ugtest;

namespace {

struct PolicyCase {
  const char* name;
  const char* url;
  const char* query;  // null: taken from the URL
  uint32_t policyCategories;
  uint32_t policyControls;
  // 1 is expected where a rule blocks the URL and 15 where none does.
  int result;
  // At most one of the two reasons is set in the cases below: a banned category is reported here,
  // a rule tied to a control in the next field.
  uint32_t reasonCategories;
  uint32_t reasonControls;
};

class UgPolicies : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service);
    const std::string list = WriteList(dir, "ugcontrol",
                                       "BAD.COM 5,7\n"
                                       "OK.COM 2\n"
                                       "MARKED.COM 5\n"
                                       "SEARCH.EXAMPLE.COM 1\n");
    // 1013 is the result for a list without a date; its entries are usable all the same, as the
    // cases for bad.com show.
    ASSERT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, list.c_str()), 1013);
    // marked.com is in the list under category 5 and gets control 1 here, so the cases can tell
    // whether the mark or the category decides.
    Area marked;
    ASSERT_EQ(UG_SetThisControl(marked.get(), 1), 0);
    ASSERT_EQ(UG_UpdateSiteList(service.get(), "http://marked.com/", marked.get()), 0);

    // The last argument is the entry's code: with 8 the entry applies, with 6 it does not. The
    // tests for updates and business hours change this same entry by passing the same host pattern
    // again.
    ASSERT_EQ(UG_Env_NewsBackDoor(service.get(), "*.news.com", "group=", 8), 0);
    ASSERT_EQ(UG_Env_ForbidFileType(service.get(), "exe", 8), 0);
    ASSERT_EQ(UG_Env_ForbidFileType(service.get(), "zip", 6), 0);
    ASSERT_EQ(UG_Env_SearchSite(service.get(), "search.*", "Q=", 8), 0);
    Area words;
    // The area gives the categories a word belongs to; a word blocks only under a policy that bans
    // one of them.
    words.area.categories = Categories({3});
    ASSERT_EQ(UG_Env_RestrictedSearchWord(service.get(), "blue", words.get(), 8), 0);
    ASSERT_EQ(UG_Env_RestrictedSearchWord(service.get(), "green", words.get(), 6), 0);  // off
    words.area.categories = Categories({4});
    ASSERT_EQ(UG_Env_RestrictedSearchWord(service.get(), "red", words.get(), 8), 0);
    ASSERT_EQ(UG_Env_ExemptedDomain(service.get(), "ok.com", 1), 0);  // stored, consulted by none
  }

  // A null policy is allowed and leaves the decision to the service's own settings; the other two
  // areas are filled in by the check.
  int Check(const char* url, const char* query, const UgTypeArea* policy, Area* urlArea, Area* reason) {
    return UG_Env_UrlCheck(service.get(), url, query, policy, urlArea->get(), reason->get());
  }

  // Each case gets fresh areas, so no result can leak into the next one; SCOPED_TRACE puts the
  // case name into a failure message.
  void RunCases(const std::vector<PolicyCase>& cases) {
    for (const PolicyCase& c : cases) {
      SCOPED_TRACE(c.name);
      Area policy, urlArea, reason;
      policy.area.categories = c.policyCategories;
      policy.area.controls = c.policyControls;
      reason.area.categories = 0xffff;  // stale bits must go
      EXPECT_EQ(Check(c.url, c.query, policy.get(), &urlArea, &reason), c.result);
      EXPECT_EQ(reason.area.categories, c.reasonCategories);
      EXPECT_EQ(reason.area.controls, c.reasonControls);
    }
  }

  // Members are destroyed in reverse order: the service is freed first, then the real clock
  // returns, and the folder goes last.
  TempDir dir;
  // The real time is taken once and then stands still, so the hour cannot change in the middle of
  // a test.
  FixedClock clock{std::time(nullptr)};
  ServicePtr service = NewService();
};

TEST_F(UgPolicies, RulesInTheirOrderWithReasons) {
  const uint32_t c5 = Categories({5});
  // A category reason holds just the overlap: bad.com has 5 and 7, the policy bans 2 and 7, so the
  // reason is 7. The reason's control may differ from the policy's: control 1 on an unmarked site
  // reports 6, and a search word under control 8 reports 2 and 8. In "red+BLUE" only BLUE counts,
  // since red belongs to category 4 and the policy bans 3.
  RunCases({
      {"banned category", "http://bad.com/x", nullptr, c5, 0, 1, c5, 0},
      {"banned among several", "http://bad.com/x", nullptr, Categories({2, 7}), 0, 1, Categories({7}), 0},
      {"other category", "http://ok.com/x", nullptr, c5, 0, 15, 0, 0},
      {"unknown URL", "http://nowhere.org/", nullptr, UG_ALL_CATEGORIES, 0, 15, 0, 0},
      {"marked only: unmarked", "http://ok.com/", nullptr, 0, Controls({1}), 1, 0, Controls({6})},
      {"marked only before categories", "http://bad.com/", nullptr, c5, Controls({1, 3}), 1, 0,
       Controls({6})},
      {"marked only: marked", "http://marked.com/a", nullptr, 0, Controls({1}), 15, 0, 0},
      {"marked wins over a banned category", "http://marked.com/a", nullptr, c5, Controls({3}), 15, 0, 0},
      {"numeric host", "http://10.1.1.1/", nullptr, 0, Controls({3}), 1, 0, Controls({3})},
      {"numeric host allowed", "http://10.1.1.1/", nullptr, 0, Controls({4}), 15, 0, 0},
      {"personal page", "http://ok.com/~joe/", nullptr, 0, Controls({4}), 1, 0, Controls({4})},
      {"back door", "http://www.news.com/r?x=1&group=alt", nullptr, 0, Controls({5}), 1, 0, Controls({5})},
      {"back door at the start", "http://www.news.com/r?GROUP=alt", nullptr, 0, Controls({5}), 1, 0,
       Controls({5})},
      {"back door in a given query", "http://www.news.com/r", "group=alt", 0, Controls({5}), 1, 0,
       Controls({5})},
      {"back door parameter inside a value", "http://www.news.com/r?x=group=", nullptr, 0, Controls({5}), 15,
       0, 0},
      {"back door other host", "http://news.org/r?group=alt", nullptr, 0, Controls({5}), 15, 0, 0},
      {"back door not checked", "http://www.news.com/r?group=alt", nullptr, 0, Controls({16}), 15, 0, 0},
      {"file type", "http://ok.com/dl/SETUP.exe", nullptr, 0, Controls({16}), 1, 0, Controls({16})},
      {"file type, query cut", "http://ok.com/dl/setup.EXE?v=2", nullptr, 0, Controls({16}), 1, 0,
       Controls({16})},
      {"file type switched off", "http://ok.com/dl/setup.zip", nullptr, 0, Controls({16}), 15, 0, 0},
      {"file type in a folder name", "http://ok.com/x.exe/readme", nullptr, 0, Controls({16}), 15, 0, 0},
      {"file type not checked", "http://ok.com/dl/setup.exe", nullptr, 0, Controls({5}), 15, 0, 0},
      {"search word", "http://search.example.com/find?x=1&Q=red+BLUE", nullptr, Categories({3}),
       Controls({8}), 1, 0, Controls({2, 8})},
      {"search word in a given query", "http://search.example.com/find", "q=blue&x=1", Categories({3}),
       Controls({8}), 1, 0, Controls({2, 8})},
      {"search word switched off", "http://search.example.com/find?Q=green", nullptr, Categories({3}),
       Controls({8}), 15, 0, 0},
      {"search word of another category", "http://search.example.com/find?Q=red", nullptr, Categories({3}),
       Controls({8}), 15, 0, 0},
      {"search word at another site", "http://find.example.com/?Q=blue", nullptr, Categories({3}),
       Controls({8}), 15, 0, 0},
      {"search words not checked", "http://search.example.com/?Q=blue", nullptr, Categories({3}), 0, 15, 0,
       0},
      {"unparsable URL", "nonsense", nullptr, UG_ALL_CATEGORIES, Controls({3, 4, 5, 8, 16}), 0, 0, 0},
  });
}

TEST_F(UgPolicies, WithoutAPolicyTheOldOptionDecides) {
  Area urlArea, reason;
  // Neither restriction area has been set in this test, so nothing else can stand in for the
  // missing policy.
  EXPECT_EQ(Check("http://bad.com/", nullptr, nullptr, &urlArea, &reason), 0);
  EXPECT_EQ(urlArea.area.categories, Categories({5, 7}));  // categorised all the same
  ASSERT_EQ(UG_SetOldOption(service.get(), 1), 0);
  EXPECT_EQ(Check("http://bad.com/", nullptr, nullptr, &urlArea, &reason), 15);
}

TEST_F(UgPolicies, EntriesAreUpdatedByTheirTextAndBadCodesRefused) {
  // A bad code is refused, but the entry's texts are stored already.
  EXPECT_EQ(UG_Env_NewsBackDoor(service.get(), "*.NEWS.COM", "thread=", 99), 1009);
  Area policy, urlArea, reason;
  policy.area.controls = Controls({5});
  // The old parameter no longer blocks, so the entry was replaced and not added a second time. The
  // new one does block, so the code 8 from SetUp survived the refused call.
  EXPECT_EQ(Check("http://a.news.com/?group=x", nullptr, policy.get(), &urlArea, &reason), 15);
  EXPECT_EQ(Check("http://a.news.com/?thread=x", nullptr, policy.get(), &urlArea, &reason), 1);
  EXPECT_EQ(UG_Env_NewsBackDoor(service.get(), "*.news.com", "thread=", 6), 0);
  EXPECT_EQ(Check("http://a.news.com/?thread=x", nullptr, policy.get(), &urlArea, &reason), 15);

  // The accepted codes differ by call: 1 is refused for a file type, while SetUp passes 1 for an
  // exempted domain. Null arguments get the same 1009.
  EXPECT_EQ(UG_Env_ForbidFileType(service.get(), "exe", 1), 1009);
  EXPECT_EQ(UG_Env_SearchSite(service.get(), "x", "y", 0), 1009);
  EXPECT_EQ(UG_Env_ExemptedDomain(service.get(), "ok.com", 3), 1009);
  EXPECT_EQ(UG_Env_ExemptedDomain(service.get(), "ok.com", 2), 0);
  EXPECT_EQ(UG_Env_NewsBackDoor(service.get(), nullptr, "p", 8), 1009);
  EXPECT_EQ(UG_Env_SetBusinessHours(service.get(), nullptr), 1009);

  // Only the first 15 characters of an extension count.
  EXPECT_EQ(UG_Env_ForbidFileType(service.get(), "abcdefghijklmnopqrstuvwxyz", 8), 0);
  policy.area.controls = Controls({16});
  // The stored text is cut to A through O, 15 letters, and matches this extension without regard
  // to case. The 17 letters in the next URL are not cut to fit, so they do not match.
  EXPECT_EQ(Check("http://ok.com/f.ABCDEFGHIJKLMNO", nullptr, policy.get(), &urlArea, &reason), 1);
  EXPECT_EQ(Check("http://ok.com/f.abcdefghijklmnopq", nullptr, policy.get(), &urlArea, &reason), 15);
}

TEST_F(UgPolicies, BusinessHoursChooseTheRestrictionArea) {
  // The current local hour, as the library sees it through the clock in use.
  const time_t now = static_cast<time_t>(g_fixedNow);
  tm local{};
  ASSERT_NE(localtime_r(&now, &local), nullptr);
  // The table has one byte per hour of the week, starting on Sunday at midnight. Monday 14:00
  // gives 1 * 24 + 14 = 38, and Saturday 23:00 gives the last index, 167.
  const size_t thisHour = static_cast<size_t>(local.tm_wday) * 24 + static_cast<size_t>(local.tm_hour);
  unsigned char onlyNow[168] = {};
  onlyNow[thisHour] = 1;
  unsigned char allButNow[168];
  std::memset(allButNow, 1, sizeof allButNow);
  allButNow[thisHour] = 0;

  // The two areas ban different categories, so the URL that is blocked tells which area was
  // chosen: bad.com for the regular one, ok.com for the other.
  Area banFive, banTwo;
  banFive.area.categories = Categories({5});
  banTwo.area.categories = Categories({2});
  banTwo.area.controls = Controls({5});
  ASSERT_EQ(UG_Env_RegularRestrictions(service.get(), banFive.get(), 1), 0);
  ASSERT_EQ(UG_Env_NonBusinessRestrictions(service.get(), banTwo.get(), 1), 0);
  ASSERT_EQ(UG_Env_NewsBackDoor(service.get(), "*.news.com", "group=", 7), 0);  // business hours only

  struct Case {
    const char* name;
    const unsigned char* table;  // null: no table, every hour is a business hour
    const char* url;
    int result;
  };
  // The rows without a table must come first: a table stays in force once set, and a null table is
  // refused.
  const Case cases[] = {
      {"no table: business", nullptr, "http://bad.com/", 1},
      {"no table: business allows 2", nullptr, "http://ok.com/", 15},
      {"business hour bans 5", onlyNow, "http://bad.com/", 1},
      {"business hour allows 2", onlyNow, "http://ok.com/", 15},
      {"outside hours allow 5", allButNow, "http://bad.com/", 15},
      {"outside hours ban 2", allButNow, "http://ok.com/", 1},
      // The outside-hours area checks back doors, but the entry applies in business hours only.
      {"business-only back door outside hours", allButNow, "http://www.news.com/?group=x", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.table != nullptr) {
      ASSERT_EQ(UG_Env_SetBusinessHours(service.get(), c.table), 0);
    }
    Area urlArea, reason;
    EXPECT_EQ(Check(c.url, nullptr, nullptr, &urlArea, &reason), c.result);
  }

  // In business hours the same entry blocks when the policy checks back doors.
  ASSERT_EQ(UG_Env_SetBusinessHours(service.get(), onlyNow), 0);
  Area policy, urlArea, reason;
  policy.area.controls = Controls({5});
  // Passing a policy does not switch off the hours: the entry's code 7 still decides whether it
  // applies.
  EXPECT_EQ(Check("http://www.news.com/?group=x", nullptr, policy.get(), &urlArea, &reason), 1);
  ASSERT_EQ(UG_Env_SetBusinessHours(service.get(), allButNow), 0);
  EXPECT_EQ(Check("http://www.news.com/?group=x", nullptr, policy.get(), &urlArea, &reason), 15);

  // Code 2 takes bits away again; another code changes nothing.
  ASSERT_EQ(UG_Env_SetBusinessHours(service.get(), onlyNow), 0);
  // The call returns 0 even with the unknown code. Had it added banTwo, ok.com with its category 2
  // would be blocked. The table set just above keeps the regular area in use.
  ASSERT_EQ(UG_Env_RegularRestrictions(service.get(), banTwo.get(), 3), 0);
  EXPECT_EQ(Check("http://ok.com/", nullptr, nullptr, &urlArea, &reason), 15);
  ASSERT_EQ(UG_Env_RegularRestrictions(service.get(), banFive.get(), 2), 0);
  // With category 5 taken away the area is empty, yet the result is 15 and not the 0 seen when no
  // area was ever set.
  EXPECT_EQ(Check("http://bad.com/", nullptr, nullptr, &urlArea, &reason), 15);
}

// Stands in for the resolver and fails for each host, so the test needs no network.
int NoNames(const std::string&, std::vector<std::string>*) {
  return EAI_NONAME;
}

TEST_F(UgPolicies, UnresolvableHostEndsTheCheck) {
  urlgrade::SetResolverForTest(&NoNames);
  ASSERT_EQ(UG_SetIPOption(service.get(), 2), 0);
  Area policy, urlArea, reason;
  // bad.com is in the list, but the failed lookup ends the check before any category counts.
  EXPECT_EQ(Check("http://bad.com/", nullptr, policy.get(), &urlArea, &reason), 1014);
  // The resolver is not tied to the service, so it has to be put back for the tests that follow.
  urlgrade::SetResolverForTest(nullptr);
}

TEST(UgPolicyText, HostPatternsAndQueryParameters) {
  struct Match {
    const char* host;
    const char* pattern;
    bool matches;
  };
  // A star may stand for nothing, as in ABCD, but the dot in "*.NEWS.COM" must be there. The parts
  // around the star may not overlap: ABC is too short for AB followed by BC.
  const Match matches[] = {
      {"WWW.NEWS.COM", "*.NEWS.COM", true},
      {"NEWS.COM", "*.NEWS.COM", false},
      {"NEWS.COM", "news.com", true},
      {"NEWS.COM.AU", "NEWS.COM", false},
      {"SEARCH.X.COM", "SEARCH.*", true},
      {"MY.SEARCH.COM", "SEARCH.*", false},
      {"AB.X.CD", "AB*CD", true},
      {"ABCD", "AB*CD", true},
      {"ABC", "AB*BC", false},
      {"ANY", "*", true},
  };
  for (const Match& m : matches) {
    EXPECT_EQ(urlgrade::Policy::HostMatches(m.host, m.pattern), m.matches) << m.host << " ~ " << m.pattern;
  }
  // The result is the offset of the value, just past the parameter: in "a=1&q=2" the name starts
  // at 4 and the value at 6. A name counts only at the start or after "&", so "aq=1" has no match.
  EXPECT_EQ(urlgrade::Policy::FindParameter("q=1", "Q="), std::optional<size_t>(2));
  EXPECT_EQ(urlgrade::Policy::FindParameter("a=1&q=2", "Q="), std::optional<size_t>(6));
  EXPECT_EQ(urlgrade::Policy::FindParameter("aq=1", "Q="), std::nullopt);
  EXPECT_EQ(urlgrade::Policy::FindParameter("a=1&", "Q="), std::nullopt);
}

}  // namespace
