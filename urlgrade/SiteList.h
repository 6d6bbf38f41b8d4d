#pragma once

#include "urlgrade/UrlgradeScope.h"

#include <cstdint>

#include "urlgrade/HostRoutines.h"
#include "urlgrade/ListBuffer.h"
#include "urlgrade/urlgrade.h"

namespace urlgrade {

// The caller's own site list: records added one by one, kept sorted by digest. In
// shared-memory mode it grows by 200 records at a time in buffers named "UGSITE00" and
// "UGSITE01", alternating process-wide so a new buffer never takes the live one's name.
class SiteList {
 public:
  static constexpr uint32_t kSharedGrowth = 200;

  // Updates the record with the same digest (site type, categories, marked bit) or adds
  // it. 0, or 1008 when no memory was given.
  int Update(const HostRoutines& routines, const UgRecord& record);

  const UgRecord* Records() const { return m_buffer.Records(); }
  uint32_t Count() const { return m_buffer.Count(); }
  uint32_t Capacity() const { return m_buffer.Capacity(); }
  void Clear() { m_buffer.Release(); }

 private:
  ListBuffer m_buffer;
};

}  // namespace urlgrade
