#pragma once

#include "urlgrade/UrlgradeScope.h"

#include <cstdint>
#include <string>

#include "urlgrade/HostRoutines.h"
#include "urlgrade/urlgrade.h"

namespace urlgrade {

// A record array together with the routine that must release it. Each buffer remembers its
// own source, so that changing the host routines later never frees memory the wrong way.
class ListBuffer {
 public:
  ListBuffer() = default;
  ~ListBuffer() { Release(); }
  ListBuffer(ListBuffer&& other) noexcept { *this = std::move(other); }
  ListBuffer& operator=(ListBuffer&& other) noexcept;
  ListBuffer(const ListBuffer&) = delete;
  ListBuffer& operator=(const ListBuffer&) = delete;

  // Room for `capacity` records (at least one) from the host's shared memory when it has
  // an allocator, else from the heap. False when no memory was given.
  bool Allocate(const HostRoutines& routines, const std::string& listName, uint32_t capacity);
  // Adopts a list that the host's mapped-file routine returned.
  void AdoptMapped(const HostRoutines& routines, const std::string& listName, const uint32_t* mapped);

  void Release();

  const UgRecord* Records() const { return m_records; }
  UgRecord* MutableRecords() { return m_records; }
  uint32_t Count() const { return m_count; }
  void SetCount(uint32_t count) { m_count = count; }
  uint32_t Capacity() const { return m_capacity; }
  bool Empty() const { return m_count == 0; }

 private:
  enum class Source { kNone, kHeap, kShared, kMapped };

  Source m_source = Source::kNone;
  UgRecord* m_records = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
  std::string m_name;
  void* m_user = nullptr;
  UgSharedMemFree m_sharedFree = nullptr;
  UgMappedFileClose m_mappedClose = nullptr;
  const uint32_t* m_mapped = nullptr;
};

}  // namespace urlgrade
