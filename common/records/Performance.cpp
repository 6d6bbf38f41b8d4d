/*
 * Moves a statistics snapshot to or from an archive in one fixed order.
 */
#include "common/records/Performance.h"

TZ_IMPLEMENT_RECORD(CPerformance);

void CPerformance::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  // This order is the record's layout. Swapping two entries would raise no error, as the values
  // are all alike, but would mix up counters between programs.
  int32_t* const values[] = {
      &m_userBytesSent,
      &m_cacheBytesRead,
      &m_userBytesReceived,
      &m_userCacheBytesSent,
      &m_internalBytesSent,
      &m_internalBytesReceived,
      &m_internalCacheBytesSent,
      &m_cacheSize,
      &m_freeDiskMegabytes,
      &m_ads,
      &m_backgroundImages,
      &m_backgroundSounds,
      &m_popupWindows,
      &m_autoRefreshes,
      &m_javaApplets,
      &m_javaScripts,
      &m_vbScripts,
  };
  ar.IoVersion(kVersion);  // one version so far; its reader takes every version alike
  for (int32_t* value : values) ar.Io(*value);
}
