/*
 * Owns one record array and gives it back through the routine that matches its origin. Allocate
 * and AdoptMapped first release what was held, then note the source, the list name and the host's
 * release routine; Release reads these notes, and a move hands them over whole.
 */
#include "urlgrade/ListBuffer.h"

#include <cstdlib>
#include <utility>

namespace urlgrade {

// The other buffer is left with source kNone, so its destructor frees nothing and the array has
// one owner.
ListBuffer& ListBuffer::operator=(ListBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    m_source = std::exchange(other.m_source, Source::kNone);
    m_records = std::exchange(other.m_records, nullptr);
    m_count = std::exchange(other.m_count, 0);
    m_capacity = std::exchange(other.m_capacity, 0);
    m_name = std::move(other.m_name);
    m_user = std::exchange(other.m_user, nullptr);
    m_sharedFree = std::exchange(other.m_sharedFree, nullptr);
    m_mappedClose = std::exchange(other.m_mappedClose, nullptr);
    m_mapped = std::exchange(other.m_mapped, nullptr);
  }
  return *this;
}

bool ListBuffer::Allocate(const HostRoutines& routines, const std::string& listName, uint32_t capacity) {
  Release();
  // An empty list still gets one record of room, so zero bytes are never requested.
  const size_t records = capacity == 0 ? 1 : capacity;
  const size_t bytes = records * sizeof(UgRecord);
  void* memory = nullptr;
  if (routines.SharedMemory()) {
    memory = routines.sharedAlloc(routines.sharedUser, listName.c_str(), bytes);
    if (memory == nullptr) return false;
    // Set only once the memory is there; a failed request leaves the buffer empty and Release with
    // nothing to do.
    m_source = Source::kShared;
    m_user = routines.sharedUser;
    m_sharedFree = routines.sharedFree;
  } else {
    memory = std::malloc(bytes);
    if (memory == nullptr) return false;
    m_source = Source::kHeap;
  }
  m_records = static_cast<UgRecord*>(memory);
  m_count = 0;
  m_capacity = static_cast<uint32_t>(records);
  m_name = listName;
  return true;
}

void ListBuffer::AdoptMapped(const HostRoutines& routines, const std::string& listName,
                             const uint32_t* mapped) {
  Release();
  m_source = Source::kMapped;
  m_mapped = mapped;
  // The host's block starts with the record count, which becomes the capacity as well.
  m_count = *mapped;
  m_capacity = m_count;
  // The records follow the count; a record is 4-byte aligned, as the count is.
  m_records = const_cast<UgRecord*>(reinterpret_cast<const UgRecord*>(mapped + 1));
  m_name = listName;
  m_user = routines.mappedUser;
  m_mappedClose = routines.mappedClose;
}

// Can be called repeatedly: the first call resets the source to kNone. The name and user pointer
// must still be those of the allocation when the host's routine runs, so they are reset or
// replaced only afterwards.
void ListBuffer::Release() {
  switch (m_source) {
    case Source::kHeap:
      std::free(m_records);
      break;
    case Source::kShared:
      if (m_sharedFree != nullptr) m_sharedFree(m_user, m_name.c_str(), m_records);
      break;
    case Source::kMapped:
      if (m_mappedClose != nullptr) m_mappedClose(m_user, m_name.c_str(), m_mapped);
      break;
    case Source::kNone:
      break;
  }
  m_source = Source::kNone;
  m_records = nullptr;
  m_count = 0;
  m_capacity = 0;
  m_mapped = nullptr;
  m_sharedFree = nullptr;
  m_mappedClose = nullptr;
  m_user = nullptr;
}

}  // namespace urlgrade
