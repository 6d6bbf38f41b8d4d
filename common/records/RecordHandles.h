#pragma once

#include "common/records/RecordsScope.h"

#include <atomic>
#include <cstdint>

// The handles that an engine gives its stored records. One counter per engine, shared by
// every list, so that a handle names one record of the engine and, once that record is
// gone, no other: a manager that still holds an old handle can never change or delete a
// record that took its place.
class CRecordHandles {
 public:
  CRecordHandles() = default;
  CRecordHandles(const CRecordHandles&) = delete;
  CRecordHandles& operator=(const CRecordHandles&) = delete;

  // A handle never given before by this counter, never 0. Safe from any thread. Throws
  // std::overflow_error once every 32-bit value has been given out.
  uint32_t Next();

 private:
  std::atomic<uint32_t> m_last{0};
};
