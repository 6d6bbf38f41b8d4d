/*
 * Wraps the POSIX file calls, turning their -1 and errno convention into a plain result. A durable
 * replacement uses them in order: CreateNew, Write, Sync, Close, Rename, then SyncFolder.
 */
#include "common/records/FileOps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int CFileOps::CreateNew(const std::string& path, int* fd) {
  const int opened = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (opened < 0) return errno;
  *fd = opened;
  return 0;
}

int CFileOps::Write(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd, data + done, size - done);
    if (wrote < 0) {
      // A signal came before any byte was written; done is unchanged, so the same range is tried
      // again.
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero count sets no errno and could keep the loop spinning.
    if (wrote == 0) return EIO;
    done += static_cast<size_t>(wrote);
  }
  return 0;
}

int CFileOps::Sync(int fd) {
  return ::fsync(fd) == 0 ? 0 : errno;
}

int CFileOps::Close(int fd) {
  return ::close(fd) == 0 ? 0 : errno;
}

int CFileOps::Rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int CFileOps::Remove(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int CFileOps::SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // errno is taken before close, which may overwrite it.
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

CFileOps& CFileOps::System() {
  static CFileOps ops;
  return ops;
}
