#pragma once

#include "urlgrade/UrlgradeScope.h"

#include "urlgrade/urlgrade.h"

namespace urlgrade {

// Where list memory comes from: the host's shared-memory allocator, the host's mapped-file
// open routine, or (neither installed) the ordinary heap.
struct HostRoutines {
  void* sharedUser = nullptr;
  UgSharedMemAlloc sharedAlloc = nullptr;
  UgSharedMemFree sharedFree = nullptr;
  void* mappedUser = nullptr;
  UgMappedFileOpen mappedOpen = nullptr;
  UgMappedFileClose mappedClose = nullptr;

  bool SharedMemory() const { return sharedAlloc != nullptr; }
  bool MappedFiles() const { return mappedOpen != nullptr; }
};

}  // namespace urlgrade
