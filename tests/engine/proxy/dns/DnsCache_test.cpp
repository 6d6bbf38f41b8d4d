#include "engine/proxy/dns/DnsCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/records/RecordHandles.h"
#include "common/records/Site.h"
#include "engine/control/lists/SiteList.h"
#include "engine/proxy/dns/DnsCacheWorkerThread.h"
#include "tests/common/records/RecordingSink.h"
#include "tests/engine/proxy/dns/DnsTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

class DnsCacheTest : public ::testing::Test {
 protected:
  std::unique_ptr<CDnsCache> MakeCache(CDnsCache::Hooks hooks = {}) {
    return std::make_unique<CDnsCache>(m_folder / "Corvantile.DNS", m_names.MakeResolver(), std::move(hooks),
                                       &m_sink);
  }
  // Refresh allowed: the client list has an address client and the link is up.
  CDnsCache::Hooks RefreshingHooks() {
    CDnsCache::Hooks hooks;
    hooks.shouldRefreshDns = [] { return true; };
    hooks.isLinkReady = [] { return true; };
    return hooks;
  }
  // Runs steps over the whole cache, as the housekeeping walk would.
  static void Walk(CDnsCache& cache) {
    int32_t index = 0;
    for (size_t i = cache.GetEntryCount() + 1; i > 0; --i) cache.ExamineEntry(index);
  }

  testsupport::TempHome m_folder;
  FakeClock m_clock;  // frozen: the housekeeping thread never starts its walk on its own
  FakeNames m_names;
  RecordingSink m_sink;
};

TEST_F(DnsCacheTest, HandBuiltFileLoadsAndShutDownWritesTheSameBytes) {
  DnsBytes file;
  file.U32(1).U32(30).U32(60).U16(3);
  file.FirstTag().Entry("www.example.com", "192.0.2.10", 999990000, 999995000, 0);
  file.LaterTag().Entry("mirror.example.com", "192.0.2.10", 999990001, 999995001, 1);
  file.LaterTag().Entry("pending.example.org", "", 999990002, 999995002, 0);
  const std::string path = m_folder / "Corvantile.DNS";
  WriteWholeFile(path, file.Get());

  auto cache = MakeCache();
  EXPECT_EQ(cache->GetRefreshMinutes(), 30);
  EXPECT_EQ(cache->GetExpireMinutes(), 60);
  ASSERT_EQ(cache->GetEntryCount(), 3u);
  EXPECT_EQ(cache->GetNamesAt("192.0.2.10"),
            (std::vector<std::string>{"www.example.com", "mirror.example.com"}));
  CDnsCacheEntry entry;
  ASSERT_TRUE(cache->GetEntry("MIRROR.example.com", &entry));
  EXPECT_EQ(entry.m_keep, 1);
  EXPECT_EQ(entry.m_resolved, 999990001);
  EXPECT_EQ(entry.m_used, 999995001);
  EXPECT_EQ(cache->GetApprovedCount(), 0);

  cache.reset();
  EXPECT_EQ(ReadWholeFile(path), file.Get());
  EXPECT_TRUE(m_sink.reports.empty());
}

TEST_F(DnsCacheTest, MissingFileGivesTheDefaultsAndANewCacheWritesThem) {
  auto cache = MakeCache();
  EXPECT_EQ(cache->GetRefreshMinutes(), 60);
  EXPECT_EQ(cache->GetExpireMinutes(), 240);
  cache->AddEntry("Host.Example", "198.51.100.7");
  cache->AddEntry("203.0.113.5", "");
  cache.reset();

  const int64_t now = FakeClock::kStartTime;
  DnsBytes expected;
  expected.U32(1).U32(60).U32(240).U16(2);
  expected.FirstTag().Entry("host.example", "198.51.100.7", now, now, 0);
  expected.LaterTag().Entry("203.0.113.5", "203.0.113.5", now, now, 0);  // dotted: its own address
  EXPECT_EQ(ReadWholeFile(m_folder / "Corvantile.DNS"), expected.Get());
}

TEST_F(DnsCacheTest, DamagedFileIsSetAsideAndTheBackupLoads) {
  const std::string path = m_folder / "Corvantile.DNS";
  DnsBytes good;
  good.U32(1).U32(30).U32(60).U16(1).FirstTag().Entry("a.example", "192.0.2.1", 1, 2, 0);
  WriteWholeFile(path + ".Backup", good.Get());
  DnsBytes bad;  // claims two entries, holds one; then a tag of another class
  bad.U32(1)
      .U32(5)
      .U32(6)
      .U16(2)
      .FirstTag()
      .Entry("b.example", "192.0.2.2", 1, 2, 0)
      .U16(0xFFFF)
      .U16(1)
      .U16(3)
      .Raw("CXy");
  WriteWholeFile(path, bad.Get());

  auto cache = MakeCache();
  EXPECT_EQ(cache->GetRefreshMinutes(), 30);
  EXPECT_EQ(cache->GetEntryCount(), 1u);
  CDnsCacheEntry entry;
  EXPECT_TRUE(cache->GetEntry("a.example", &entry));
  EXPECT_FALSE(cache->GetEntry("b.example", &entry));  // nothing of the bad file stays
  EXPECT_EQ(ReadWholeFile(path + ".Bad"), bad.Get());
  ASSERT_FALSE(m_sink.reports.empty());
  EXPECT_EQ(m_sink.reports.front().kind, kErrorArchive);
}

TEST_F(DnsCacheTest, UnusedEntriesExpireAfterTheExpireMinutesUnlessFlagged) {
  auto cache = MakeCache();
  cache->AddEntry("plain.example", "192.0.2.1");
  cache->AddEntry("banned.example", "192.0.2.2");
  cache->SetBanned("banned.example", "", 1);
  cache->SetDontCache("nocache.example", "", 1);
  cache->SetApproved("approved.example", "", 1);
  // Refreshes are off (no hooks), so only expiry can remove entries.
  m_clock.AdvanceMinutes(240);
  Walk(*cache);
  EXPECT_EQ(cache->GetEntryCount(), 4u);
  m_clock.AdvanceMinutes(1);
  Walk(*cache);
  CDnsCacheEntry entry;
  EXPECT_FALSE(cache->GetEntry("plain.example", &entry));
  EXPECT_EQ(cache->GetEntryCount(), 3u);

  // A lookup moves the used time on, and so keeps the entry.
  cache->AddEntry("used.example", "192.0.2.3");
  m_clock.AdvanceMinutes(200);
  std::string address;
  EXPECT_TRUE(cache->Lookup("USED.example", address));
  EXPECT_EQ(address, "192.0.2.3");
  m_clock.AdvanceMinutes(100);
  Walk(*cache);
  EXPECT_TRUE(cache->GetEntry("used.example", &entry));
}

TEST_F(DnsCacheTest, KeepFlagFromTheFileHoldsAnEntry) {
  DnsBytes file;
  file.U32(1).U32(60).U32(240).U16(2);
  file.FirstTag().Entry("kept.example", "192.0.2.1", FakeClock::kStartTime, FakeClock::kStartTime, 7);
  file.LaterTag().Entry("gone.example", "192.0.2.2", FakeClock::kStartTime, FakeClock::kStartTime, 0);
  WriteWholeFile(m_folder / "Corvantile.DNS", file.Get());
  auto cache = MakeCache(RefreshingHooks());  // the refresh fails: nothing resolves
  m_clock.AdvanceMinutes(241);
  Walk(*cache);
  CDnsCacheEntry entry;
  ASSERT_TRUE(cache->GetEntry("kept.example", &entry));
  EXPECT_EQ(entry.m_address, "192.0.2.1");  // a failed refresh keeps a flagged entry's address
  EXPECT_FALSE(cache->GetEntry("gone.example", &entry));
}

TEST_F(DnsCacheTest, RefreshMovesAChangedAddressAndTouchesAnUnchangedOne) {
  auto cache = MakeCache(RefreshingHooks());
  cache->AddEntry("moving.example", "192.0.2.1");
  cache->AddEntry("steady.example", "192.0.2.9");
  cache->AddEntry("vanishing.example", "192.0.2.5");
  m_names.Set("moving.example", "198.51.100.1");
  m_names.Set("steady.example", "192.0.2.9");
  const int64_t before = m_clock.Now();

  m_clock.AdvanceMinutes(60);  // not yet due: refresh is "more than" 60 minutes
  Walk(*cache);
  EXPECT_EQ(m_names.Lookups(), 0);

  m_clock.AdvanceMinutes(1);
  Walk(*cache);
  EXPECT_TRUE(cache->GetNamesAt("192.0.2.1").empty());
  EXPECT_EQ(cache->GetNamesAt("198.51.100.1"), std::vector<std::string>{"moving.example"});
  CDnsCacheEntry entry;
  ASSERT_TRUE(cache->GetEntry("steady.example", &entry));
  EXPECT_EQ(entry.m_address, "192.0.2.9");
  EXPECT_EQ(entry.m_resolved, before + 61 * 60);
  EXPECT_EQ(entry.m_used, before);                             // a refresh is no use
  EXPECT_FALSE(cache->GetEntry("vanishing.example", &entry));  // unresolvable and unflagged
  EXPECT_TRUE(cache->GetNamesAt("192.0.2.5").empty());
  EXPECT_EQ(cache->GetEntryCount(), 2u);
}

TEST_F(DnsCacheTest, NoRefreshWhileItIsNotWanted) {
  struct Case {
    const char* what;
    bool shouldRefresh;
    bool linkReady;
    bool upstreamProxy;
  } cases[] = {
      {"upstream proxy", true, true, true},
      {"no address client or refresh off", false, true, false},
      {"link down for dialing", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeNames names;
    names.Set("host.example", "198.51.100.1");
    names.SetUpstreamProxy(c.upstreamProxy);
    CDnsCache::Hooks hooks;
    hooks.shouldRefreshDns = [&] { return c.shouldRefresh; };
    hooks.isLinkReady = [&] { return c.linkReady; };
    CDnsCache cache(m_folder / (std::string(c.what) + ".DNS"), names.MakeResolver(), hooks, &m_sink);
    cache.AddEntry("host.example", "192.0.2.1");
    cache.SetBanned("pending.example", "", 1);  // no address: due at once
    m_clock.AdvanceMinutes(100);
    Walk(cache);
    EXPECT_EQ(names.Lookups(), 0);
    EXPECT_EQ(cache.GetNamesAt("192.0.2.1"), std::vector<std::string>{"host.example"});
  }
}

TEST_F(DnsCacheTest, UpstreamProxyLeavesNamesUnresolved) {
  m_names.Set("host.example", "198.51.100.1");
  m_names.SetUpstreamProxy(true);
  auto resolver = m_names.MakeResolver();
  EXPECT_EQ(resolver->ResolveToDotted("host.example", false), "host.example");
  EXPECT_EQ(resolver->ResolveToDotted("host.example", true), "198.51.100.1");
  EXPECT_EQ(m_names.Lookups(), 1);
}

// The upstream proxy's own name is resolved although the servers' names go to it as they
// are; its address is kept, so it is looked up once.
TEST_F(DnsCacheTest, TheUpstreamProxysOwnNameIsResolvedAndKept) {
  m_names.Set("proxy.example", "198.51.100.7");
  m_names.SetUpstreamProxy(true);
  auto cache = MakeCache();
  EXPECT_FALSE(cache->NeedsLookup("proxy.example"));
  EXPECT_TRUE(cache->NeedsOwnLookup("proxy.example"));
  EXPECT_FALSE(cache->NeedsOwnLookup("198.51.100.8"));
  EXPECT_EQ(cache->ResolveOwnAddress("198.51.100.8"), "198.51.100.8");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(cache->ResolveOwnAddress("proxy.example"), "198.51.100.7");
    EXPECT_FALSE(cache->NeedsOwnLookup("proxy.example"));
  }
  EXPECT_EQ(m_names.Lookups(), 1);
  EXPECT_EQ(cache->ResolveOwnAddress("nothing.example"), "");
  EXPECT_TRUE(cache->NeedsOwnLookup("nothing.example"));
}

TEST_F(DnsCacheTest, LookupOfAnUncachedHostResolvesWithoutAdding) {
  auto cache = MakeCache();
  m_names.Set("new.example", "198.51.100.4");
  std::string address;
  int32_t blocked = -1;
  EXPECT_FALSE(cache->Lookup("new.example", address, &blocked));
  EXPECT_EQ(address, "198.51.100.4");
  EXPECT_EQ(blocked, 0);
  EXPECT_EQ(cache->GetEntryCount(), 0u);

  // Without a verdict asked for, nothing is resolved.
  address.clear();
  EXPECT_FALSE(cache->Lookup("new.example", address));
  EXPECT_EQ(address, "");
  EXPECT_EQ(m_names.Lookups(), 1);

  cache->AddResolvedHost("new.example", "198.51.100.4");
  EXPECT_TRUE(cache->Lookup("new.example", address, &blocked));
  EXPECT_EQ(m_names.Lookups(), 1);
}

// --- the site lists' marks ---

class DnsMarksTest : public DnsCacheTest {
 protected:
  void SetUp() override {
    m_cache = MakeCache();
    m_names.Set("good.example", "192.0.2.1");
    m_names.Set("good-alias.example", "192.0.2.1");
    m_names.Set("other.example", "192.0.2.2");
    m_names.Set("shared.example", "192.0.2.3");
    m_names.Set("nocache.example", "192.0.2.4");
    m_names.Set("same-as-nocache.example", "192.0.2.4");
    m_sites = std::make_unique<CSiteList>(m_folder / "Corvantile.Sites", m_handles, m_cache.get(), &m_sink);
  }
  void TearDown() override {
    m_sites.reset();
    m_cache.reset();
  }
  uint32_t AddSite(const std::string& host, bool banned, bool approved, bool dontCache) {
    auto site = std::make_unique<CSite>();
    site->m_address = host;
    site->m_banned = banned;
    site->m_approved = approved;
    site->m_dontCache = dontCache;
    auto stored = m_sites->Add(std::move(site));
    return stored ? stored->GetObjectId() : 0;
  }
  // The proxy's verdict for a host: its address resolved (cached or not) and blocked.
  int32_t Blocked(const std::string& host) {
    std::string address;
    int32_t blocked = -1;
    m_cache->Lookup(host, address, &blocked);
    return blocked;
  }

  CRecordHandles m_handles;
  std::unique_ptr<CDnsCache> m_cache;
  std::unique_ptr<CSiteList> m_sites;
};

TEST_F(DnsMarksTest, ApprovedHostsAloneMayPassAndBannedBeatsApproved) {
  EXPECT_EQ(Blocked("other.example"), 0);  // no lists: everyone passes

  const uint32_t approved = AddSite("Good.Example", false, true, false);
  ASSERT_NE(approved, 0u);
  EXPECT_EQ(m_cache->GetApprovedCount(), 1);
  EXPECT_EQ(Blocked("good.example"), 0);  // the approved host itself, though it has no address yet
  EXPECT_EQ(Blocked("other.example"), 1);
  EXPECT_EQ(Blocked("unresolvable.example"), 1);

  m_cache->AddResolvedHost("good.example", "192.0.2.1");
  EXPECT_EQ(Blocked("good-alias.example"), 0);  // shares the approved host's address

  // A banned host of the approved host's address blocks that address for every other name.
  const uint32_t banned = AddSite("shared.example", true, false, false);
  m_cache->AddResolvedHost("shared.example", "192.0.2.1");
  EXPECT_EQ(Blocked("shared.example"), 1);
  EXPECT_EQ(Blocked("good-alias.example"), 1);
  EXPECT_EQ(Blocked("good.example"), 0);  // the approved entry's own flag

  // Withdrawing the last approved host unblocks every address but the banned host's.
  ASSERT_EQ(m_sites->Delete(approved), approved);
  EXPECT_EQ(m_cache->GetApprovedCount(), 0);
  EXPECT_EQ(Blocked("other.example"), 0);
  EXPECT_EQ(Blocked("unresolvable.example"), 0);
  EXPECT_EQ(Blocked("shared.example"), 1);
  ASSERT_EQ(m_sites->Delete(banned), banned);
  EXPECT_EQ(Blocked("shared.example"), 0);
  EXPECT_EQ(Blocked("good-alias.example"), 0);
}

TEST_F(DnsMarksTest, DontCacheVerdictByHostAndByAddress) {
  AddSite("nocache.example", false, false, true);
  EXPECT_NE(m_cache->IsDontCache("NoCache.example"), 0);
  EXPECT_EQ(m_cache->IsDontCache("other.example"), 0);
  CDnsCacheEntry entry;
  EXPECT_TRUE(m_cache->GetEntry("other.example", &entry));  // resolved and added
  EXPECT_EQ(m_cache->IsDontCache("unresolvable.example"), 0);
  EXPECT_FALSE(m_cache->GetEntry("unresolvable.example", &entry));

  // Once the marked host has its address, another name of that address shares the verdict.
  m_cache->AddResolvedHost("nocache.example", "192.0.2.4");
  EXPECT_NE(m_cache->IsDontCache("same-as-nocache.example"), 0);
  m_sites.reset();  // the list's sites are withdrawn only by edits; start over without it
  m_cache->SetMark("nocache.example", SiteMark::kDontCache, false);
  EXPECT_EQ(m_cache->IsDontCache("nocache.example"), 0);
  EXPECT_EQ(m_cache->IsDontCache("same-as-nocache.example"), 0);
}

// A site list marks a host before anything resolved it: its entry has no address, stays when
// the mark goes and is written to the file. Such a host is looked up as one the cache lacks
// (not while it is banned, which needs no address), the address found stands for it, and
// once the host is kept with that address it is not looked up again.
TEST_F(DnsMarksTest, AHostMarkedBeforeItWasResolvedIsLookedUpOnceItsMarkLetsItThrough) {
  const struct {
    const char* name;
    SiteMark mark;
    bool lookedUpWhileMarked;
    int32_t blockedWhileMarked;
  } cases[] = {
      {"banned", SiteMark::kBanned, false, 1},
      {"approved", SiteMark::kApproved, true, 0},
      {"dontcache", SiteMark::kDontCache, true, 0},
  };
  m_sites.reset();  // the marks are set here as the list sets them; the cache is made anew below
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host = std::string(c.name) + ".lan";
    m_names.Set(host, "192.0.2.9");
    m_cache->SetMark(host, c.mark, true);
    EXPECT_EQ(m_cache->NeedsLookup(host, false), c.lookedUpWhileMarked);
    std::string address = "192.0.2.9";  // what the request's own lookup found
    int32_t blocked = -1;
    EXPECT_TRUE(m_cache->Lookup(host, address, &blocked, false));
    EXPECT_EQ(address, "192.0.2.9");
    EXPECT_EQ(blocked, c.blockedWhileMarked);

    m_cache->SetMark(host, c.mark, false);
    for (const char* run : {"the same run", "the next run"}) {
      SCOPED_TRACE(run);
      EXPECT_TRUE(m_cache->NeedsLookup(host, false));
      EXPECT_FALSE(m_cache->NeedsLookup(host, true)) << "looked up although an upstream proxy finds it";
      address = "192.0.2.9";
      blocked = -1;
      EXPECT_TRUE(m_cache->Lookup(host, address, &blocked, false));
      EXPECT_EQ(address, "192.0.2.9");
      EXPECT_EQ(blocked, 0);
      // Asked without a lookup of the request's own, the cache resolves it itself.
      const int lookups = m_names.Lookups();
      address.clear();
      EXPECT_TRUE(m_cache->Lookup(host, address, &blocked));
      EXPECT_EQ(address, "192.0.2.9");
      EXPECT_EQ(m_names.Lookups(), lookups + 1);
      m_cache.reset();  // written at shut-down, with the entry still without an address
      m_cache = MakeCache();
    }
    m_cache->AddResolvedHost(host, "192.0.2.9");
    EXPECT_FALSE(m_cache->NeedsLookup(host, false));
    address.clear();
    EXPECT_TRUE(m_cache->Lookup(host, address, &blocked, false));
    EXPECT_EQ(address, "192.0.2.9");
  }
}

TEST_F(DnsMarksTest, WithdrawingAnUncachedApprovalAddsWithoutCounting) {
  m_cache->SetApproved("never.example", "", 0);
  CDnsCacheEntry entry;
  EXPECT_TRUE(m_cache->GetEntry("never.example", &entry));
  EXPECT_EQ(m_cache->GetApprovedCount(), 0);
  EXPECT_EQ(Blocked("other.example"), 0);
  m_cache->SetApproved("never.example", "", 1);
  m_cache->SetApproved("never.example", "", 1);  // no double count
  EXPECT_EQ(m_cache->GetApprovedCount(), 1);
  m_cache->SetApproved("never.example", "", 0);
  EXPECT_EQ(m_cache->GetApprovedCount(), 0);
}

}  // namespace
