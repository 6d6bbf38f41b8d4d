#include "engine/proxy/dns/DnsCacheWorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/proxy/dns/DnsCache.h"
#include "tests/common/records/RecordingSink.h"
#include "tests/engine/proxy/dns/DnsTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using std::chrono::milliseconds;

class HousekeepingTest : public ::testing::Test {
 protected:
  std::unique_ptr<CDnsCache> MakeCache(bool refresh) {
    CDnsCache::Hooks hooks;
    hooks.shouldRefreshDns = [refresh] { return refresh; };
    hooks.checkCacheIndex = [this] { ++m_indexChecks; };
    hooks.forceBrowserProxy = [this] { ++m_proxyChecks; };
    return std::make_unique<CDnsCache>(m_folder / "Corvantile.DNS", m_names.MakeResolver(), std::move(hooks),
                                       &m_sink);
  }
  bool Cached(CDnsCache& cache, const std::string& host) {
    CDnsCacheEntry entry;
    return cache.GetEntry(host, &entry);
  }
  // Long enough for several 100 ms ticks: what has not happened by then is not due.
  static void SeveralTicks() { std::this_thread::sleep_for(milliseconds(350)); }

  testsupport::TempHome m_folder;
  FakeClock m_clock;  // the tick starts 30 s before its wrap
  FakeNames m_names;
  RecordingSink m_sink;
  std::atomic<int> m_indexChecks{0};
  std::atomic<int> m_proxyChecks{0};
};

TEST_F(HousekeepingTest, WalkAfterOneMinuteAndChecksEveryFiveMinutesAcrossTheTickWrap) {
  auto cache = MakeCache(false);
  cache->AddEntry("stale.example", "192.0.2.1");
  cache->AddEntry("stale-too.example", "192.0.2.2");
  m_clock.AdvanceMinutes(241);

  m_clock.AdvanceTick(59999);  // the tick has wrapped by now
  SeveralTicks();
  EXPECT_EQ(cache->GetEntryCount(), 2u);

  m_clock.AdvanceTick(1);
  EXPECT_TRUE(WaitFor([&] { return cache->GetEntryCount() == 0; }));  // both, one per tick
  EXPECT_EQ(m_indexChecks.load(), 0);
  EXPECT_EQ(m_proxyChecks.load(), 0);

  m_clock.AdvanceTick(300000 - 60000 - 1);
  SeveralTicks();
  EXPECT_EQ(m_indexChecks.load(), 0);
  m_clock.AdvanceTick(1);
  EXPECT_TRUE(WaitFor([&] { return m_indexChecks.load() == 1 && m_proxyChecks.load() == 1; }));

  m_clock.AdvanceTick(299999);
  SeveralTicks();
  EXPECT_EQ(m_indexChecks.load(), 1);
  EXPECT_EQ(m_proxyChecks.load(), 1);
  m_clock.AdvanceTick(1);
  EXPECT_TRUE(WaitFor([&] { return m_indexChecks.load() == 2 && m_proxyChecks.load() == 2; }));
}

TEST_F(HousekeepingTest, ShutDownBeforeTheFirstMinuteExaminesNothing) {
  auto cache = MakeCache(false);
  cache->AddEntry("stale.example", "192.0.2.1");
  m_clock.AdvanceMinutes(241);
  m_clock.AdvanceTick(30000);
  SeveralTicks();
  EXPECT_EQ(CDnsCacheWorkerThread::RunningCount(), 1);
  cache.reset();
  EXPECT_EQ(CDnsCacheWorkerThread::RunningCount(), 0);
  EXPECT_NE(ReadWholeFile(m_folder / "Corvantile.DNS").find("stale.example"), std::string::npos);
}

TEST_F(HousekeepingTest, AStepStuckInANameLookupIsLetGoAtTheBoundAndNeverTouchesTheCacheAgain) {
  m_names.Set("slow.example", "198.51.100.9");
  m_names.Hold();
  auto cache = MakeCache(true);
  cache->SetBanned("slow.example", "", 1);  // no address yet: refreshed at the first step
  m_clock.AdvanceTick(60000);
  ASSERT_TRUE(m_names.WaitEntered(std::chrono::seconds(10)));

  cache.reset();  // waits out the 10 s bound, then saves and frees the cache
  EXPECT_EQ(CDnsCacheWorkerThread::RunningCount(), 1);
  EXPECT_NE(ReadWholeFile(m_folder / "Corvantile.DNS").find("slow.example"), std::string::npos);

  // The lookup comes back to a cache that is gone (ASan would see any use of it).
  m_names.Release();
  EXPECT_TRUE(WaitFor([] { return CDnsCacheWorkerThread::RunningCount() == 0; }));
}

}  // namespace
