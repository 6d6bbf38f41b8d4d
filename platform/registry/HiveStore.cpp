#include "platform/registry/HiveStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace tz {
namespace {

// A hive is a few kilobytes; anything this large is not one of ours.
constexpr off_t kMaxHiveBytes = 64 * 1024 * 1024;

thread_local std::string t_lastError;

std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int Get() const { return m_fd; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};

  static Identity Of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }
  bool operator==(const Identity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

struct CacheEntry {
  bool valid = false;
  bool absent = true;  // no file: an empty hive
  Identity identity;
  Fd file;  // keeps the parsed file's inode alive
  Hive hive;
};

std::mutex g_mutex;
std::map<std::string, CacheEntry>& Cache() {
  static std::map<std::string, CacheEntry> cache;
  return cache;
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool ReadAll(int fd, off_t size, std::string* out, const std::string& path) {
  out->assign(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < out->size()) {
    ssize_t n = pread(fd, out->data() + done, out->size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      t_lastError = ErrnoText("cannot read", path);
      return false;
    }
    if (n == 0) break;  // shorter than its size said: the parser will see the cut
    done += static_cast<size_t>(n);
  }
  out->resize(done);
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Moves an unreadable hive out of the way so that nothing overwrites it. Called with the
// writers' lock held and only while `path` still names the file that failed (`failed`).
// False when the file is still in the way.
bool SetAside(const std::string& path, const Identity& failed, const std::string& reason) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !(Identity::Of(st) == failed)) return true;
  std::string bad = path + ".Bad";
  for (int n = 1; n < 100 && access(bad.c_str(), F_OK) == 0; ++n) bad = path + ".Bad." + std::to_string(n);
  bool moved = rename(path.c_str(), bad.c_str()) == 0;
  if (moved) {
    t_lastError = "registry hive " + path + " is corrupt (" + reason + "); kept as " + bad;
  } else {
    t_lastError = "registry hive " + path + " is corrupt (" + reason +
                  ") and could not be set aside: " + std::strerror(errno);
  }
  std::fprintf(stderr, "%s\n", t_lastError.c_str());
  return moved;
}

class WriterLock {
 public:
  bool Take(const std::string& hivePath) {
    std::string lockPath = hivePath + ".lock";
    m_fd.Reset(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (m_fd.Get() < 0) {
      t_lastError = ErrnoText("cannot open lock file", lockPath);
      return false;
    }
    while (flock(m_fd.Get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        t_lastError = ErrnoText("cannot lock", lockPath);
        m_fd.Reset();
        return false;
      }
    }
    return true;
  }
  bool Held() const { return m_fd.Get() >= 0; }

 private:
  Fd m_fd;  // closing it drops the lock
};

enum class LoadResult { kOk, kError };

// Brings `entry` up to date with the file at `path`. With `lock` null, a corrupt file is
// set aside after taking the lock here; otherwise the caller holds it already.
LoadResult Load(const HiveSpec& spec, CacheEntry* entry, bool forceReread, WriterLock* lock, int depth = 0) {
  const std::string& path = spec.path;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      t_lastError = ErrnoText("cannot inspect", path);
      return LoadResult::kError;
    }
    entry->valid = true;
    entry->absent = true;
    entry->file.Reset();
    entry->hive.Clear();
    return LoadResult::kOk;
  }
  if (!forceReread && entry->valid && !entry->absent && entry->identity == Identity::Of(st))
    return LoadResult::kOk;

  Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.Get() < 0) {
    t_lastError = ErrnoText("cannot open", path);
    return LoadResult::kError;
  }
  if (fstat(file.Get(), &st) != 0) {
    t_lastError = ErrnoText("cannot inspect", path);
    return LoadResult::kError;
  }
  if (!S_ISREG(st.st_mode)) {
    t_lastError = "registry hive " + path + " is not a regular file";
    return LoadResult::kError;
  }
  if (st.st_size > kMaxHiveBytes) {
    t_lastError = "registry hive " + path + " is too large to be a hive";
    return LoadResult::kError;
  }
  std::string text;
  if (!ReadAll(file.Get(), st.st_size, &text, path)) return LoadResult::kError;

  Identity identity = Identity::Of(st);
  std::string reason;
  entry->valid = false;
  switch (entry->hive.Parse(text, spec.roots, &reason)) {
    case Hive::ParseResult::kOk:
      entry->valid = true;
      entry->absent = false;
      entry->identity = identity;
      entry->file = std::move(file);
      return LoadResult::kOk;
    case Hive::ParseResult::kNewerVersion:
      t_lastError = "registry hive " + path + ": " + reason;
      return LoadResult::kError;
    case Hive::ParseResult::kCorrupt:
      break;
  }
  WriterLock ownLock;
  if (!lock) {
    if (!ownLock.Take(path)) return LoadResult::kError;
    lock = &ownLock;
  }
  if (!SetAside(path, identity, reason)) return LoadResult::kError;
  std::string report = t_lastError;
  // Start from whatever now stands at the path (normally nothing).
  if (depth >= 3) return LoadResult::kError;
  LoadResult result = Load(spec, entry, true, lock, depth + 1);
  if (result == LoadResult::kOk) t_lastError = report;  // the caller's result still mentions the loss
  return result;
}

bool Save(const HiveSpec& spec, CacheEntry* entry) {
  const std::string& path = spec.path;
  std::string dir = DirOf(path);
  std::string pattern = path + ".tmp.XXXXXX";
  Fd file(mkostemp(pattern.data(), O_CLOEXEC));
  if (file.Get() < 0) {
    t_lastError = ErrnoText("cannot create a temporary file beside", path);
    return false;
  }
  const std::string& temp = pattern;
  auto fail = [&](const std::string& what) {
    t_lastError = ErrnoText(what, temp);
    unlink(temp.c_str());
    return false;
  };
  if (fchmod(file.Get(), 0600) != 0) return fail("cannot set the mode of");
  if (!WriteAll(file.Get(), entry->hive.Serialize())) return fail("cannot write");
  if (fsync(file.Get()) != 0) return fail("cannot flush");
  struct stat st {};
  if (fstat(file.Get(), &st) != 0) return fail("cannot inspect");
  if (rename(temp.c_str(), path.c_str()) != 0) return fail("cannot rename to " + path + ":");
  Fd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Get() >= 0) fsync(dirFd.Get());
  entry->valid = true;
  entry->absent = false;
  entry->identity = Identity::Of(st);
  entry->file = std::move(file);
  return true;
}

}  // namespace

RegStatus HiveStore::Read(const HiveSpec& spec, const std::function<RegStatus(const Hive&)>& read) {
  std::lock_guard<std::mutex> guard(g_mutex);
  CacheEntry& entry = Cache()[spec.path];
  if (Load(spec, &entry, false, nullptr) != LoadResult::kOk) {
    entry.valid = false;
    return RegStatus::kError;
  }
  return read(entry.hive);
}

bool HiveStore::Write(const HiveSpec& spec, const std::function<bool(Hive*)>& change, bool* changed) {
  if (changed) *changed = false;
  std::lock_guard<std::mutex> guard(g_mutex);
  CacheEntry& entry = Cache()[spec.path];
  WriterLock lock;
  if (!lock.Take(spec.path)) return false;
  if (Load(spec, &entry, true, &lock) != LoadResult::kOk) {
    entry.valid = false;
    return false;
  }
  if (!change(&entry.hive)) return true;
  if (changed) *changed = true;
  if (!Save(spec, &entry)) {
    entry.valid = false;  // the tree holds the unsaved change: read again next time
    return false;
  }
  return true;
}

std::string HiveStore::LastError() {
  return t_lastError;
}
void HiveStore::SetLastError(std::string text) {
  t_lastError = std::move(text);
}

}  // namespace tz
