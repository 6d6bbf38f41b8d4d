#include "engine/control/shared/RecordHandles.h"

#include <limits>
#include <stdexcept>

CRecordHandles::CRecordHandles(uint32_t first) : m_next(first == 0 ? 1 : first) {}

uint32_t CRecordHandles::Next() {
  const uint64_t handle = m_next.fetch_add(1, std::memory_order_relaxed);
  if (handle > std::numeric_limits<uint32_t>::max()) {
    // The counter stays past the end, so every later call fails too.
    throw std::overflow_error("every record handle has been used");
  }
  return static_cast<uint32_t>(handle);
}
