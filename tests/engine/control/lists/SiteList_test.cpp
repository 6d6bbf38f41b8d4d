/*
 * Checks how a site list turns its sites into verdicts and keeps them across edits, saves and
 * damaged files. Sites with URL text or patterns are asked through the match methods, while plain
 * host sites show up as marks that the list sets and clears in a sink. The tests build sites from
 * short specs, add them through the fixture and then compare both the answers and the exact number
 * of sink calls. The fixture shares one handle source, one file path and one error sink among all
 * lists of a test, so a second list on the same path plays a later run of the engine.
 */
#include "engine/control/lists/SiteList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/archive/Archive.h"
#include "tests/engine/control/lists/ListTestSupport.h"

namespace {

// Stands in for the name cache: keeps every call and the marks now set.
class CountingMarks : public CSiteMarksSink {
 public:
  struct Call {
    std::string host;
    SiteMark mark;
    bool set;
  };
  // Logs the call and adjusts the count, so a test can check both where a mark ended up and how
  // many calls it took to get there.
  void SetMark(const std::string& host, SiteMark mark, bool set) override {
    calls.push_back({host, mark, set});
    // A count and not a flag: setting a mark twice gives 2 and clearing one that was not set gives
    // -1, where a flag would hide both.
    if (set) {
      ++marks[{host, mark}];
    } else {
      --marks[{host, mark}];
    }
  }
  // 1 when marked, 0 when not; anything else means the list set or cleared a mark twice.
  int State(const std::string& host, SiteMark mark) const {
    // A cleared mark keeps its entry with the value 0, so a host that was never marked and one
    // that was cleared give the same answer.
    auto it = marks.find({host, mark});
    return it == marks.end() ? 0 : it->second;
  }

  std::vector<Call> calls;
  std::map<std::pair<std::string, SiteMark>, int> marks;
};

// The helpers below fill this by position, so the order of the fields matters: moving one would
// silently change the kind of site that they build.
struct SiteSpec {
  std::string address;
  bool banned = false;
  bool containsText = false;
  bool ignoreCase = false;
  bool approved = false;
  bool exceptionUrl = false;
  bool dontCache = false;
};

// Sets neither a handle nor an owning list. The handle is read from the site that Add returns, and
// a test that wants another list sets m_owningListId itself before adding.
std::unique_ptr<CSite> MakeSite(const SiteSpec& spec) {
  auto site = std::make_unique<CSite>();
  site->m_name = "Site " + spec.address;
  site->m_address = spec.address;
  site->m_banned = spec.banned;
  site->m_containsText = spec.containsText;
  site->m_ignoreCase = spec.ignoreCase;
  site->m_approved = spec.approved;
  site->m_exceptionUrl = spec.exceptionUrl;
  site->m_dontCache = spec.dontCache;
  return site;
}

SiteSpec BannedText(const std::string& address, bool ignoreCase) {
  return {address, true, true, ignoreCase};
}
// Banned without containsText makes it a host site: its verdict is a mark in the sink, and
// MatchBannedUrl does not see it.
SiteSpec BannedHost(const std::string& address) {
  return {address, true};
}
// The last two values are m_approved and m_exceptionUrl. Together they make a pattern for whole
// URLs, while m_approved alone, as in ApprovedHost, makes a mark for a host.
SiteSpec ApprovedPattern(const std::string& address, bool ignoreCase) {
  return {address, false, false, ignoreCase, true, true};
}
SiteSpec ApprovedHost(const std::string& address) {
  return {address, false, false, false, true};
}
SiteSpec DontCache(const std::string& address) {
  return {address, false, false, false, false, false, true};
}

class SiteListTest : public ::testing::Test {
 protected:
  // Each call reads m_path anew but goes on with the same handle source and the same marks. Tests
  // that reopen a file pass a fresh CountingMarks instead, to count the new list's calls from
  // zero.
  std::unique_ptr<CSiteList> Open() {
    return std::make_unique<CSiteList>(m_path, m_handles, &m_marks, &m_world.sink);
  }
  // Returns 0 when the list refuses the site. EXPECT is used because GoogleTest's ASSERT macros
  // cannot stand in a function that returns a value.
  uint32_t Add(CSiteList& list, const SiteSpec& spec) {
    std::unique_ptr<CSite> stored = list.Add(MakeSite(spec));
    EXPECT_TRUE(stored);
    return stored ? stored->GetObjectId() : 0;
  }

  // Has to stay above m_path, whose initialiser asks it for the file's path.
  ListFolder m_world;
  std::string m_path = m_world.File("Corvantile.Sites");
  CRecordHandles m_handles;
  CountingMarks m_marks;
};

TEST_F(SiteListTest, NoFileIsAnEmptyList) {
  auto list = Open();
  EXPECT_EQ(list->GetCount(), 0u);
  EXPECT_FALSE(list->MatchBannedUrl("http://anything/"));
  EXPECT_FALSE(list->MatchApprovedUrl("http://anything/"));
  EXPECT_TRUE(list->MayCacheHost("anything"));
  // A missing file is a normal start and not an error, so nothing may be reported.
  EXPECT_TRUE(m_world.sink.reports.empty());
}

TEST_F(SiteListTest, BannedUrlTable) {
  auto list = Open();
  Add(*list, BannedText("casino", true));
  Add(*list, BannedText("Poker", false));
  Add(*list, BannedText("*/ads/*.gif", false));
  Add(*list, BannedText("*/BANNER/*", true));
  Add(*list, BannedHost("hostonly.example"));                        // a host: not matched in URLs
  Add(*list, ApprovedPattern("http://casino.example/ok/*", false));  // approval does not unban here

  struct Case {
    const char* url;
    bool banned;
  };
  const Case cases[] = {
      {"http://www.casino.example/", true},
      {"http://www.CASINO.example/", true},  // ignore case
      {"http://cards.example/Poker/", true},
      {"http://cards.example/poker/", false},  // with case, and no wildcard in the text
      {"http://cards.example/POKER/", false},
      {"http://x.example/ads/big.gif", true},  // wildcard, not contained literally
      {"http://x.example/ads/big.GIF", false},
      {"http://x.example/ads/big.png", false},
      {"http://x.example/static/banner/top.png", true},
      {"http://hostonly.example/", false},
      {"http://clean.example/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(list->MatchBannedUrl(c.url), c.banned) << c.url;
}

TEST_F(SiteListTest, ApprovedUrlTable) {
  auto list = Open();
  // With no approved pattern in the list nothing is approved, so the later matches come from the
  // sites added below.
  EXPECT_FALSE(list->MatchApprovedUrl("http://school.example/lessons/"));
  Add(*list, ApprovedPattern("http://school.example/*", false));
  Add(*list, ApprovedPattern("*.EDU/*", true));
  Add(*list, ApprovedHost("host.example"));  // a host verdict, not a URL pattern
  Add(*list, BannedText("school", true));    // banning does not unapprove

  struct Case {
    const char* url;
    bool approved;
  };
  const Case cases[] = {
      {"http://school.example/lessons/", true},
      {"http://SCHOOL.example/lessons/", false},  // with case
      {"http://uni.edu/page", true},
      {"http://uni.Edu/page", true},
      {"http://uni.edu", false},  // the whole URL must match
      {"http://host.example/", false},
      {"http://other.example/school.example/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(list->MatchApprovedUrl(c.url), c.approved) << c.url;
}

TEST_F(SiteListTest, HostSitesSetCountedMarks) {
  auto list = Open();
  // The two banned sites differ only in case. Marks go by the lower-case name, so both sites stand
  // behind one mark.
  const uint32_t first = Add(*list, BannedHost("Ads.Example"));
  const uint32_t second = Add(*list, BannedHost("ads.example"));
  Add(*list, ApprovedHost("ads.example"));  // another kind: a mark of its own
  EXPECT_EQ(m_marks.State("ads.example", SiteMark::kBanned), 1);
  EXPECT_EQ(m_marks.State("ads.example", SiteMark::kApproved), 1);
  // Three sites but two calls: one for the banned mark and one for the approved mark. The second
  // banned site finds its mark already set.
  EXPECT_EQ(m_marks.calls.size(), 2u);
  EXPECT_FALSE(list->MatchBannedUrl("http://ads.example/"));  // hosts are the name cache's verdicts

  EXPECT_EQ(list->Delete(first), first);
  EXPECT_EQ(m_marks.State("ads.example", SiteMark::kBanned), 1);  // the other site still bans it
  EXPECT_EQ(list->Delete(second), second);
  EXPECT_EQ(m_marks.State("ads.example", SiteMark::kBanned), 0);
  EXPECT_EQ(m_marks.State("ads.example", SiteMark::kApproved), 1);
  // A handle that is already gone gives 0 and touches no mark.
  EXPECT_EQ(list->Delete(second), 0u);
  // The third call is the clearing when the last banned site went. Neither the first deletion nor
  // the repeated one added a call.
  EXPECT_EQ(m_marks.calls.size(), 3u);
}

TEST_F(SiteListTest, ChangesMoveMarksWithoutClearingOnesThatStay) {
  auto list = Open();
  const uint32_t handle = Add(*list, BannedHost("old.example"));
  ASSERT_EQ(m_marks.State("old.example", SiteMark::kBanned), 1);

  // The copy carries the stored site's handle, by which Change finds the site to replace.
  CSite change = list->GetAll()[0];
  change.m_address = "new.example";
  std::unique_ptr<CSite> changed = list->Change(change);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->GetObjectId(), handle);
  EXPECT_EQ(changed->m_address, "new.example");
  EXPECT_EQ(m_marks.State("old.example", SiteMark::kBanned), 0);
  EXPECT_EQ(m_marks.State("new.example", SiteMark::kBanned), 1);

  // Same host and kind, another description: the mark never goes off in between.
  const size_t callsBefore = m_marks.calls.size();
  change = *changed;
  change.m_description = "still banned";
  ASSERT_TRUE(list->Change(change));
  // Compares the number of calls and not the state: a clear followed by a set would also end at 1,
  // but would leave the host unmarked for a moment.
  EXPECT_EQ(m_marks.calls.size(), callsBefore);

  // A banned host that becomes a banned text: the mark goes, the pattern takes over.
  change.m_containsText = true;
  change.m_address = "new.example/bad";
  ASSERT_TRUE(list->Change(change));
  EXPECT_EQ(m_marks.State("new.example", SiteMark::kBanned), 0);
  EXPECT_TRUE(list->MatchBannedUrl("http://new.example/bad/page"));

  CSite unknown = change;
  unknown.SetObjectId(handle + 100);
  EXPECT_FALSE(list->Change(unknown));
  // The right handle is put back so that the owner id below is the only thing wrong with this
  // change.
  unknown.SetObjectId(handle);
  unknown.m_owningListId = 12345;  // names no list
  EXPECT_FALSE(list->Change(unknown));
  // The refused changes must leave the stored site and its pattern as they were.
  EXPECT_TRUE(list->MatchBannedUrl("http://new.example/bad/page"));
}

TEST_F(SiteListTest, DontCacheHostsOfTheSameNameKeepTheKey) {
  auto list = Open();
  const uint32_t upper = Add(*list, DontCache("Host.A"));
  const uint32_t lower = Add(*list, DontCache("host.a"));
  EXPECT_FALSE(list->MayCacheHost("HOST.a"));
  // Two sites stand behind the key, yet the mark is set once.
  EXPECT_EQ(m_marks.State("host.a", SiteMark::kDontCache), 1);

  EXPECT_EQ(list->Delete(lower), lower);  // the one the map held
  // The key has to pass to the site that remains. If it went with the deleted one, the host could
  // be cached although "Host.A" still forbids it.
  EXPECT_FALSE(list->MayCacheHost("host.a"));
  EXPECT_EQ(m_marks.State("host.a", SiteMark::kDontCache), 1);
  EXPECT_EQ(list->Delete(upper), upper);
  EXPECT_TRUE(list->MayCacheHost("host.a"));
  EXPECT_EQ(m_marks.State("host.a", SiteMark::kDontCache), 0);
}

TEST_F(SiteListTest, EditsAreSavedAndLoadedWithFreshHandlesAndMarks) {
  uint32_t banned = 0;
  {
    // The block ends this list before the file is opened again. The test itself never calls Save,
    // so what the second list finds was written by the list on its own.
    auto list = Open();
    banned = Add(*list, BannedHost("ads.example"));
    Add(*list, BannedText("casino", true));
    Add(*list, DontCache("live.example"));
    Add(*list, ApprovedPattern("http://school.example/*", false));
    const uint32_t gone = Add(*list, BannedHost("gone.example"));
    list->Delete(gone);
  }
  CountingMarks marks;
  CSiteList list(m_path, m_handles, &marks, &m_world.sink);
  const std::vector<CSite> sites = list.GetAll();
  // Five sites were added and one deleted. The remaining four come back in the order in which they
  // were added.
  ASSERT_EQ(sites.size(), 4u);
  EXPECT_EQ(sites[0].m_address, "ads.example");
  EXPECT_EQ(sites[3].m_address, "http://school.example/*");
  for (const CSite& site : sites) {
    EXPECT_GT(site.GetObjectId(), banned + 1);  // new handles, above every earlier one
    EXPECT_EQ(site.m_owningListId, 0u);
  }
  EXPECT_EQ(marks.State("ads.example", SiteMark::kBanned), 1);
  EXPECT_EQ(marks.State("live.example", SiteMark::kDontCache), 1);
  EXPECT_EQ(marks.State("gone.example", SiteMark::kBanned), 0);
  EXPECT_TRUE(list.MatchBannedUrl("http://CASINO/"));
  EXPECT_TRUE(list.MatchApprovedUrl("http://school.example/x"));
  EXPECT_FALSE(list.MayCacheHost("live.example"));
  EXPECT_EQ(list.Delete(banned), 0u);  // the earlier run's handle names nothing
}

TEST_F(SiteListTest, AVersionOneFileReadsAsBannedHosts) {
  tz::Archive file;
  file.WriteUInt32(1);
  file.WriteUInt32(1);
  file.WriteUInt32(1);  // the site's base part
  file.WriteUInt32(3);
  file.WriteUInt32(1);  // the site's version 1: three texts
  file.WriteString("Old");
  file.WriteString("");
  file.WriteString("old.example");
  // Written before Open, because the list reads its file when it is built.
  ListFolder::WriteFile(m_path, file.GetBytes());
  auto list = Open();
  ASSERT_EQ(list->GetCount(), 1u);
  // The file holds no banned flag, so the reader has to supply it. The third text serves as the
  // address, as the mark below shows.
  EXPECT_TRUE(list->GetAll()[0].m_banned);
  EXPECT_EQ(m_marks.State("old.example", SiteMark::kBanned), 1);
}

TEST_F(SiteListTest, CorruptFileIsSetAsideAndTheBackupLoads) {
  std::string good;
  {
    auto list = Open();
    Add(*list, BannedHost("backup.example"));
    // Saved now, so that `good` is a whole file with the first site alone. It becomes the backup
    // further down.
    list->Save();
    good = ListFolder::ReadFile(m_path);
    Add(*list, BannedHost("second.example"));
  }
  ListFolder::WriteFile(m_path + ".Backup", good);
  std::string damaged = ListFolder::ReadFile(m_path);
  // The cut leaves the first site whole, so the reader gets one good site before it fails on the
  // second.
  damaged.resize(damaged.size() - 20);  // inside the second site
  ListFolder::WriteFile(m_path, damaged);

  CountingMarks marks;
  CSiteList list(m_path, m_handles, &marks, &m_world.sink);
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(list.GetAll()[0].m_address, "backup.example");
  EXPECT_EQ(marks.State("backup.example", SiteMark::kBanned), 1);
  EXPECT_EQ(marks.State("second.example", SiteMark::kBanned), 0);
  // The damaged file's first site is this same host and still readable. Had it been marked during
  // the failed read, there would be more than one call.
  EXPECT_EQ(marks.calls.size(), 1u);  // nothing of the bad file was marked
  // The file set aside must hold the same bytes as before, so that nothing in it is lost.
  EXPECT_EQ(ListFolder::ReadFile(m_path + ".Bad"), damaged);
  EXPECT_TRUE(m_world.Reported(kErrorArchive, "Bad archive renamed from \"" + m_path + "\""));
  EXPECT_TRUE(m_world.Reported(kErrorArchive, "Using backup archive for \"" + m_path + "\""));
}

// A file that names a child list (older engines could keep some).
void WriteFileWithChild(const std::string& path, bool childEnabled) {
  CSites top;
  auto child = std::make_unique<CSites>(true);
  child->m_name = "Kids";
  child->m_enabled = childEnabled;
  // The top list takes the child over and `child` is null afterwards, so its name and enabled flag
  // have to be set before this.
  top.AddChild(std::move(child));
  ListFolder::WriteFile(path, top.ToBytes());
}

TEST_F(SiteListTest, AddsGoToTheListTheirOwnerIdNames) {
  WriteFileWithChild(m_path, true);
  auto list = Open();
  const uint32_t top = list->GetTopListHandle();
  EXPECT_NE(top, 0u);

  // The child's handle is the one above the top list's and below the sites'.
  auto toChild = MakeSite(BannedText("gamble", true));
  toChild->m_owningListId = top + 1;
  std::unique_ptr<CSite> inChild = list->Add(std::move(toChild));
  ASSERT_TRUE(inChild);
  EXPECT_EQ(inChild->m_owningListId, top + 1);
  EXPECT_TRUE(list->MatchBannedUrl("http://GAMBLE.example/"));

  // The top list can be named by its handle, but the stored site then carries 0, the same owner id
  // that sites loaded into the top list have.
  auto toTop = MakeSite(BannedText("casino", true));
  toTop->m_owningListId = top;
  std::unique_ptr<CSite> inTop = list->Add(std::move(toTop));
  ASSERT_TRUE(inTop);
  EXPECT_EQ(inTop->m_owningListId, 0u);

  auto nowhere = MakeSite(BannedHost("lost.example"));
  nowhere->m_owningListId = 999999;
  EXPECT_FALSE(list->Add(std::move(nowhere)));
  // One site in the child and one in the top list: the count takes in both, and the refused site
  // is not part of it.
  EXPECT_EQ(list->GetCount(), 2u);
  EXPECT_EQ(m_marks.State("lost.example", SiteMark::kBanned), 0);

  // The handle alone is enough to find a site, also inside a child list.
  EXPECT_EQ(list->Delete(inChild->GetObjectId()), inChild->GetObjectId());
  EXPECT_FALSE(list->MatchBannedUrl("http://GAMBLE.example/"));
}

TEST_F(SiteListTest, ADisabledChildListMatchesNothing) {
  WriteFileWithChild(m_path, false);
  auto list = Open();
  auto site = MakeSite(BannedText("gamble", true));
  site->m_owningListId = list->GetTopListHandle() + 1;
  // A disabled list still takes new sites. Only its matching is off, so the text that would fit
  // the URL below bans nothing.
  ASSERT_TRUE(list->Add(std::move(site)));
  EXPECT_FALSE(list->MatchBannedUrl("http://gamble.example/"));
}

TEST_F(SiteListTest, MatchesRunWhileManagersEdit) {
  auto list = Open();
  std::atomic<bool> stop{false};
  std::atomic<int> matches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // The readers use `list`, `stop` and the counter by reference, so they have to be joined
    // before this test returns.
    readers.emplace_back([&] {
      // Two ends: the flag stops the readers once the edits are done, and the limit keeps them
      // from running forever if it is never set.
      for (int i = 0; i < 200000 && !stop.load(); ++i) {
        if (list->MatchBannedUrl("http://casino.example/")) matches.fetch_add(1);
        list->MayCacheHost("live.example");
        list->MatchApprovedUrl("http://school.example/");
      }
    });
  }
  // Each round removes both sites that it added, so after 200 rounds the list must be empty and
  // the host free to be cached again.
  for (int i = 0; i < 200; ++i) {
    const uint32_t a = Add(*list, BannedText("casino", true));
    const uint32_t b = Add(*list, DontCache("live.example"));
    list->Delete(a);
    list->Delete(b);
  }
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(list->GetCount(), 0u);
  EXPECT_TRUE(list->MayCacheHost("live.example"));
}

}  // namespace
