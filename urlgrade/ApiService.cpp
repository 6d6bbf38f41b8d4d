// The service handle, its options and host routines, and the category server.
#include <cstring>
#include <memory>
#include <new>

#include "urlgrade/Guard.h"
#include "urlgrade/Service.h"
#include "urlgrade/urlgrade.h"

using urlgrade::CheckService;

extern "C" {

UgService* UG_Init(void) {
  try {
    // nothrow covers only the allocation of the object itself; an exception from building its
    // members is caught below, so callers see null in both cases.
    return new (std::nothrow) UgService;
  } catch (...) {
    return nullptr;
  }
}

// Host memory and file routines must still be callable, with their user pointers valid, when this
// is called, since the lists are handed back through them.
int UG_FreeService(UgService* service) {
  if (const int rc = CheckService(service)) return rc;
  std::memset(service->magic, 0, sizeof service->magic);
  // Lists go back through the routines that allocated them, areas and policy lists with it.
  delete service;
  return 0;
}

// From here on, named hosts are looked up by their addresses, and Categorize no longer asks the
// category server for them. The attempts are handed to ResolveHost as given.
int UG_SetIPOption(UgService* service, int attempts) {
  if (const int rc = CheckService(service)) return rc;
  service->options |= UgService::kOptionResolveHosts;
  service->resolverAttempts = attempts;
  return 0;
}

int UG_SetOldOption(UgService* service, int value) {
  if (const int rc = CheckService(service)) return rc;
  service->options |= UgService::kOptionOld;
  // A value below 1 is reported as an error but still takes effect: 0 leaves the option on with
  // 1000 stored.
  if (value < 1) {
    service->oldOption = 1000;
    return UG_ERR_ARGUMENT;
  }
  service->oldOption = value;
  return 0;
}

UgService* ugseo(UgService* service) {
  if (CheckService(service) != 0) return nullptr;
  // With this bit Status answers 0 even for a list that has no date.
  service->options |= UgService::kOptionNoAgeChecks;
  return service;
}

int UG_SharedMemRoutines(UgService* service, void* user, UgSharedMemAlloc allocate, UgSharedMemFree release) {
  if (const int rc = CheckService(service)) return rc;
  // The two kinds of host routines exclude each other: once one is installed the other is refused.
  // The user pointer may be null, as only the functions are checked.
  if (service->routines.MappedFiles() || allocate == nullptr || release == nullptr) return UG_ERR_ARGUMENT;
  service->routines.sharedUser = user;
  service->routines.sharedAlloc = allocate;
  service->routines.sharedFree = release;
  service->options |= UgService::kOptionSharedMemory;
  return 0;
}

int UG_MappedFileRoutines(UgService* service, void* user, UgMappedFileOpen open, UgMappedFileClose close) {
  if (const int rc = CheckService(service)) return rc;
  if (service->routines.SharedMemory() || open == nullptr || close == nullptr) return UG_ERR_ARGUMENT;
  service->routines.mappedUser = user;
  service->routines.mappedOpen = open;
  service->routines.mappedClose = close;
  service->options |= UgService::kOptionMappedFiles;
  return 0;
}

int UG_CategoryServer(UgService* service, const char* address, int port, int flag) {
  if (const int rc = CheckService(service)) return rc;
  return urlgrade::Guarded([&] { return service->server.Configure(address, port, flag); });
}

}  // extern "C"
