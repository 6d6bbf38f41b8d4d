#pragma once

#include "common/records/RecordsScope.h"

#include <cstdint>

#include "common/records/TzObject.h"

// The statistics snapshot an engine sends to a manager: seven byte counters, the cache size,
// the free space of the cache's file system and the eight filter counters, each as a 32-bit
// value that is never negative.
class CPerformance : public CTzObject {
  TZ_DECLARE_RECORD(CPerformance)

  static constexpr uint32_t kVersion = 1;

  CPerformance() = default;
  void Serialize(tz::Archive& ar) override;

  int32_t m_userBytesSent = 0;
  int32_t m_cacheBytesRead = 0;
  int32_t m_userBytesReceived = 0;
  int32_t m_userCacheBytesSent = 0;
  int32_t m_internalBytesSent = 0;
  int32_t m_internalBytesReceived = 0;
  int32_t m_internalCacheBytesSent = 0;
  int32_t m_cacheSize = 0;          // bytes
  int32_t m_freeDiskMegabytes = 0;  // of 2^20 bytes, rounded up
  int32_t m_ads = 0;
  int32_t m_backgroundImages = 0;
  int32_t m_backgroundSounds = 0;
  int32_t m_popupWindows = 0;
  int32_t m_autoRefreshes = 0;
  int32_t m_javaApplets = 0;
  int32_t m_javaScripts = 0;
  int32_t m_vbScripts = 0;
};
