#pragma once

#include <atomic>
#include <cstdint>

// The handles that an engine gives its stored records. A handle names one record for the
// whole life of the engine: managers keep it to change or delete that record later, so a
// value is never given twice, not even after its record was deleted, and 0 stays free for
// "a record the engine does not know yet". Safe from any thread.
class CRecordHandles {
 public:
  // `first` is for tests that start near the end of the range; it must not be 0.
  explicit CRecordHandles(uint32_t first = 1);
  CRecordHandles(const CRecordHandles&) = delete;
  CRecordHandles& operator=(const CRecordHandles&) = delete;

  // The next unused handle. Throws std::overflow_error once all 32-bit values are used,
  // rather than wrap and hand out a handle that a manager may still hold.
  uint32_t Next();

 private:
  // Wider than a handle, so that running out is seen instead of wrapping.
  std::atomic<uint64_t> m_next;
};
