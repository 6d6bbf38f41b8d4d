#include "engine/proxy/cache/HttpCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/records/DataFile.h"
#include "common/records/Folders.h"
#include "engine/proxy/records/HttpDate.h"

// Where the cache's documents live on disk: their names, their bodies as they arrive, the
// renames that commit them and the removals that forget them.

namespace {

constexpr const char* kFolderMark = "%2f";

bool IsSafeByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("-_.~=,;+&()'@$", c) != nullptr && c != 0;
}

// Lexical check that `path` is `folder` followed by names that are neither empty, "." nor
// "..", without NUL.
bool LiesBelow(const std::string& path, const std::string& folder) {
  if (folder.size() < 2 || folder.front() != '/' || folder.back() != '/') return false;
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  if (path.find('\0') != std::string::npos || path.size() >= 4096) return false;
  size_t start = folder.size();
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view name(path.data() + start, end - start);
    // A name or path the file system cannot hold is refused here rather than reported as a
    // file error on every fetch of a long URL.
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    start = end + 1;
  }
  return true;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The temporary folder is made when the first body needs it; it is never removed while the
// cache runs, so no lock orders this against anything.
int OpenTemporary(const std::string& tempPath) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(tempPath.c_str(), kFlags, 0600);
  if (fd < 0 && errno == ENOENT) {
    CreateFolderPath(ParentOf(tempPath));
    fd = ::open(tempPath.c_str(), kFlags, 0600);
  }
  return fd;
}

}  // namespace

std::string CHttpCache::TemporaryFolder() const {
  return m_hooks.GetCacheFolder() + kTempFolder + "/";
}

void CHttpCache::RemoveLeftTemporaryFiles() {
  const std::string folder = TemporaryFolder();
  if (!LiesBelow(folder.substr(0, folder.size() - 1), m_hooks.GetCacheFolder())) return;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return;
  // Anything else under that name is not the cache's; it is left alone and bodies are not
  // kept until it is gone (their files cannot be made).
  if (!S_ISDIR(info.st_mode)) return;
  DeleteFolderTree(folder, true);
}

std::string CHttpCache::CanonicalPath(std::string path) {
  size_t from = 0;
  for (;;) {
    const size_t dots = path.find("/../", from);
    if (dots == std::string::npos) break;
    if (dots == 0) {
      from = dots + 1;
      continue;
    }
    const size_t before = path.rfind('/', dots - 1);
    if (before == std::string::npos) {
      from = dots + 1;
      continue;
    }
    path = path.substr(0, before + 1) + path.substr(dots + 4);
    from = 0;
  }
  for (size_t at = path.find("/./"); at != std::string::npos; at = path.find("/./", at)) {
    path.replace(at, 3, "/");
  }
  return path;
}

std::string CHttpCache::EscapeName(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsSafeByte(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (out == ".") return "%2e";
  if (out == "..") return "%2e%2e";
  return out;
}

std::string CHttpCache::DocumentFilePath(const std::string& folder, const std::string& hostKey,
                                         const std::string& canonicalPath) {
  if (hostKey.empty()) return {};
  std::string path = folder + EscapeName(hostKey) + kFolderMark + "/";
  size_t last = canonicalPath.rfind('/');
  if (last == std::string::npos) last = canonicalPath.rfind('\\');
  // The directory part below the host: every "/" or "\" between names is a folder level.
  if (last != std::string::npos && last > 0) {
    size_t start = canonicalPath[0] == '/' || canonicalPath[0] == '\\' ? 1 : 0;
    while (start <= last) {
      size_t end = canonicalPath.find_first_of("/\\", start);
      if (end == std::string::npos || end > last) end = last;
      path += EscapeName(canonicalPath.substr(start, end - start));
      path += kFolderMark;
      path += '/';
      start = end + 1;
    }
  }
  const std::string file = last == std::string::npos ? std::string() : canonicalPath.substr(last + 1);
  path += file.empty() ? std::string(kRootFileName) : EscapeName(file);
  return LiesBelow(path, folder) ? path : std::string();
}

void CHttpCache::WriteBody(const Write& write) {
  CHttpCacheEntry& document = *write.document;
  std::lock_guard<std::mutex> fileLock(document.m_fileLock);
  if (document.m_fileDone || document.m_writeError != 0 || document.m_removed) return;
  if (document.m_fd < 0) {
    document.m_fd = OpenTemporary(document.m_tempPath);
    if (document.m_fd < 0) {
      document.m_writeError = errno;
      return;
    }
  }
  const char* data = write.chunk.data() + write.skip;
  size_t left = write.chunk.size() - write.skip;
  off_t offset = write.offset;
  while (left > 0) {
    const ssize_t done = m_hooks.WriteBody(document.m_fd, data, left, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      document.m_writeError = done < 0 ? errno : EIO;
      return;
    }
    data += done;
    left -= static_cast<size_t>(done);
    offset += done;
  }
}

bool CHttpCache::CommitFile(CHttpCacheEntry& document, int64_t* size) {
  std::lock_guard<std::mutex> fileLock(document.m_fileLock);
  if (document.m_removed || document.m_fileDone) return false;
  document.m_fileDone = true;
  *size = 0;
  if (document.IsMoved()) return true;
  if (document.m_writeError != 0) {
    ReportFileError("Cannot write", document.m_tempPath, document.m_writeError);
    return false;
  }
  // The sizes in the index are 32-bit.
  if (document.m_bodyBytes > static_cast<int64_t>(UINT32_MAX)) return false;
  if (document.m_fd < 0) {
    document.m_fd = OpenTemporary(document.m_tempPath);
    if (document.m_fd < 0) {
      ReportFileError("Cannot create", document.m_tempPath, errno);
      return false;
    }
  }
  const struct timespec times[2] = {{static_cast<time_t>(FromGmtReading(document.m_lastModified)), 0},
                                    {static_cast<time_t>(FromGmtReading(document.m_lastModified)), 0}};
  ::futimens(document.m_fd, times);
  struct stat written {};
  document.m_fileMtime = ::fstat(document.m_fd, &written) == 0 ? static_cast<int64_t>(written.st_mtime) : -1;
  const int closeResult = ::close(document.m_fd);
  document.m_fd = -1;
  if (closeResult != 0) {
    ReportFileError("Cannot write", document.m_tempPath, errno);
    ::unlink(document.m_tempPath.c_str());
    return false;
  }
  std::lock_guard<std::mutex> diskLock(m_diskLock);
  // A document removed while it committed (evicted, replaced, cleared) must not put its file
  // over a later copy of its path: its own end would then delete that file and leave the
  // later copy counted without one. A later copy exists only once this one is removed, so
  // the mark suffices; the generation keeps it so for a file a later copy already placed.
  const auto owner = m_fileOwners.find(document.m_finalPath);
  if (document.m_removed || (owner != m_fileOwners.end() && owner->second > document.m_generation)) {
    ::unlink(document.m_tempPath.c_str());
    return false;
  }
  int renamed = ::rename(document.m_tempPath.c_str(), document.m_finalPath.c_str());
  if (renamed != 0 && errno == ENOENT) {
    CreateFolderPath(ParentOf(document.m_finalPath));
    renamed = ::rename(document.m_tempPath.c_str(), document.m_finalPath.c_str());
  }
  if (renamed != 0) {
    ReportFileError("Cannot rename", document.m_finalPath, errno);
    ::unlink(document.m_tempPath.c_str());
    return false;
  }
  m_fileOwners[document.m_finalPath] = document.m_generation;
  *size = document.m_bodyBytes;
  return true;
}

void CHttpCache::Discard(CHttpCacheEntry& document) {
  std::lock_guard<std::mutex> fileLock(document.m_fileLock);
  document.m_fileDone = true;
  if (document.m_fd >= 0) {
    ::close(document.m_fd);
    document.m_fd = -1;
    ::unlink(document.m_tempPath.c_str());
  }
  std::lock_guard<std::mutex> diskLock(m_diskLock);
  const auto owner = m_fileOwners.find(document.m_finalPath);
  if (owner != m_fileOwners.end() && owner->second == document.m_generation) {
    ::unlink(document.m_finalPath.c_str());
    m_fileOwners.erase(owner);
  }
  RemoveEmptyFolders(ParentOf(document.m_finalPath), m_hooks.GetCacheFolder());
}

// Removes the folder and its parents while they are empty, up to (not including) the cache
// folder. rmdir fails on a folder that is not empty and never follows a link.
void CHttpCache::RemoveEmptyFolders(std::string folderPath, const std::string& cacheFolder) {
  while (folderPath.size() > cacheFolder.size() &&
         LiesBelow(folderPath.substr(0, folderPath.size() - 1), cacheFolder)) {
    folderPath.pop_back();
    if (::rmdir(folderPath.c_str()) != 0) return;
    folderPath = ParentOf(folderPath);
  }
}

void CHttpCache::ReportFileError(const std::string& what, const std::string& path, int error) {
  const int32_t cause = CDataFile::FileErrorCause(error);
  {
    std::lock_guard<tz::BriefMutex> lock(m_lock);
    m_lastError = cause;
  }
  std::string text = what + " \"" + path + "\": " + std::generic_category().message(error);
  if (text.size() > 1024) text.resize(1024);
  // Reports kind 9 and, for a full disk, lets the engine stop the fetches that would fill
  // it further before kind 10.
  CDataFile::ReportFileException(m_sink, text, cause);
}

void CHttpCache::DeleteOwnFiles() {
  const std::string folder = m_hooks.GetCacheFolder();
  if (folder.size() < 2 || folder.front() != '/' || folder.back() != '/') return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  const std::string mark = kFolderMark;
  for (const std::string& name : names) {
    const std::string path = folder + name;
    struct stat info {};
    if (name == "." || name == ".." || ::lstat(path.c_str(), &info) != 0) continue;
    const bool hostFolder = S_ISDIR(info.st_mode) && name.size() > mark.size() &&
                            name.compare(name.size() - mark.size(), mark.size(), mark) == 0;
    const auto isDataFile = [&](const std::string& base) {
      return name == base || name == base + ".Backup" || name == base + ".Bad" || name == base + ".Tmp";
    };
    const bool indexFile =
        S_ISREG(info.st_mode) && (isDataFile(m_indexFileName) || isDataFile(m_indexFileName + ".Headers"));
    if (hostFolder) {
      DeleteFolderTree(path, false);
    } else if (indexFile) {
      ::unlink(path.c_str());
    }
  }
}
