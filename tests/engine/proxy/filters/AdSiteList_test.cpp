/*
 * Drives a CAdSiteList through real files in a temporary folder and checks both its answers and
 * its bytes on disk. Each test opens a list on the fixture's path, edits it or asks it about a
 * host and URL, and reads its records back through SendAll. The expected file is rebuilt from
 * those records with the Bytes helper, so memory and disk are compared without handles being
 * written into the tests. The wall clock is fixed while a test runs, because the list takes its
 * time from the clock when no file supplies one.
 */
#include "engine/proxy/filters/AdSiteList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/records/RecordHandles.h"
#include "platform/core/Clock.h"
#include "platform/core/StringTable.h"
#include "tests/common/records/RecordingSink.h"
#include "tests/engine/proxy/records/FilterBytes.h"
#include "tests/support/TempFolder.h"

namespace {

// Differs from the file time (1000000000) and the stored time (777) used below, so a list time
// shows which source it came from.
constexpr int64_t kNow = 1700000000;

// Returns ownership because Add takes a unique_ptr. The description and object id stay as the
// constructor leaves them; a test takes the handle from the record that Add returns or SendAll
// reports.
std::unique_ptr<CAdSite> Ad(const std::string& host, std::vector<std::string> substrings,
                            bool skipGlobals = false, bool subHttp = false) {
  auto site = std::make_unique<CAdSite>();
  site->m_host = host;
  site->m_urlSubstrings = std::move(substrings);
  site->m_skipGlobals = skipGlobals;
  site->m_subHttp = subHttp;
  return site;
}

// Field order is the file layout: base with the handle, the number 1, host, description, the two
// flags as 32-bit values, then the string count and the strings. A field added to the stored
// record has to be added here in the same place, or each whole-file comparison fails.
void AppendAd(Bytes& bytes, const CAdSite& site) {
  bytes.Base(site.GetObjectId()).U32(1).Text(site.m_host).Text(site.m_description);
  bytes.U32(site.m_skipGlobals).U32(site.m_subHttp).U32(static_cast<uint32_t>(site.m_urlSubstrings.size()));
  for (const std::string& text : site.m_urlSubstrings) bytes.Text(text);
}

class AdSiteListTest : public ::testing::Test {
 protected:
  // The clock has to be replaced before Open runs, since a list opened without a file takes its
  // start time then.
  AdSiteListTest() {
    tz::RegisterStrings(kDataFileStrings);
    tz::SetWallTimeSource([] { return kNow; });
  }
  // The clock source is set through a free function and would outlive the fixture, so an empty
  // function takes it out again for the next test.
  ~AdSiteListTest() override { tz::SetWallTimeSource({}); }

  std::unique_ptr<CAdSiteList> Open() { return std::make_unique<CAdSiteList>(m_path, &m_sink, m_handles); }

  // Copies the records in list order, so the result stays usable after later edits. Code and
  // handle are checked on each call, and the reference cast throws if a record of another type is
  // sent.
  std::vector<CAdSite> Sites(const CAdSiteList& list) {
    std::vector<CAdSite> sites;
    list.SendAll([&](int32_t code, uint32_t handle, const CTzObject& record) {
      EXPECT_EQ(code, 59);
      EXPECT_EQ(handle, record.GetObjectId());
      sites.push_back(dynamic_cast<const CAdSite&>(record));
    });
    return sites;
  }

  // Version 2 puts the default record before the count and the list time after it. The default has
  // no place in the count: a list with one site writes count 1 but two records.
  std::string ExpectedFile(const CAdSiteList& list) {
    Bytes bytes;
    bytes.U32(2);
    AppendAd(bytes, list.GetDefault());
    const std::vector<CAdSite> sites = Sites(list);
    bytes.U32(static_cast<uint32_t>(sites.size())).U32(static_cast<uint32_t>(list.GetListTime()));
    for (const CAdSite& site : sites) AppendAd(bytes, site);
    return bytes.Get();
  }

  testsupport::TempHome m_folder;
  // Built from m_folder, so it must stay declared after it; members are initialised in declaration
  // order.
  std::string m_path = m_folder / "Corvantile.AdSites";
  RecordingSink m_sink;
  CRecordHandles m_handles;
};

TEST_F(AdSiteListTest, WithoutAFileNothingIsAnAdAndTheTimeIsTheStart) {
  auto list = Open();
  EXPECT_TRUE(Sites(*list).empty());
  EXPECT_EQ(list->GetListTime(), kNow);
  EXPECT_FALSE(list->IsAd("://ads.example.com", "/banner.gif"));
  EXPECT_TRUE(m_sink.reports.empty());
}

// Sites are tried by host first, then the URL strings decide. For "://mysuffix.example" the text
// ends in "suffix.example", so that site is chosen and its "/s/" hits "/s/1.gif".
TEST_F(AdSiteListTest, TheAdTestTable) {
  auto list = Open();
  CAdSite globals;
  globals.m_urlSubstrings = {"/adserver/", "banner", "adclick."};
  list->SetDefault(globals);
  list->Add(Ad("://exact.example", {"/x/"}));
  list->Add(Ad(".below.example", {"/b/"}));
  list->Add(Ad("suffix.example", {"/s/"}));
  list->Add(Ad("strict.example", {"/own/"}, /*skipGlobals=*/true));
  // No strings of its own, and the global strings occur in none of its rows, so a true answer here
  // can come from the embedded address alone.
  list->Add(Ad("redirect.example", {}, false, /*subHttp=*/true));

  struct Case {
    const char* host;
    const char* url;
    bool ad;
  };
  const Case cases[] = {
      // "://" in front: exactly that host.
      {"://exact.example", "/x/1.gif", true},
      {"://www.exact.example", "/x/1.gif", false},
      // A leading dot: every host below the domain, not the domain itself.
      {"://www.below.example", "/b/1.gif", true},
      {"://below.example", "/b/1.gif", false},
      // A bare suffix: every host ending in it, even in the middle of a name.
      {"://suffix.example", "/s/1.gif", true},
      {"://mysuffix.example", "/s/1.gif", true},
      {"://SUFFIX.EXAMPLE", "/S/1.GIF", true},
      // The site's own strings do not match: the global strings decide...
      {"://www.below.example", "/img/banner.gif", true},
      {"://www.below.example", "/img/logo.gif", false},
      // ...unless the site skips them.
      {"://strict.example", "/img/banner.gif", false},
      {"://strict.example", "/own/1.gif", true},
      // Sub-http: another address inside the URL, after its first character.
      {"://redirect.example", "/go?to=http://elsewhere/", true},
      {"://redirect.example", "http://redirect.example/page", false},
      {"://redirect.example", "http://redirect.example/?u=HTTP://x", true},
      // No site: the global strings alone, also tested against the host text.
      {"://www.other.example", "/adserver/1", true},
      {"://adclick.other.example", "/plain.gif", true},
      {"://www.other.example", "/plain.gif", false},
      {"://www.other.example", "", false},
  };
  // The host and URL are printed with a failure, since the loop gives all rows the same source
  // line.
  for (const Case& c : cases) EXPECT_EQ(list->IsAd(c.host, c.url), c.ad) << c.host << " " << c.url;
}

// The empty host sits between two others on purpose: it catches what the first site misses and
// hides the third, longer host, which a longest-match search would have preferred.
TEST_F(AdSiteListTest, FindSiteTakesTheFirstSuffixAndAnEmptyHostMatchesAll) {
  auto list = Open();
  list->Add(Ad("a.example", {"1"}));
  list->Add(Ad("", {"2"}));
  list->Add(Ad("b.a.example", {"3"}));
  struct Case {
    const char* host;
    const char* found;
  };
  const Case cases[] = {
      {"://b.a.example", "a.example"},  // first in list order wins
      {"://x.example", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto site = list->FindSite(c.host);
    ASSERT_NE(site, nullptr) << c.host;
    EXPECT_EQ(site->m_host, c.found) << c.host;
  }
  // With the catch-all gone, "://x.example" ends in neither "a.example" nor "b.a.example", so the
  // search gives null.
  list->Delete(Sites(*list)[1].GetObjectId());
  EXPECT_EQ(list->FindSite("://x.example"), nullptr);
  // A site host longer than the text never matches.
  EXPECT_EQ(list->FindSite("example"), nullptr);
}

TEST_F(AdSiteListTest, EditsGoByHandleAndTheFileFollowsTheLayout) {
  auto list = Open();
  auto added = list->Add(Ad(".ads.example", {"/"}));
  EXPECT_EQ(ReadFile(m_path), ExpectedFile(*list));

  // A copy of the returned record carries its handle, which is how Modify finds the stored site.
  CAdSite change = *added;
  change.m_urlSubstrings = {"/a/", "/b/"};
  change.m_description = "two";
  auto changed = list->Modify(change);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->m_urlSubstrings, (std::vector<std::string>{"/a/", "/b/"}));
  EXPECT_EQ(ReadFile(m_path), ExpectedFile(*list));

  // A handle that no record in this list has: Modify answers null and Delete answers 0.
  change.SetObjectId(added->GetObjectId() + 7);
  EXPECT_EQ(list->Modify(change), nullptr);
  EXPECT_EQ(list->Delete(change.GetObjectId()), 0u);

  CAdSite globals;
  globals.m_urlSubstrings = {"doubleclick"};
  // A caller's id on the default is ignored; the stored default keeps the handle it had before the
  // call.
  globals.SetObjectId(12345);
  const uint32_t defaultHandle = list->GetDefault().GetObjectId();
  auto storedDefault = list->SetDefault(globals);
  EXPECT_EQ(storedDefault->GetObjectId(), defaultHandle);
  EXPECT_EQ(storedDefault->m_urlSubstrings, globals.m_urlSubstrings);

  list->SetListTime(1234567);
  EXPECT_EQ(list->GetListTime(), 1234567);
  EXPECT_EQ(ReadFile(m_path), ExpectedFile(*list));
  EXPECT_EQ(ReadFile(m_path).substr(0, 4), Bytes().U32(2).Get());

  EXPECT_EQ(list->Delete(added->GetObjectId()), added->GetObjectId());
  EXPECT_TRUE(Sites(*list).empty());
  EXPECT_EQ(ReadFile(m_path), ExpectedFile(*list));
}

// Version 1 has no time field, so the list time comes from the file's modification time and has to
// be saved before a rewrite changes that.
TEST_F(AdSiteListTest, AVersion1FileTakesItsFileTimeAndIsWrittenBackAsVersion2) {
  CAdSite globals;
  globals.m_urlSubstrings = {"banner"};
  CAdSite site = *Ad("ads.example", {"/"}, false, true);
  Bytes v1;
  v1.U32(1);
  AppendAd(v1, globals);
  v1.U32(1);  // count, then no time
  AppendAd(v1, site);
  WriteFile(m_path, v1.Get());
  const int64_t fileTime = 1000000000;
  struct utimbuf times {};
  times.actime = fileTime;
  times.modtime = fileTime;
  ASSERT_EQ(::utime(m_path.c_str(), &times), 0);

  // Filled while the list is open, because its records and handles are gone once the block ends
  // and the file is read.
  std::string expected;
  {
    auto list = Open();
    EXPECT_EQ(list->GetListTime(), fileTime);
    ASSERT_EQ(Sites(*list).size(), 1u);
    EXPECT_TRUE(Sites(*list)[0].m_subHttp);
    EXPECT_TRUE(list->IsAd("://www.ads.example", "/x"));
    EXPECT_TRUE(list->IsAd("://other.example", "/banner.gif"));
    expected = ExpectedFile(*list);
  }
  const std::string written = ReadFile(m_path);
  EXPECT_EQ(written, expected);
  EXPECT_EQ(written.substr(0, 4), Bytes().U32(2).Get());

  // The version-2 file keeps the time across the next start.
  auto list = Open();
  EXPECT_EQ(list->GetListTime(), fileTime);
}

TEST_F(AdSiteListTest, ADamagedFileIsRenamedBadAndTheBackupLoads) {
  Bytes good;
  good.U32(2);
  AppendAd(good, CAdSite());
  good.U32(1).U32(777);
  AppendAd(good, *Ad("ads.example", {"/"}));
  // Three bytes remove the last string (one length byte and "/") and one byte of the string count
  // before it, so reading ends inside the last record.
  const std::string damaged = good.Get().substr(0, good.Get().size() - 3);
  WriteFile(m_path, damaged);
  WriteFile(m_path + ".Backup", good.Get());

  auto list = Open();
  ASSERT_EQ(Sites(*list).size(), 1u);
  EXPECT_EQ(Sites(*list)[0].m_host, "ads.example");
  EXPECT_EQ(list->GetListTime(), 777);
  // The damaged bytes are kept unchanged under the new name, and the main path holds the backup's
  // content again.
  EXPECT_EQ(ReadFile(m_path + ".Bad"), damaged);
  EXPECT_EQ(ReadFile(m_path), good.Get());
  std::vector<int32_t> kinds;
  for (const auto& report : m_sink.reports) kinds.push_back(report.kind);
  // One damaged file gives three archive reports; the first carries the end-of-file code.
  EXPECT_EQ(kinds, (std::vector<int32_t>{kErrorArchive, kErrorArchive, kErrorArchive}));
  EXPECT_EQ(m_sink.reports.front().code, kArchiveErrorEndOfFile);
}

}  // namespace
