#pragma once

#include "engine/control/settings/ControlSettingsScope.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/records/Performance.h"
#include "engine/seams/FilterCounts.h"

class CEngineSettings;

// Megabytes of 2^20 bytes, rounded up.
uint64_t BytesToMegabytes(uint64_t bytes);

// The engine's traffic and filter counters, their time stamps and the statistics record.
//
// Counters are kept in 64 bits, so no addition can overflow them, and are updated with
// relaxed atomics from any thread. The record carries them as 32-bit values that must never
// be negative, so the group rule applies at the 32-bit limit: when an addition takes a
// counter past 2^31 - 1, the counter restarts at the added value and the other counters of
// its group (sent: user, internal, tunnel; received: the same; served from the cache: user,
// internal) restart at 0; the bytes read from the cache restart alone. A single addition
// above the limit is sent as 2^31 - 1.
class CEngineStatistics : public CFilterCounts {
 public:
  // Free bytes of the file system that holds a folder; empty when the query fails.
  using FreeSpaceQuery = std::function<std::optional<uint64_t>(const std::string& folder)>;

  // `settings` gives OkayToPrefetchAfter and the cache folder.
  explicit CEngineStatistics(const CEngineSettings& settings);
  CEngineStatistics(const CEngineStatistics&) = delete;
  CEngineStatistics& operator=(const CEngineStatistics&) = delete;

  void CountBytesSent(uint64_t bytes, bool internal, bool tunnel);
  void CountBytesReceived(uint64_t bytes, bool internal, bool tunnel);
  void CountCacheBytesRead(uint64_t bytes);
  void CountCacheBytesSent(uint64_t bytes, bool internal);
  void CountFiltered(FilterCounter which) override;

  // True when user or tunnel traffic to or from servers was stamped within `milliseconds`.
  bool HadTrafficWithin(uint32_t milliseconds) const;
  // True when user bytes were served from the cache within `milliseconds`.
  bool HadCacheTrafficWithin(uint32_t milliseconds) const;
  // No server traffic within OkayToPrefetchAfter and no cache traffic within half of it.
  bool IsLineIdle() const;

  // The snapshot for a manager; `cacheBytes` is the HTTP cache's size (0 without a cache).
  void FillPerformance(CPerformance& record, uint64_t cacheBytes) const;
  // Clears the user and internal counters, the bytes read from the cache and the filter
  // counters; the tunnel counters and every stamp stay. Returns 0.
  int32_t ResetCounters();

  // The statvfs query by default; tests replace it.
  void SetFreeSpaceQuery(FreeSpaceQuery query);
  static std::optional<uint64_t> QueryFreeSpace(const std::string& folder);

  // Counter values as kept (64 bits), for tests and the record.
  enum Counter : int {
    kUserSent,
    kInternalSent,
    kTunnelSent,
    kUserReceived,
    kInternalReceived,
    kTunnelReceived,
    kCacheRead,
    kUserCacheSent,
    kInternalCacheSent,
    kCounterCount
  };
  uint64_t GetCounter(Counter which) const { return m_counters[which].load(std::memory_order_relaxed); }
  uint64_t GetFiltered(FilterCounter which) const {
    return m_filtered[static_cast<size_t>(which)].load(std::memory_order_relaxed);
  }

 private:
  // A counter together with the others of its group (none for kCacheRead).
  void Add(Counter which, std::initializer_list<Counter> group, uint64_t bytes, bool stamp);
  bool StampedWithin(Counter which, uint32_t now, uint32_t milliseconds) const;

  const CEngineSettings& m_settings;
  std::array<std::atomic<uint64_t>, kCounterCount> m_counters{};
  // 0 until the first update; then 2^32 | the tick of the latest update.
  std::array<std::atomic<uint64_t>, kCounterCount> m_stamps{};
  std::array<std::atomic<uint64_t>, static_cast<size_t>(FilterCounter::kCount)> m_filtered{};
  FreeSpaceQuery m_freeSpace;
};
