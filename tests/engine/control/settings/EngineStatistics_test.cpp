/*
 * These tests drive the traffic counters through their Count calls and read them back through
 * GetCounter, GetFiltered, the idle queries and the record that FillPerformance fills. Time comes
 * from a tick the fixture owns, so intervals pass by adding to m_now rather than by sleeping. The
 * counters form groups that restart together when one of them would pass the signed 32-bit limit,
 * and the same limit caps what goes into the record. Free disk space is normally replaced by a
 * lambda, and one test asks the real file system.
 */
#include "engine/control/settings/EngineStatistics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "engine/control/settings/EngineSettings.h"
#include "platform/core/Clock.h"
#include "tests/support/TempFolder.h"

namespace {

// The largest value a signed 32-bit field can hold. A counter may reach it exactly; one more byte
// restarts the group.
constexpr uint64_t kMax32 = 0x7FFFFFFF;
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

using C = CEngineStatistics;

class EngineStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda holds a pointer to this fixture, so TearDown has to replace it before the fixture
    // is destroyed.
    tz::SetTickSource([this] { return m_now; });
  }
  void TearDown() override { tz::SetTickSource({}); }

  testsupport::TempHome m_folder;
  uint32_t m_now = 100000;
  CEngineSettings m_settings;
  // Declared after m_settings because it is built from it, and is therefore destroyed first.
  CEngineStatistics m_stats{m_settings};
};

TEST_F(EngineStatisticsTest, BytesToMegabytesRoundsUp) {
  EXPECT_EQ(BytesToMegabytes(0), 0u);
  EXPECT_EQ(BytesToMegabytes(1), 1u);
  EXPECT_EQ(BytesToMegabytes(kMiB), 1u);
  EXPECT_EQ(BytesToMegabytes(kMiB + 1), 2u);
  EXPECT_EQ(BytesToMegabytes(5 * kGiB + 1), 5121u);
  // Adding kMiB - 1 before dividing would wrap here and give 0. The exact quotient lies just under
  // 2^44, so rounding up must reach 2^44.
  EXPECT_EQ(BytesToMegabytes(UINT64_MAX), uint64_t{1} << 44);
}

TEST_F(EngineStatisticsTest, ACounterPastTheWireLimitRestartsItsGroup) {
  m_stats.CountBytesSent(kMax32, false, false);
  m_stats.CountBytesSent(10, true, false);
  m_stats.CountBytesSent(20, false, true);
  m_stats.CountBytesReceived(30, false, false);
  m_stats.CountCacheBytesSent(40, false);
  m_stats.CountCacheBytesRead(50);

  // The sum would be kMax32 + 1, so all three sent counters go to zero first and the new byte is
  // then counted, leaving 1, 0 and 0.
  m_stats.CountBytesSent(1, false, false);
  EXPECT_EQ(m_stats.GetCounter(C::kUserSent), 1u);
  EXPECT_EQ(m_stats.GetCounter(C::kInternalSent), 0u);
  EXPECT_EQ(m_stats.GetCounter(C::kTunnelSent), 0u);
  // Other groups are not touched.
  EXPECT_EQ(m_stats.GetCounter(C::kUserReceived), 30u);
  EXPECT_EQ(m_stats.GetCounter(C::kUserCacheSent), 40u);
  EXPECT_EQ(m_stats.GetCounter(C::kCacheRead), 50u);

  // A tunnel counter restarts the received group; the cache group the same way.
  m_stats.CountBytesReceived(kMax32, false, true);
  EXPECT_EQ(m_stats.GetCounter(C::kTunnelReceived), kMax32);
  m_stats.CountBytesReceived(5, false, true);
  EXPECT_EQ(m_stats.GetCounter(C::kTunnelReceived), 5u);
  EXPECT_EQ(m_stats.GetCounter(C::kUserReceived), 0u);
  m_stats.CountCacheBytesSent(1, true);
  // The counter already holds 1, so the sum passes the limit. The group restarts and the whole new
  // amount is kept, not the excess.
  m_stats.CountCacheBytesSent(kMax32, true);
  EXPECT_EQ(m_stats.GetCounter(C::kInternalCacheSent), kMax32);
  EXPECT_EQ(m_stats.GetCounter(C::kUserCacheSent), 0u);

  // The bytes read from the cache restart alone.
  m_stats.CountCacheBytesRead(kMax32);
  EXPECT_EQ(m_stats.GetCounter(C::kCacheRead), kMax32);
  EXPECT_EQ(m_stats.GetCounter(C::kUserSent), 1u);
}

TEST_F(EngineStatisticsTest, TheRecordNeverCarriesANegativeNumber) {
  m_stats.SetFreeSpaceQuery([](const std::string&) { return std::optional<uint64_t>(uint64_t{1} << 60); });
  m_stats.CountBytesSent(3 * kGiB, false, false);  // one addition above the limit
  m_stats.CountBytesReceived(kMax32, false, false);
  CPerformance record;
  // Each value is too large for its field: 5 GiB of cache does not fit 32 bits, and 2^60 free
  // bytes are 2^40 megabytes. A plain cast would give a wrong or negative number, so the record
  // holds INT32_MAX.
  m_stats.FillPerformance(record, 5 * kGiB);
  EXPECT_EQ(record.m_userBytesSent, INT32_MAX);
  EXPECT_EQ(record.m_userBytesReceived, INT32_MAX);
  EXPECT_EQ(record.m_cacheSize, INT32_MAX);
  EXPECT_EQ(record.m_freeDiskMegabytes, INT32_MAX);
}

// Every byte counter gets its own amount, 1 to 7, so two swapped fields would show up in the
// comparison.
TEST_F(EngineStatisticsTest, FillPerformancePutsEachCounterInItsPlace) {
  std::string askedFolder;
  m_stats.SetFreeSpaceQuery([&](const std::string& folder) {
    askedFolder = folder;
    return std::optional<uint64_t>(5 * kGiB + 1);  // more than 32 bits of bytes
  });
  m_stats.CountBytesSent(1, false, false);
  m_stats.CountCacheBytesRead(2);
  m_stats.CountBytesReceived(3, false, false);
  m_stats.CountCacheBytesSent(4, false);
  m_stats.CountBytesSent(5, true, false);
  m_stats.CountBytesReceived(6, true, false);
  m_stats.CountCacheBytesSent(7, true);
  m_stats.CountBytesSent(1000, false, true);  // tunnels are not in the record
  m_stats.CountBytesReceived(1000, false, true);
  const FilterCounter filters[] = {
      FilterCounter::kAds,          FilterCounter::kBackgroundImages, FilterCounter::kBackgroundSounds,
      FilterCounter::kPopupWindows, FilterCounter::kAutoRefreshes,    FilterCounter::kJavaApplets,
      FilterCounter::kJavaScript,   FilterCounter::kVbScript};
  for (int i = 0; i < 8; ++i) {
    // Filter i is counted i + 1 times, which gives 1 for kAds up to 8 for kVbScript, in the order
    // the record's fields are listed below.
    for (int n = 0; n <= i; ++n) m_stats.CountFiltered(filters[i]);
  }

  CPerformance record;
  m_stats.FillPerformance(record, 123456);
  const std::vector<int32_t> values = {
      record.m_userBytesSent,
      record.m_cacheBytesRead,
      record.m_userBytesReceived,
      record.m_userCacheBytesSent,
      record.m_internalBytesSent,
      record.m_internalBytesReceived,
      record.m_internalCacheBytesSent,
      record.m_cacheSize,
      record.m_freeDiskMegabytes,
      record.m_ads,
      record.m_backgroundImages,
      record.m_backgroundSounds,
      record.m_popupWindows,
      record.m_autoRefreshes,
      record.m_javaApplets,
      record.m_javaScripts,
      record.m_vbScripts,
  };
  // The free space of 5 GiB + 1 byte becomes 5121 because megabytes round up.
  EXPECT_EQ(values, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 123456, 5121, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(askedFolder, m_settings.Get(EngineText::kCacheFolder));

  // A query without an answer is reported as 0 megabytes, and the 5121 from the previous fill must
  // not remain in the reused record.
  m_stats.SetFreeSpaceQuery([](const std::string&) { return std::optional<uint64_t>(); });
  m_stats.FillPerformance(record, 0);
  EXPECT_EQ(record.m_freeDiskMegabytes, 0);
  EXPECT_EQ(record.m_cacheSize, 0);
}

TEST_F(EngineStatisticsTest, FreeSpaceComesFromTheFileSystemOfTheFolder) {
  const auto free = CEngineStatistics::QueryFreeSpace(m_folder.Path());
  ASSERT_TRUE(free.has_value());
  // The comparison is with available, the space an unprivileged process may use, not with free,
  // which can include reserved blocks.
  const auto space = std::filesystem::space(m_folder.Path());
  // Both read the same file system; other processes may write in between.
  EXPECT_NEAR(static_cast<double>(*free), static_cast<double>(space.available), 256.0 * kMiB);
  EXPECT_FALSE(CEngineStatistics::QueryFreeSpace(m_folder / "no/such/folder").has_value());
}

TEST_F(EngineStatisticsTest, ResetKeepsTunnelsAndStamps) {
  m_stats.CountBytesSent(10, false, false);
  m_stats.CountBytesSent(11, true, false);
  m_stats.CountBytesSent(12, false, true);
  m_stats.CountBytesReceived(13, false, true);
  m_stats.CountBytesReceived(14, false, false);
  m_stats.CountCacheBytesSent(15, false);
  m_stats.CountCacheBytesRead(16);
  m_stats.CountFiltered(FilterCounter::kAds);

  EXPECT_EQ(m_stats.ResetCounters(), 0);
  for (auto which : {C::kUserSent, C::kInternalSent, C::kUserReceived, C::kInternalReceived, C::kCacheRead,
                     C::kUserCacheSent, C::kInternalCacheSent}) {
    EXPECT_EQ(m_stats.GetCounter(which), 0u) << which;
  }
  EXPECT_EQ(m_stats.GetFiltered(FilterCounter::kAds), 0u);
  EXPECT_EQ(m_stats.GetCounter(C::kTunnelSent), 12u);
  EXPECT_EQ(m_stats.GetCounter(C::kTunnelReceived), 13u);
  // The tick has not moved since the counting, so the stamps are 0 ms old and even an interval of
  // 0 matches. This would fail if the reset cleared them.
  EXPECT_TRUE(m_stats.HadTrafficWithin(0));
  EXPECT_TRUE(m_stats.HadCacheTrafficWithin(0));
}

TEST_F(EngineStatisticsTest, TheLineIsIdleAfterTheIntervalAndHalfOfItForTheCache) {
  // The steps below are worked out from this default of 5000 ms, so the test stops here if it
  // changes.
  ASSERT_EQ(m_settings.Get(EngineDword::kOkayToPrefetchAfter), 5000);
  EXPECT_TRUE(m_stats.IsLineIdle());  // nothing stamped yet, whatever the tick

  m_stats.CountBytesReceived(100, false, false);
  m_now += 4000;
  EXPECT_FALSE(m_stats.IsLineIdle());
  // 4000 + 1001 puts the last received bytes 5001 ms back, just past the interval.
  m_now += 1001;
  EXPECT_TRUE(m_stats.IsLineIdle());

  m_stats.CountCacheBytesSent(100, false);
  // Cache traffic counts for half the interval, 2500 ms: still busy after 2000 ms, idle after 3000
  // ms.
  m_now += 2000;
  EXPECT_FALSE(m_stats.IsLineIdle());
  m_now += 1000;
  EXPECT_TRUE(m_stats.IsLineIdle());

  // Internal traffic is what waits for the line; it never keeps it busy.
  m_stats.CountBytesSent(100, true, false);
  m_stats.CountBytesReceived(100, true, false);
  m_stats.CountCacheBytesSent(100, true);
  m_stats.CountCacheBytesRead(100);
  EXPECT_TRUE(m_stats.IsLineIdle());
  // A tunnel does keep it busy.
  m_stats.CountBytesSent(1, false, true);
  EXPECT_FALSE(m_stats.IsLineIdle());
}

TEST_F(EngineStatisticsTest, StampsSurviveTheTickWrap) {
  m_now = 0xFFFFFF00u;
  m_stats.CountBytesSent(1, false, false);
  // Unsigned 32-bit subtraction gives 0x100 - 0xFFFFFF00 = 0x200, which is 512. The limit is
  // inclusive, so 512 matches and 511 does not.
  m_now = 0x00000100u;  // 512 ms later
  EXPECT_TRUE(m_stats.HadTrafficWithin(512));
  EXPECT_FALSE(m_stats.HadTrafficWithin(511));
}

// Four threads make 10000 rounds each: 4 * 10000 * 3 = 120000 bytes and 40000 filter hits. An
// unguarded read-modify-write would usually lose some. The tick stays fixed while they run, so
// reading m_now from several threads is no race.
TEST_F(EngineStatisticsTest, ConcurrentUpdatesAreNotLost) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 10000; ++i) {
        m_stats.CountBytesSent(3, false, false);
        m_stats.CountFiltered(FilterCounter::kJavaScript);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(m_stats.GetCounter(C::kUserSent), 120000u);
  EXPECT_EQ(m_stats.GetFiltered(FilterCounter::kJavaScript), 40000u);
}

}  // namespace
