/*
 * Counts traffic and filter hits, judges from time stamps whether the line is idle, and fills the
 * statistics record. The traffic methods pick a counter and its group and pass both to Add, which
 * updates the count and, except for cache reads, the time stamp. The idle tests read only stamps
 * and FillPerformance reads only counts, so clearing the counts leaves the idle answer alone. The
 * counters are relaxed atomics without a lock, so values read together need not belong to the same
 * moment.
 */
#include "engine/control/settings/EngineStatistics.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/control/settings/EngineSettings.h"
#include "platform/core/Clock.h"

namespace {

constexpr uint64_t kWireLimit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
constexpr uint64_t kMegabyte = uint64_t{1} << 20;
// Bit 32 lies above a 32-bit tick, so a stamp taken at tick 0 still differs from the 0 that means
// never stamped.
constexpr uint64_t kStamped = uint64_t{1} << 32;

// Takes the minimum before the cast, so a large value cannot turn negative: 3000000000 goes out as
// 2147483647.
int32_t Wire(uint64_t value) {
  return static_cast<int32_t>(std::min(value, kWireLimit));
}

}  // namespace

// Testing the remainder avoids adding kMegabyte - 1 first, which could wrap near 2^64. 1048577
// bytes give 1 + 1 = 2, and 0 bytes stay 0.
uint64_t BytesToMegabytes(uint64_t bytes) {
  return bytes / kMegabyte + (bytes % kMegabyte != 0 ? 1 : 0);
}

CEngineStatistics::CEngineStatistics(const CEngineSettings& settings)
    : m_settings(settings), m_freeSpace(&CEngineStatistics::QueryFreeSpace) {}

void CEngineStatistics::Add(Counter which, std::initializer_list<Counter> group, uint64_t bytes, bool stamp) {
  std::atomic<uint64_t>& counter = m_counters[which];
  uint64_t old = counter.load(std::memory_order_relaxed);
  uint64_t next = 0;
  bool restart = false;
  // A failed exchange reloads `old`, so the sum and the restart decision are made afresh from the
  // value another thread left. At 2147483000, adding 1000 gives 2147484000, which is above the
  // limit, so the counter becomes 1000.
  do {
    next = old + bytes;
    restart = next > kWireLimit;
    if (restart) next = bytes;
  } while (!counter.compare_exchange_weak(old, next, std::memory_order_relaxed));
  // `restart` belongs to the exchange that succeeded, so only the thread that stored the restarted
  // value clears the rest of the group.
  if (restart) {
    for (Counter other : group) {
      if (other != which) m_counters[other].store(0, std::memory_order_relaxed);
    }
  }
  if (stamp) m_stamps[which].store(kStamped | tz::Tick(), std::memory_order_relaxed);
}

void CEngineStatistics::CountBytesSent(uint64_t bytes, bool internal, bool tunnel) {
  const Counter which = tunnel ? kTunnelSent : internal ? kInternalSent : kUserSent;
  Add(which, {kUserSent, kInternalSent, kTunnelSent}, bytes, true);
}

void CEngineStatistics::CountBytesReceived(uint64_t bytes, bool internal, bool tunnel) {
  const Counter which = tunnel ? kTunnelReceived : internal ? kInternalReceived : kUserReceived;
  Add(which, {kUserReceived, kInternalReceived, kTunnelReceived}, bytes, true);
}

void CEngineStatistics::CountCacheBytesRead(uint64_t bytes) {
  Add(kCacheRead, {}, bytes, false);
}

void CEngineStatistics::CountCacheBytesSent(uint64_t bytes, bool internal) {
  Add(internal ? kInternalCacheSent : kUserCacheSent, {kUserCacheSent, kInternalCacheSent}, bytes, true);
}

void CEngineStatistics::CountFiltered(FilterCounter which) {
  m_filtered[static_cast<size_t>(which)].fetch_add(1, std::memory_order_relaxed);
}

bool CEngineStatistics::StampedWithin(Counter which, uint32_t now, uint32_t milliseconds) const {
  const uint64_t stamp = m_stamps[which].load(std::memory_order_relaxed);
  if (!(stamp & kStamped)) return false;
  // The cast drops the mark bit and leaves the bare tick; an age equal to the limit still counts
  // as within.
  return tz::TickDiff(now, static_cast<uint32_t>(stamp)) <= milliseconds;
}

bool CEngineStatistics::HadTrafficWithin(uint32_t milliseconds) const {
  const uint32_t now = tz::Tick();
  for (Counter which : {kUserSent, kTunnelSent, kUserReceived, kTunnelReceived}) {
    if (StampedWithin(which, now, milliseconds)) return true;
  }
  return false;
}

bool CEngineStatistics::HadCacheTrafficWithin(uint32_t milliseconds) const {
  return StampedWithin(kUserCacheSent, tz::Tick(), milliseconds);
}

bool CEngineStatistics::IsLineIdle() const {
  // A negative setting counts as 0. With 3000, server traffic up to 3000 ms old or user cache
  // traffic up to 1500 ms old keeps the line busy.
  const auto interval = static_cast<uint32_t>(std::max(0, m_settings.Get(EngineDword::kOkayToPrefetchAfter)));
  return !HadTrafficWithin(interval) && !HadCacheTrafficWithin(interval / 2);
}

void CEngineStatistics::FillPerformance(CPerformance& record, uint64_t cacheBytes) const {
  record.m_userBytesSent = Wire(GetCounter(kUserSent));
  record.m_cacheBytesRead = Wire(GetCounter(kCacheRead));
  record.m_userBytesReceived = Wire(GetCounter(kUserReceived));
  record.m_userCacheBytesSent = Wire(GetCounter(kUserCacheSent));
  record.m_internalBytesSent = Wire(GetCounter(kInternalSent));
  record.m_internalBytesReceived = Wire(GetCounter(kInternalReceived));
  record.m_internalCacheBytesSent = Wire(GetCounter(kInternalCacheSent));
  record.m_cacheSize = Wire(cacheBytes);
  // An empty function and a failed query both end as 0 free megabytes in the record.
  const std::optional<uint64_t> freeBytes =
      m_freeSpace ? m_freeSpace(m_settings.Get(EngineText::kCacheFolder)) : std::nullopt;
  record.m_freeDiskMegabytes = freeBytes ? Wire(BytesToMegabytes(*freeBytes)) : 0;
  record.m_ads = Wire(GetFiltered(FilterCounter::kAds));
  record.m_backgroundImages = Wire(GetFiltered(FilterCounter::kBackgroundImages));
  record.m_backgroundSounds = Wire(GetFiltered(FilterCounter::kBackgroundSounds));
  record.m_popupWindows = Wire(GetFiltered(FilterCounter::kPopupWindows));
  record.m_autoRefreshes = Wire(GetFiltered(FilterCounter::kAutoRefreshes));
  record.m_javaApplets = Wire(GetFiltered(FilterCounter::kJavaApplets));
  record.m_javaScripts = Wire(GetFiltered(FilterCounter::kJavaScript));
  record.m_vbScripts = Wire(GetFiltered(FilterCounter::kVbScript));
}

int32_t CEngineStatistics::ResetCounters() {
  for (Counter which : {kUserSent, kInternalSent, kUserReceived, kInternalReceived, kCacheRead,
                        kUserCacheSent, kInternalCacheSent}) {
    m_counters[which].store(0, std::memory_order_relaxed);
  }
  for (auto& filtered : m_filtered) filtered.store(0, std::memory_order_relaxed);
  return 0;
}

void CEngineStatistics::SetFreeSpaceQuery(FreeSpaceQuery query) {
  m_freeSpace = std::move(query);
}

std::optional<uint64_t> CEngineStatistics::QueryFreeSpace(const std::string& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // The space this process may use, as the 64-bit product of block size and free blocks.
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}
