/*
 * Checks how CFilterSiteList merges a host's own options with the default ones, and how it stores
 * both. Tests add, change and delete sites through the list, ask GetSiteOptions for the merged
 * result, and compare the file with bytes rebuilt from the default and the records SendAll
 * reports. A site option may be on, off or "use default", and the last of these is resolved when a
 * host is looked up, not when it is stored. One test changes a site while 32 threads look hosts
 * up, to show that a lookup gets a consistent record.
 */
#include "engine/proxy/filters/FilterSiteList.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/records/RecordHandles.h"
#include "platform/core/StringTable.h"
#include "tests/common/records/RecordingSink.h"
#include "tests/engine/proxy/records/FilterBytes.h"
#include "tests/support/TempFolder.h"

namespace {

// Sets one option and leaves the others as the constructor made them. Add takes ownership of the
// result; Modify takes a reference, so there the caller keeps it.
std::unique_ptr<CFilterSite> Site(const std::string& host, int32_t option, FilterSiteOption which) {
  auto site = std::make_unique<CFilterSite>();
  site->m_host = host;
  site->m_description = "about " + host;
  site->m_options[which] = option;
  return site;
}

// Options follow the two texts in index order, each as a 32-bit value. Reordering or extending
// FilterSiteOption therefore changes the file layout.
void AppendSite(Bytes& bytes, const CFilterSite& site) {
  bytes.Base(site.GetObjectId()).U32(1).Text(site.m_host).Text(site.m_description);
  for (int32_t option : site.m_options) bytes.U32(static_cast<uint32_t>(option));
}

class FilterSiteListTest : public ::testing::Test {
 protected:
  FilterSiteListTest() { tz::RegisterStrings(kDataFileStrings); }
  std::unique_ptr<CFilterSiteList> Open() {
    return std::make_unique<CFilterSiteList>(m_path, &m_sink, m_handles);
  }

  // Copies the records in list order, which also decides which of two equal hosts wins. The
  // reference cast throws if the list sends another record type.
  std::vector<CFilterSite> Sites(const CFilterSiteList& list) {
    std::vector<CFilterSite> sites;
    list.SendAll([&](int32_t code, uint32_t handle, const CTzObject& record) {
      EXPECT_EQ(code, 54);
      EXPECT_EQ(handle, record.GetObjectId());
      sites.push_back(dynamic_cast<const CFilterSite&>(record));
    });
    return sites;
  }

  // The default record comes before the count and is not included in it, so an empty list still
  // writes one full record.
  std::string ExpectedFile(const CFilterSiteList& list) {
    Bytes bytes;
    bytes.U32(1);
    AppendSite(bytes, list.GetDefault());
    const std::vector<CFilterSite> sites = Sites(list);
    bytes.U32(static_cast<uint32_t>(sites.size()));
    for (const CFilterSite& site : sites) AppendSite(bytes, site);
    return bytes.Get();
  }

  testsupport::TempHome m_folder;
  // Needs m_folder to be constructed first, so the declaration order of these two matters.
  std::string m_path = m_folder / "Corvantile.FilterSites";
  RecordingSink m_sink;
  CRecordHandles m_handles;
};

TEST_F(FilterSiteListTest, WithoutAFileNothingIsFilteredAnywhere) {
  auto list = Open();
  EXPECT_TRUE(Sites(*list).empty());
  // Returned as a merged record by value. Its host tells which entry matched, and an empty host
  // means the default alone answered.
  const CFilterSite options = list->GetSiteOptions("www.example.com");
  for (int32_t option : options.m_options) EXPECT_EQ(option, kOptionOff);
  EXPECT_EQ(options.m_host, "");
  // The default has a handle of its own even though SendAll does not report it among the sites.
  EXPECT_NE(list->GetDefault().GetObjectId(), 0u);
  EXPECT_TRUE(m_sink.reports.empty());
}

TEST_F(FilterSiteListTest, EffectiveOptionsComeFromTheFirstExactHostAndTheDefault) {
  auto list = Open();
  CFilterSite fallback;
  // Gives each option a definite value first, so that no lookup below ends in "use default".
  fallback.m_options.fill(kOptionOff);
  fallback.m_options[kOptionPopupWindows] = kOptionOn;
  list->SetDefault(fallback);
  list->Add(Site("News.Example.com", kOptionUseDefault, kOptionPopupWindows));
  list->Add(Site("shop.example.com", kOptionOff, kOptionPopupWindows));
  list->Add(Site("news.example.com", kOptionOff, kOptionPopupWindows));  // shadowed by the first
  list->Add(Site("example.com", kOptionOff, kOptionPopupWindows));

  struct Case {
    const char* host;
    int32_t popups;
    const char* matchedHost;
  };
  const Case cases[] = {
      {"news.example.com", kOptionOn, "News.Example.com"},  // 2 takes the default's 1
      {"NEWS.EXAMPLE.COM", kOptionOn, "News.Example.com"},
      {"shop.example.com", kOptionOff, "shop.example.com"},
      {"www.example.com", kOptionOn, ""},  // a domain entry does not cover hosts below it
      {"example.com", kOptionOff, "example.com"},
      {"", kOptionOn, ""},
  };
  // For "news.example.com" the first entry says "use default" and the result is on. The later
  // entry for the same host says off, so the row would fail if the search went on past the first
  // match.
  for (const Case& c : cases) {
    const CFilterSite options = list->GetSiteOptions(c.host);
    EXPECT_EQ(options.m_options[kOptionPopupWindows], c.popups) << c.host;
    EXPECT_EQ(options.m_host, c.matchedHost) << c.host;
    // Options the entries leave at 2 take the default's 0.
    EXPECT_EQ(options.m_options[kOptionJavaScript], kOptionOff) << c.host;
  }

  // With the default at 0, "use the default" gives 0.
  fallback.m_options[kOptionPopupWindows] = kOptionOff;
  // The stored site is not touched, yet its answer changes, because the default is looked up at
  // each call.
  list->SetDefault(fallback);
  EXPECT_EQ(list->GetSiteOptions("news.example.com").m_options[kOptionPopupWindows], kOptionOff);
}

// The HTML filter asks on every page while managers edit: a site whose host and option move
// together between two pairs gives each lookup one pair or the other, never half of each.
TEST_F(FilterSiteListTest, ASiteChangedWhileThirtyTwoThreadsLookUpGivesTheOldOrTheNewOptions) {
  auto list = Open();
  // Starts in the state that odd rounds restore: host "a.example" with pop-ups on. The fresh
  // default is off, so an on value can come only from this record.
  std::unique_ptr<CFilterSite> stored = list->Add(Site("a.example", kOptionOn, kOptionPopupWindows));
  ASSERT_NE(stored, nullptr);
  std::atomic<bool> editing{true};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&] {
      // Each thread does at least 50 turns even if the edits are already finished, and stops at
      // 5000.
      for (int i = 0; i < 5000 && (editing || i < 50); ++i) {
        // An edit may fall between these two lookups, so each result is judged alone and never
        // against the other.
        const CFilterSite a = list->GetSiteOptions("a.example");
        const CFilterSite b = list->GetSiteOptions("b.example");
        // Either the site matched and pop-ups are on, or the default answered with an empty host
        // and off. A matched host with off, or an empty host with on, mixes two states.
        if ((a.m_host == "a.example") != (a.m_options[kOptionPopupWindows] == kOptionOn)) ++wrong;
        // Pop-ups are off for this host in both states, whether the site or the default answers,
        // so an on value would have leaked from the other pair.
        if (b.m_options[kOptionPopupWindows] != kOptionOff || (!b.m_host.empty() && b.m_host != "b.example"))
          ++wrong;
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    // Host and option change in one Modify: even rounds store "b.example" with off, odd rounds
    // "a.example" with on.
    const bool toB = round % 2 == 0;
    std::unique_ptr<CFilterSite> change =
        Site(toB ? "b.example" : "a.example", toB ? kOptionOff : kOptionOn, kOptionPopupWindows);
    // Site builds a record without the stored handle, and Modify would not find its target without
    // it.
    change->SetObjectId(stored->GetObjectId());
    EXPECT_NE(list->Modify(*change), nullptr);
  }
  // Comes before the joins so that the threads can end before their last turn.
  editing = false;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(FilterSiteListTest, TheFileHoldsTheDefaultThenTheSitesAndReloads) {
  std::string written;
  {
    auto list = Open();
    CFilterSite fallback;
    fallback.m_host = "ignored";
    fallback.m_description = "everyone";
    fallback.m_options.fill(kOptionOn);
    // "Use default" inside the default itself has nothing further to fall back on; the end of this
    // test shows that the value is passed on as it is.
    fallback.m_options[kOptionCookies] = kOptionUseDefault;
    fallback.SetObjectId(999);
    const uint32_t defaultHandle = list->GetDefault().GetObjectId();
    auto stored = list->SetDefault(fallback);
    EXPECT_EQ(stored->GetObjectId(), defaultHandle);  // the default keeps its handle
    EXPECT_EQ(stored->m_description, "everyone");
    list->Add(Site("a.example", kOptionOn, kOptionAdvertisements));
    list->Add(Site("b.example", kOptionOff, kOptionJavaApplets));
    // Read while the list is still open, which shows that the edits were saved at once.
    written = ReadFile(m_path);
    EXPECT_EQ(written, ExpectedFile(*list));
  }
  // Closing the list leaves the same bytes on disk.
  EXPECT_EQ(ReadFile(m_path), written);

  auto list = Open();
  const std::vector<CFilterSite> sites = Sites(*list);
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].m_host, "a.example");
  EXPECT_EQ(sites[0].m_options[kOptionAdvertisements], kOptionOn);
  EXPECT_EQ(sites[1].m_options[kOptionJavaApplets], kOptionOff);
  EXPECT_EQ(list->GetDefault().m_description, "everyone");
  EXPECT_EQ(list->GetDefault().m_options[kOptionCookies], kOptionUseDefault);
  // A default holding 2 leaves 2 in the merge.
  EXPECT_EQ(list->GetSiteOptions("a.example").m_options[kOptionCookies], kOptionUseDefault);
}

TEST_F(FilterSiteListTest, ChangesAndDeletesGoByHandle) {
  auto list = Open();
  auto added = list->Add(Site("a.example", kOptionOn, kOptionJavaScript));
  // The copy brings the handle along, so host and option can both change and the site is still
  // found.
  CFilterSite change = *added;
  change.m_host = "c.example";
  change.m_options[kOptionJavaScript] = kOptionOff;
  auto changed = list->Modify(change);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->GetObjectId(), added->GetObjectId());
  EXPECT_EQ(Sites(*list).front().m_host, "c.example");
  EXPECT_EQ(ReadFile(m_path), ExpectedFile(*list));

  // A handle outside the list: Modify gives null and Delete gives 0, while a successful Delete
  // returns the handle it removed.
  change.SetObjectId(added->GetObjectId() + 50);
  EXPECT_EQ(list->Modify(change), nullptr);
  EXPECT_EQ(list->Delete(added->GetObjectId() + 50), 0u);
  EXPECT_EQ(list->Delete(added->GetObjectId()), added->GetObjectId());
  EXPECT_TRUE(Sites(*list).empty());
  EXPECT_EQ(ReadFile(m_path), ExpectedFile(*list));
}

TEST_F(FilterSiteListTest, ADamagedFileIsSetAsideAndItsBackupLoads) {
  CFilterSite fallback;
  // On for each option, so the answer below cannot be mistaken for the all-off default of a list
  // without a file.
  fallback.m_options.fill(kOptionOn);
  Bytes good;
  good.U32(1);
  AppendSite(good, fallback);
  good.U32(0);
  // Ends after the host of the default record, before its description and options.
  const std::string damaged = Bytes().U32(1).Base(1).U32(1).Text("x").Get();
  WriteFile(m_path, damaged);
  WriteFile(m_path + ".Backup", good.Get());
  auto list = Open();
  // No sites are stored, so this value can come only from the default record in the backup.
  EXPECT_EQ(list->GetSiteOptions("any").m_options[kOptionVbScript], kOptionOn);
  EXPECT_EQ(ReadFile(m_path + ".Bad"), damaged);
  ASSERT_FALSE(m_sink.reports.empty());
  EXPECT_EQ(m_sink.reports.front().kind, kErrorArchive);
}

}  // namespace
