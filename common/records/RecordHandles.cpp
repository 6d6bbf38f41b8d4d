#include "common/records/RecordHandles.h"

#include <limits>
#include <stdexcept>

uint32_t CRecordHandles::Next() {
  uint32_t last = m_last.load(std::memory_order_relaxed);
  do {
    // Wrapping would hand out 0 and then values that live records may still hold.
    if (last == std::numeric_limits<uint32_t>::max()) throw std::overflow_error("record handles exhausted");
  } while (!m_last.compare_exchange_weak(last, last + 1, std::memory_order_relaxed));
  return last + 1;
}
