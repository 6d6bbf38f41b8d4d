/*
 * Keeps the site list as one sorted array, so that a binary search finds either the record to
 * change or the place to insert. A full or absent buffer is replaced by a larger copy before the
 * insertion.
 */
#include "urlgrade/SiteList.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>

namespace urlgrade {

namespace {

std::atomic<unsigned> g_siteBufferNumber{0};

std::string NextSiteBufferName() {
  char name[16];
  // The counter's lowest bit picks the name, giving 00, 01, 00 and so on, even after the counter
  // wraps.
  std::snprintf(name, sizeof name, "%s%2.2d", "UGSITE",
                static_cast<int>(g_siteBufferNumber.fetch_add(1) & 1u));
  return name;
}

bool DigestLess(const UgRecord& a, const UgRecord& b) {
  return std::memcmp(a.digest, b.digest, 16) < 0;
}

}  // namespace

int SiteList::Update(const HostRoutines& routines, const UgRecord& record) {
  UgRecord* records = m_buffer.MutableRecords();
  const uint32_t count = m_buffer.Count();
  UgRecord* end = records + count;
  UgRecord* at = records != nullptr ? std::lower_bound(records, end, record, DigestLess) : nullptr;
  if (at != nullptr && at != end && std::memcmp(at->digest, record.digest, 16) == 0) {
    at->siteType = record.siteType;
    at->categories = record.categories;
    // Only bit 0 follows the new record: old flags 0x02 with new flags 0x01 give 0x03.
    at->flags = static_cast<uint8_t>((at->flags & ~0x01u) | (record.flags & 0x01u));
    return 0;
  }
  if (count == std::numeric_limits<uint32_t>::max()) return UG_ERR_MEMORY;

  // Kept as an index because growing the buffer leaves the pointer stale.
  const size_t position = at != nullptr ? static_cast<size_t>(at - records) : 0;
  if (records == nullptr || count == m_buffer.Capacity()) {
    // A new buffer: shared memory grows by fixed steps under an alternating name; the
    // heap doubles.
    uint64_t capacity = 0;
    std::string name = "UGSITE";
    if (routines.SharedMemory()) {
      capacity = static_cast<uint64_t>(count) + kSharedGrowth;
      name = NextSiteBufferName();
    } else {
      // 0 records give room for 16, and 16 give room for 32.
      capacity = std::max<uint64_t>(16, static_cast<uint64_t>(count) * 2);
    }
    capacity = std::min<uint64_t>(capacity, std::numeric_limits<uint32_t>::max());
    ListBuffer grown;
    // On failure the old buffer and its records are still in place.
    if (!grown.Allocate(routines, name, static_cast<uint32_t>(capacity))) return UG_ERR_MEMORY;
    if (count > 0) std::memcpy(grown.MutableRecords(), records, count * sizeof(UgRecord));
    grown.SetCount(count);
    m_buffer = std::move(grown);  // releases the old buffer through its own routine
    records = m_buffer.MutableRecords();
  }
  // The ranges overlap, hence memmove. With 3 records and position 1, records 1 and 2 move to 2
  // and 3.
  std::memmove(records + position + 1, records + position, (count - position) * sizeof(UgRecord));
  records[position] = record;
  m_buffer.SetCount(count + 1);
  return 0;
}

}  // namespace urlgrade
