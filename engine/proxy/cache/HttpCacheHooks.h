#pragma once

#include "engine/proxy/cache/ProxyCacheScope.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "common/records/VersionText.h"

class CHttpHeader;

// What the cache needs from the engine, read at each use so that a changed setting applies
// at once. The application implements it over its settings, site lists and client list.
class CHttpCacheHooks {
 public:
  virtual ~CHttpCacheHooks() = default;

  // The cache folder, an absolute path ending with '/'.
  virtual std::string GetCacheFolder() const = 0;
  // The disk limit in units of 1,024,000 bytes; 0 or less disables caching.
  virtual int32_t GetDiskSize() const = 0;
  // The memory that copies of hot documents may hold, in the same units; 0 or less keeps
  // none (every hit reads its file).
  virtual int32_t GetMemorySize() const { return 0; }
  // Seconds between index saves.
  virtual int32_t GetStoreIndexAfter() const = 0;
  // DiskSize 0 or less, the don't-cache site list or the DNS cache's verdict.
  virtual bool IsNoCacheHost(const CHttpHeader& request) const = 0;
  // Clients known by an address; the index is not saved while there are any.
  virtual int32_t GetAddressClientCount() const = 0;
  // Writes body bytes at an offset of a document's file: the count written, or -1 with
  // errno set. Tests make it fail (a full disk) without a special file system.
  virtual ssize_t WriteBody(int fd, const char* data, size_t size, int64_t offset) const {
    return ::pwrite(fd, data, size, static_cast<off_t>(offset));
  }
  // The Server field of served copies: the product name and the engine's version.
  virtual std::string GetServerText() const { return "Corvantile/" + GetVersionText(); }
};
