/*
 * Checks how a URL becomes lookup keys and how those keys find categories, first through the
 * parser and key functions alone, then through a whole service. The parser fills a UgParsedUrl;
 * the key code turns it into path, host, domain and personal-page keys; and UG_CategorizeUrl looks
 * these up in lists that the tests write to a temporary directory. UgCategorizing loads a dated
 * control list before each of its tests, and UgResolvedHosts adds a scripted resolver on top. That
 * resolver and its two counters are global, so they are set again for each test that uses them.
 */
#include <netdb.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/urlgrade/UgTestSupport.h"
#include "urlgrade/LookupKeys.h"
#include "urlgrade/Resolver.h"
#include "urlgrade/urlgrade.h"

using namespace ugtest;

namespace {

// Copies only the first segmentCount entries, so comparing the vectors checks the number of
// segments as well as their text.
std::vector<std::string> Segments(const UgParsedUrl& parsed) {
  std::vector<std::string> out;
  for (int i = 0; i < parsed.segmentCount; ++i) out.emplace_back(parsed.segments[i]);
  return out;
}

// One URL with the fields the parser must give. Among the flags, 0x08 goes with a query, 0x02 with
// a numeric host and 0x01 with a segment that starts with '~'. tildeIndex is the position of the
// first such segment; it is also 0 when there is none, so it means something only together with
// 0x01.
struct ParseCase {
  const char* url;
  int parsed;
  const char* host;
  std::vector<std::string> segments;
  uint8_t flags;
  uint16_t tildeIndex;
};

TEST(UgUrlParsing, HostsPathsAndFlags) {
  const std::vector<ParseCase> cases = {
      {"http://u:p@WWW.X.COM:81/a/b?q", 1, "WWW.X.COM", {"A", "B"}, 0x08, 0},
      {"HTTP://user@Host:8080/x", 1, "HOST", {"X"}, 0, 0},
      {"http://u:p@host/x", 1, "HOST", {"X"}, 0, 0},
      {"http://10.01.002.0/", 1, "10.1.2.", {}, 0x02, 0},
      {"http://1.000.00.010/a", 1, "1.0.0.10", {"A"}, 0x02, 0},
      {"http://010.1.2.3", 1, "010.1.2.3", {}, 0x02, 0},
      {"news:comp.lang.c", 1, "COMP", {"LANG", "C"}, 0, 0},
      {"NEWS:alt", 1, "ALT", {}, 0, 0},
      {"ftp.example.com/x", 0, "", {}, 0, 0},
      {"mailto:joe@x.com", 0, "", {}, 0, 0},
      {"http://h.com../", 1, "H.COM", {}, 0, 0},
      {"http://a\\b.com/", 1, "AB.COM", {}, 0, 0},
      {"http://h/people/~joe/page", 1, "H", {"PEOPLE", "~JOE", "PAGE"}, 0x01, 1},
      {"http://h/%7ejoe/%7Eann", 1, "H", {"~JOE", "~ANN"}, 0x01, 0},
      {"http://h/a/", 1, "H", {"A"}, 0, 0},
      {"http://h/a//b", 1, "H", {"A", "", "B"}, 0, 0},
      {"http://h/?q=1", 1, "H", {}, 0x08, 0},
      {"http://h/a b", 1, "H", {"A B"}, 0, 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.url);
    UgParsedUrl parsed;
    std::memset(&parsed, 0x5a, sizeof parsed);  // parsing must zero it first
    ASSERT_EQ(ugprsurl(&parsed, c.url), c.parsed);
    EXPECT_STREQ(parsed.host, c.host);
    EXPECT_EQ(Segments(parsed), c.segments);
    EXPECT_EQ(parsed.flags, c.flags);
    EXPECT_EQ(parsed.tildeIndex, c.tildeIndex);
  }
}

// Parts that are too long are cut and the parse still succeeds. Of 25 segments the first 20 stay,
// S0 to S19; a host of 700 letters is cut to 255 and a segment of 300 to 127, which leaves room
// for the closing zero in fields of 256 and 128 bytes.
TEST(UgUrlParsing, FixedFieldsBoundLongParts) {
  std::string url = "http://h";
  for (int i = 0; i < 25; ++i) url += "/s" + std::to_string(i);
  UgParsedUrl parsed;
  ASSERT_EQ(ugprsurl(&parsed, url.c_str()), 1);
  ASSERT_EQ(parsed.segmentCount, 20);
  EXPECT_STREQ(parsed.segments[19], "S19");

  const std::string longHost(700, 'h');
  const std::string longSegment(300, 's');
  ASSERT_EQ(ugprsurl(&parsed, ("http://" + longHost + "/" + longSegment).c_str()), 1);
  EXPECT_EQ(std::strlen(parsed.host), 255u);
  EXPECT_EQ(std::strlen(parsed.segments[0]), 127u);

  // UG_ParseUrl applies the same bound when it copies the host out, so a caller's buffer must have
  // UG_HOST_FIELD bytes. The cut does not change the result: 10 still says that the URL has no
  // path segment.
  char host[UG_HOST_FIELD];
  EXPECT_EQ(UG_ParseUrl(("http://" + longHost).c_str(), host), 10);
  EXPECT_EQ(std::strlen(host), 255u);
}

// Result 0 means the URL could not be parsed, 10 that it has no segment, 11 that the last segment
// has no extension and 12 that it has one. The query does not count: page.html?x=1 is judged as
// page.html.
TEST(UgUrlParsing, ParseUrlAnswersByLastSegment) {
  struct Case {
    const char* url;
    int result;
    const char* host;
  };
  const Case cases[] = {
      {"no scheme here", 0, ""},
      {"http://www.x.com", 10, "WWW.X.COM"},
      {"http://www.x.com/", 10, "WWW.X.COM"},
      {"http://www.x.com/dir/page", 11, "WWW.X.COM"},
      {"http://www.x.com/dir/page.html?x=1", 12, "WWW.X.COM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Starts as an empty string because the comparison below reads it even for the URL without a
    // scheme.
    char host[UG_HOST_FIELD] = "";
    EXPECT_EQ(UG_ParseUrl(c.url, host), c.result);
    EXPECT_STREQ(host, c.host);
  }
}

TEST(UgLookupKeys, DomainKeyByLastLabel) {
  struct Case {
    const char* url;
    const char* domain;  // null: none
  };
  const Case cases[] = {
      {"http://www.x.com/", "X.COM"},
      {"http://x.com/", nullptr},
      {"http://a.b.c.uk/", "B.C.UK"},
      {"http://b.c.uk/", nullptr},
      {"http://h/", nullptr},
      {"http://10.1.2.3/", "10.1.2"},
      {"http://10.01.002.0/", "10.1.2"},
      {"http://a.b.c.d.info/", "C.D.INFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    UgParsedUrl parsed;
    ASSERT_EQ(ugprsurl(&parsed, c.url), 1);
    const auto domain = urlgrade::DomainKey(parsed);
    if (c.domain == nullptr) {
      // The text after << is evaluated only when the check fails, that is when there is a value,
      // so an empty optional is never dereferenced here.
      EXPECT_FALSE(domain.has_value()) << *domain;
    } else {
      ASSERT_TRUE(domain.has_value());
      EXPECT_EQ(*domain, c.domain);
    }
  }
}

// One list per case; the URL's hit shows which key took precedence.
struct PrecedenceCase {
  const char* name;
  const char* list;
  const char* url;
  int result;
  const char* key;
  uint32_t categories;
};

TEST(UgLookupKeys, PrecedenceOfPathDomainAndPersonalKeys) {
  const PrecedenceCase cases[] = {
      {"domain only", "X.COM 5", "http://www.x.com/a/b", 12, "X.COM", Categories({5})},
      {"path only", "WWW.X.COM/A 6", "http://www.x.com/a/b", 12, "WWW.X.COM/A", Categories({6})},
      {"path before domain", "X.COM 5\nWWW.X.COM/A 6", "http://www.x.com/a/b", 12, "WWW.X.COM/A",
       Categories({6})},
      {"host before domain", "X.COM 5\nWWW.X.COM 7", "http://www.x.com/a/b", 12, "WWW.X.COM",
       Categories({7})},
      {"longest path first", "WWW.X.COM 7\nWWW.X.COM/A/B 8", "http://www.x.com/a/b", 12, "WWW.X.COM/A/B",
       Categories({8})},
      {"personal page", "H.ORG.UK/PEOPLE/~ 9", "http://h.org.uk/people/~joe/page", 12, "H.ORG.UK/PEOPLE/~",
       Categories({9})},
      {"domain before personal page", "X.COM 5\nWWW.X.COM/~ 9", "http://www.x.com/~joe", 12, "X.COM",
       Categories({5})},
      {"host before personal page", "WWW.X.COM 7\nWWW.X.COM/~ 9", "http://www.x.com/~joe", 12, "WWW.X.COM",
       Categories({7})},
      {"no personal key without '~'", "WWW.X.COM/~ 9", "http://www.x.com/joe", 14, "", 0},
      {"deeper key does not match", "WWW.X.COM/A/B/C 4", "http://www.x.com/a/b", 14, "", 0},
  };
  for (const PrecedenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Declared before the service, so the clock is fixed when the service is made and outlives it.
    // The temporary directory outlives the service for the same reason.
    FixedClock clock(1700000000);
    ServicePtr service = NewService();
    // Each list line holds a key, a space and its category numbers; rows with two lines put the
    // key that must lose first or the shorter path first, so the order in the file cannot explain
    // the hit.
    const std::string path = WriteList(dir, "list", c.list);
    ASSERT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, path.c_str()), 1013);  // undated
    Area area;
    char key[64] = "";
    EXPECT_EQ(UG_CategorizeUrl(service.get(), c.url, area.get(), key, sizeof key), c.result);
    EXPECT_EQ(area.area.categories, c.categories);
    // The key text is compared only on a hit; the result and the categories are what a miss is
    // judged by.
    if (c.result == 12) {
      EXPECT_STREQ(key, c.key);
    }
  }
}

// Calls the search directly, without a service, on records built in memory. A miss returns 0 and
// leaves the caller's key buffer alone, but parsed.digest is still overwritten on the way.
TEST(UgLookupKeys, KeysAreTriedInOrderAndTheLastBuiltIsKept) {
  // A list that holds none of the URL's keys: the last key built is the full path again.
  urlgrade::ListWriter writer;
  writer.AddKey("UNRELATED", 1);
  std::vector<UgRecord> records;
  std::string error;
  ASSERT_TRUE(writer.Build(true, &records, &error));
  UgParsedUrl parsed;
  ASSERT_EQ(ugprsurl(&parsed, "http://l1.l2.com/s1/s2"), 1);
  char key[UG_KEY_TEXT_BUFFER] = "untouched";
  EXPECT_EQ(ugtsturl(&parsed, records.data(), static_cast<uint32_t>(records.size()), key), 0);
  EXPECT_STREQ(key, "untouched");
  // The digest is taken over the upper-case key text, as the parser upper-cases host and path. Had
  // the digest of the last shorter key stayed behind, these 16 bytes would be those of L2.COM.
  const urlgrade::Digest full = urlgrade::DigestKey("L1.L2.COM/S1/S2");
  EXPECT_EQ(std::memcmp(parsed.digest, full.data(), 16), 0);
  // With a count of 0 there are no records to search, and the result is the same plain miss.
  EXPECT_EQ(ugtsturl(&parsed, records.data(), 0, key), 0);

  // Each key on its own is found, and a path hit says how many segments matched.
  const char* keys[] = {"L1.L2.COM/S1/S2", "L1.L2.COM/S1", "L1.L2.COM", "L2.COM"};
  // Counts path segments only, so a host hit and a domain hit both give 0; the key text is what
  // tells them apart.
  const uint32_t matched[] = {2, 1, 0, 0};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(keys[i]);
    urlgrade::ListWriter one;
    // Each round gives its key a category of its own, so a hit left over from the round before
    // would show. The 0x01 comes back as marked and the 2 as siteType.
    one.AddKey(keys[i], Categories({i + 1}), 0x01, 2);
    ASSERT_TRUE(one.Build(true, &records, &error));
    // Parsed afresh in each round because the search writes its hit into the same struct, and the
    // parse zeroes what the last round left there.
    ASSERT_EQ(ugprsurl(&parsed, "http://l1.l2.com/s1/s2"), 1);
    ASSERT_EQ(ugtsturl(&parsed, records.data(), 1, key), 1);
    EXPECT_STREQ(key, keys[i]);
    EXPECT_EQ(parsed.categories, Categories({i + 1}));
    EXPECT_EQ(parsed.marked, 1u);
    EXPECT_EQ(parsed.siteType, 2);
    EXPECT_EQ(parsed.matchedSegments, matched[i]);
  }
}

// Gives each test a service whose control list holds a path key, a marked domain key and a numeric
// host key.
class UgCategorizing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service);
    // A date two days before the fixed clock lets the load below return 0; the undated lists in
    // the other tests load with 1013 and still answer lookups.
    const std::string text = "date " + std::to_string(kNow - 2 * kDay) +
                             "\n"
                             "WWW.X.COM/A 3,12\n"
                             "Y.COM 4 marked\n"
                             "10.1.2.3 6\n";
    list = WriteList(dir, "ugcontrol", text);
    ASSERT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, list.c_str()), 0);
  }

  // The clock and the date in the list both come from this one value, so the list's age does not
  // depend on the day the test runs.
  static constexpr int64_t kNow = 1700000000;
  TempDir dir;
  // Members are constructed in the order they are declared, so the clock is already fixed when
  // NewService runs on the next line.
  FixedClock clock{kNow};
  ServicePtr service = NewService();
  std::string list;
};

// Categories come from the matching list line, controls from the shape of the URL: 14 for a query,
// 4 for a '~' segment, 3 for a numeric host. User, password and port take no part in the key.
TEST_F(UgCategorizing, ReturnsCategoriesControlsAndKey) {
  Area area;
  char key[64];
  ASSERT_EQ(UG_CategorizeUrl(service.get(), "http://u:p@WWW.X.COM:81/a/b?q", area.get(), key, sizeof key),
            12);
  EXPECT_EQ(area.area.categories, Categories({3, 12}));
  EXPECT_EQ(area.area.controls, Controls({14}));  // the query
  EXPECT_STREQ(key, "WWW.X.COM/A");
  // 10 answers yes and 11 answers no, so neither answer is zero and the result cannot be used as a
  // plain truth value.
  EXPECT_EQ(UG_TestThisCategory(area.get(), 3), 10);
  EXPECT_EQ(UG_TestThisCategory(area.get(), 4), 11);

  // The list's marked flag is the site list's business; the control list gives categories.
  ASSERT_EQ(UG_CategorizeUrl(service.get(), "http://www.y.com/~joe", area.get(), nullptr, 0), 12);
  EXPECT_EQ(area.area.categories, Categories({4}));
  EXPECT_EQ(area.area.controls, Controls({4}));

  // A null key asks for no key text, so length 0 still gives 12. A real buffer of length 0 gives
  // 13 instead, as the next test shows.
  ASSERT_EQ(UG_CategorizeUrl(service.get(), "http://10.1.2.3/x", area.get(), nullptr, 0), 12);
  EXPECT_EQ(area.area.controls, Controls({3}));

  // A miss clears what the area held before but keeps what the URL itself shows.
  ASSERT_EQ(UG_SetAllCategory(area.get()), 0);
  EXPECT_EQ(UG_CategorizeUrl(service.get(), "http://other.org/?x", area.get(), key, sizeof key), 14);
  // All categories were set just before this lookup, so 0 proves that a miss clears them instead
  // of leaving them as they were.
  EXPECT_EQ(area.area.categories, 0u);
  EXPECT_EQ(area.area.controls, Controls({14}));
  EXPECT_EQ(UG_CategorizeUrl(service.get(), "not a url", area.get(), key, sizeof key), 1010);
}

// Result 13 is a hit whose key did not fit. At length 11 all the letters are there but no closing
// zero, so after a 13 the caller must not read the buffer as a C string.
TEST_F(UgCategorizing, KeyBufferTooShortIsCutAndSaysSo) {
  struct Case {
    int length;
    int result;
    std::string expected;  // bytes written
  };
  // "WWW.X.COM/A" has 11 characters: it needs 12 bytes with its zero.
  const Case cases[] = {{64, 12, std::string("WWW.X.COM/A") + '\0'},
                        {12, 12, std::string("WWW.X.COM/A") + '\0'},
                        {11, 13, "WWW.X.COM/A"},
                        {5, 13, "WWW.X"},
                        {0, 13, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Larger than the longest length in the table and filled with '#', so the byte after the
    // expected text can be read and shows whether it was touched.
    char key[80];
    std::memset(key, '#', sizeof key);
    Area area;
    ASSERT_EQ(UG_CategorizeUrl(service.get(), "http://www.x.com/a/b", area.get(), key, c.length), c.result);
    // Built with an explicit size because a cut key has no closing zero to stop at.
    EXPECT_EQ(std::string(key, c.expected.size()), c.expected);
    EXPECT_EQ(key[c.expected.size()], '#') << "wrote past the buffer";
    // The cut concerns the key text only; the categories are complete even with result 13.
    EXPECT_EQ(area.area.categories, Categories({3, 12}));
  }
}

// A site-list record is found by the same keys as a control-list line and is preferred to it: the
// record for /a answers for /a/b with 20, not with the control list's 3 and 12. Control 9 shows
// that the answer came from the site list.
TEST_F(UgCategorizing, SiteListRecordsWinAndCarryTheirControls) {
  Area area;
  area.area.categories = Categories({20});
  ASSERT_EQ(UG_SetThisControl(area.get(), 12), 0);  // site type 2
  ASSERT_EQ(UG_UpdateSiteList(service.get(), "http://www.x.com/a", area.get()), 0);

  Area result;
  char key[64];
  ASSERT_EQ(UG_CategorizeUrl(service.get(), "http://www.x.com/a/b", result.get(), key, sizeof key), 12);
  EXPECT_EQ(result.area.categories, Categories({20}));
  EXPECT_EQ(result.area.controls, Controls({9, 12}));
  EXPECT_STREQ(key, "WWW.X.COM/A");

  // Updating the same URL replaces its record; a marked update takes the list's categories.
  Area marked;
  // Control 1 marks the area, which holds no categories itself. The update takes them from a
  // lookup made before the old record is replaced, and that lookup finds 20.
  ASSERT_EQ(UG_SetThisControl(marked.get(), 1), 0);
  ASSERT_EQ(UG_SetThisControl(marked.get(), 11), 0);  // site type 3 wins over the others
  ASSERT_EQ(UG_SetThisControl(marked.get(), 10), 0);
  ASSERT_EQ(UG_UpdateSiteList(service.get(), "http://www.x.com/a", marked.get()), 0);
  ASSERT_EQ(UG_CategorizeUrl(service.get(), "http://www.x.com/a/b", result.get(), nullptr, 0), 12);
  EXPECT_EQ(result.area.categories, Categories({20}));  // categorised from the site list itself
  // Control 12 from the first update is gone, which shows that the record was replaced and not
  // merged. Of 10 and 11, both set above, only 11 comes back.
  EXPECT_EQ(result.area.controls, Controls({1, 9, 11}));

  Area other;
  other.area.categories = Categories({2});
  EXPECT_EQ(UG_UpdateSiteList(service.get(), "no scheme", other.get()), 1010);
  // The URL is in no list yet, so this update adds a record. Its area has no site type and no
  // mark, and the lookup below therefore returns control 9 alone.
  ASSERT_EQ(UG_UpdateSiteList(service.get(), "http://new.site.org/p", other.get()), 0);
  ASSERT_EQ(UG_CategorizeUrl(service.get(), "http://new.site.org/p", result.get(), nullptr, 0), 12);
  EXPECT_EQ(result.area.categories, Categories({2}));
  EXPECT_EQ(result.area.controls, Controls({9}));
}

TEST_F(UgCategorizing, NumericHostsUseTheResolvedListWhenThereIsOne) {
  const std::string resolved = WriteList(dir, "ugcntldr", "10.1.2 9\n");
  ASSERT_EQ(UG_LoadDomainResolvedList(service.get(), nullptr, resolved.c_str()), 1013);
  Area area;
  char key[64];
  ASSERT_EQ(UG_CategorizeUrl(service.get(), "http://10.1.2.77/", area.get(), key, sizeof key), 12);
  EXPECT_STREQ(key, "10.1.2");
  EXPECT_EQ(area.area.categories, Categories({9}));
  // The control list knows 10.1.2.3, but numeric hosts now go to the resolved list only.
  EXPECT_EQ(UG_CategorizeUrl(service.get(), "http://10.1.3.3/", area.get(), key, sizeof key), 14);
  // Named hosts are not affected by the resolved list and still answer from the control list.
  ASSERT_EQ(UG_CategorizeUrl(service.get(), "http://www.x.com/a", area.get(), key, sizeof key), 12);
}

// The resolver seam: named hosts answer from a table, with a scripted number of
// "try again" answers first.
int g_tryAgain = 0;
// Counts calls to the resolver, so a test can tell a retried or skipped lookup from a single one
// even when the result code is the same.
int g_calls = 0;
// Follows the getaddrinfo convention: 0 for success, with the addresses appended, or an EAI_ code.
int TableResolver(const std::string& host, std::vector<std::string>* addresses) {
  ++g_calls;
  // Checked before the table, so the scripted answers come first whatever host is asked for.
  if (g_tryAgain > 0) {
    --g_tryAgain;
    return EAI_AGAIN;
  }
  // The names are in upper case because the host reaches the resolver as the parser leaves it.
  if (host == "WWW.NAMED.COM") {
    addresses->push_back("10.9.9.1");
    addresses->push_back("10.0.0.7");
    return 0;
  }
  // Success with no address at all is a different case from an unknown name: the lookup ends as a
  // miss, 14, and not as the resolver failure 1014.
  if (host == "EMPTY.COM") return 0;
  return EAI_NONAME;
}

// Runs the tests with TableResolver in place of the real lookup, so no name goes out to the
// network.
class UgResolvedHosts : public UgCategorizing {
 protected:
  void SetUp() override {
    UgCategorizing::SetUp();
    urlgrade::SetResolverForTest(&TableResolver);
    g_tryAgain = 0;
    g_calls = 0;
  }
  // The resolver is set through a free function and not on the service, so it would outlast this
  // test if it were not taken out here.
  void TearDown() override { urlgrade::SetResolverForTest(nullptr); }
};

TEST_F(UgResolvedHosts, NamedHostsAreLookedUpByAddress) {
  const std::string text = "10.0.0.7/A 15\nWWW.NAMED.COM 16\n";
  const std::string byAddress = WriteList(dir, "byaddress", text);
  ASSERT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, byAddress.c_str()), 1013);
  ASSERT_EQ(UG_SetIPOption(service.get(), 1), 0);
  Area area;
  char key[64];
  ASSERT_EQ(UG_CategorizeUrl(service.get(), "http://www.named.com/a/b", area.get(), key, sizeof key), 12);
  EXPECT_STREQ(key, "10.0.0.7/A");
  EXPECT_EQ(area.area.categories, Categories({15}));
  // One call serves both addresses.
  EXPECT_EQ(g_calls, 1);

  EXPECT_EQ(UG_CategorizeUrl(service.get(), "http://empty.com/", area.get(), key, sizeof key), 14);
  EXPECT_EQ(UG_CategorizeUrl(service.get(), "http://unknown.com/", area.get(), key, sizeof key), 1014);

  // Site-list records are stored per address too.
  Area site;
  site.area.categories = Categories({21});
  ASSERT_EQ(UG_UpdateSiteList(service.get(), "http://www.named.com/", site.get()), 0);
  ASSERT_EQ(UG_CategorizeUrl(service.get(), "http://www.named.com/z", area.get(), key, sizeof key), 12);
  // Both addresses are candidates here and the first is tried first, so the key names 10.9.9.1.
  EXPECT_STREQ(key, "10.9.9.1");
  EXPECT_EQ(area.area.controls, Controls({9}));
  EXPECT_EQ(UG_UpdateSiteList(service.get(), "http://unknown.com/", site.get()), 1014);
}

// The option's value is the number of resolver calls allowed. With 3 allowed and two try-again
// answers, the third call succeeds; with 2 allowed the attempts run out and the result is 1014.
// With 0 no call is made and a named host fails with 1014. An unknown name ends after one call
// even when 5 are allowed.
TEST_F(UgResolvedHosts, OnlyTryAgainIsRetriedWithinTheAttempts) {
  struct Case {
    int attempts;
    int tryAgain;
    int result;
    int calls;
    const char* url;
  };
  const Case cases[] = {
      {3, 2, 12, 3, "http://www.named.com/a"},   {2, 2, 1014, 2, "http://www.named.com/a"},
      {0, 0, 1014, 0, "http://www.named.com/a"}, {5, 0, 1014, 1, "http://unknown.com/"},
      {1, 0, 12, 0, "http://10.1.2.3/"},  // numeric hosts are never resolved
  };
  const std::string byAddress = WriteList(dir, "byaddress", "10.0.0.7/A 15\n10.1.2.3 6\n");
  ASSERT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, byAddress.c_str()), 1013);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.attempts << " attempts, " << c.tryAgain << " try-again answers");
    ASSERT_EQ(UG_SetIPOption(service.get(), c.attempts), 0);
    // Both counters are set again for each row, since a row can end with answers left or calls
    // counted.
    g_tryAgain = c.tryAgain;
    g_calls = 0;
    Area area;
    EXPECT_EQ(UG_CategorizeUrl(service.get(), c.url, area.get(), nullptr, 0), c.result);
    EXPECT_EQ(g_calls, c.calls);
  }
}

}  // namespace
