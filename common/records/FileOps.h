#pragma once

#include "common/records/RecordsScope.h"

#include <cstddef>
#include <string>

// The file-system calls that data files make, one virtual each, so that tests can make a
// single step fail (a full disk, a rename that never happens) without a special file
// system. Every call returns 0 or the errno value of its failure.
class CFileOps {
 public:
  virtual ~CFileOps() = default;

  // Creates a new file (never one that exists, never through a symbolic link), mode 0600.
  virtual int CreateNew(const std::string& path, int* fd);
  // Writes all of `data`, retrying short and interrupted writes.
  virtual int Write(int fd, const char* data, size_t size);
  virtual int Sync(int fd);
  virtual int Close(int fd);
  // Replaces `to` when it exists.
  virtual int Rename(const std::string& from, const std::string& to);
  virtual int Remove(const std::string& path);
  // Makes the renames inside `folder` durable.
  virtual int SyncFolder(const std::string& folder);

  // The real calls.
  static CFileOps& System();
};
