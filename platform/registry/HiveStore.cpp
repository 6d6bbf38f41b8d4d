#include "platform/registry/HiveStore.h"

#include <dirent.h>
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
#include <vector>

#include "platform/core/ScopedFd.h"

namespace tz {
namespace {

thread_local std::string t_lastError;

std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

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
  bool swept = false;  // the stale temporaries beside the hive are gone
  Identity identity;
  ScopedFd file;  // keeps the parsed file's inode alive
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

// Incidents met by this thread inside the store, told once its locks are released.
thread_local std::vector<HiveIncident> t_incidents;

std::mutex g_handlerMutex;
HiveIncidentHandler& Handler() {
  static HiveIncidentHandler handler;
  return handler;
}

void Note(HiveIncident::Kind kind, const std::string& hive, const std::string& other, std::string text) {
  // The steps of one operation add up: the caller's last error tells the whole story.
  t_lastError = t_incidents.empty() ? text : t_lastError + "; " + text;
  t_incidents.push_back(HiveIncident{kind, hive, other, std::move(text)});
}

void DeliverIncidents() {
  if (t_incidents.empty()) return;
  std::vector<HiveIncident> incidents;
  incidents.swap(t_incidents);
  HiveIncidentHandler handler;
  {
    std::lock_guard<std::mutex> guard(g_handlerMutex);
    handler = Handler();
  }
  for (const HiveIncident& incident : incidents) {
    if (handler) {
      handler(incident);
    } else {
      std::fprintf(stderr, "%s\n", incident.text.c_str());
    }
  }
}

std::string BackupName(const std::string& path) {
  return path + ".Backup";
}

// The first "<hive>.Bad", "<hive>.Bad.1" ... that does not exist yet.
std::string FreeBadName(const std::string& hivePath) {
  std::string bad = hivePath + ".Bad";
  for (int n = 1; n < 100 && access(bad.c_str(), F_OK) == 0; ++n)
    bad = hivePath + ".Bad." + std::to_string(n);
  return bad;
}

// Moves a damaged file (the hive, or its backup) out of the way so that nothing overwrites
// it. Called with the writers' lock held and only while `path` still names the file that
// failed (`failed`). False when the file is still in the way.
bool SetAside(const std::string& hivePath, const std::string& path, const Identity& failed,
              const std::string& problem) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !(Identity::Of(st) == failed)) return true;
  const std::string bad = FreeBadName(hivePath);
  const std::string what =
      path == hivePath ? "registry hive " + path : "backup " + path + " of registry hive";
  if (rename(path.c_str(), bad.c_str()) != 0) {
    t_lastError = what + " is " + problem + " and could not be set aside: " + std::strerror(errno);
    std::fprintf(stderr, "%s\n", t_lastError.c_str());
    return false;
  }
  Note(HiveIncident::Kind::kSetAside, hivePath, bad, what + " is " + problem + "; kept as " + bad);
  return true;
}

class WriterLock {
 public:
  bool Take(const std::string& hivePath) { return Lock(hivePath, LOCK_EX); }
  // Without waiting: false at once while another holds it (and the last error untouched).
  bool TryTake(const std::string& hivePath) {
    const std::string saved = t_lastError;
    const bool taken = Lock(hivePath, LOCK_EX | LOCK_NB);
    t_lastError = saved;
    return taken;
  }
  bool Held() const { return m_fd.Get() >= 0; }

 private:
  bool Lock(const std::string& hivePath, int operation) {
    std::string lockPath = hivePath + ".lock";
    m_fd.Reset(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (m_fd.Get() < 0) {
      t_lastError = ErrnoText("cannot open lock file", lockPath);
      return false;
    }
    while (flock(m_fd.Get(), operation) != 0) {
      if (errno != EINTR) {
        t_lastError = ErrnoText("cannot lock", lockPath);
        m_fd.Reset();
        return false;
      }
    }
    return true;
  }

  ScopedFd m_fd;  // closing it drops the lock
};

// The temporaries a save makes beside the hive: "<hive>.tmp." and the six letters or digits
// that mkostemp puts in place of its XXXXXX.
constexpr size_t kTempSuffixLength = 6;

bool IsTempOf(const std::string& hiveName, const char* name) {
  const std::string prefix = hiveName + ".tmp.";
  const size_t length = std::strlen(name);
  if (length != prefix.size() + kTempSuffixLength || std::strncmp(name, prefix.c_str(), prefix.size()) != 0)
    return false;
  for (size_t i = prefix.size(); i < length; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The temporaries of saves that never ended (the process was killed between the temporary
// and its rename), each a whole copy of the hive. With `remove`, they are unlinked, which
// is safe only under the writers' lock: every save makes and renames its temporary while it
// holds that lock, so none of them belongs to a save still under way. Returns how many
// were found.
int StaleTemporaries(const std::string& hivePath, bool remove) {
  const size_t slash = hivePath.rfind('/');
  const std::string hiveName = slash == std::string::npos ? hivePath : hivePath.substr(slash + 1);
  DIR* dir = opendir(DirOf(hivePath).c_str());
  if (dir == nullptr) return 0;
  int found = 0;
  while (const dirent* entry = readdir(dir)) {
    if (!IsTempOf(hiveName, entry->d_name)) continue;
    ++found;
    if (remove) unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
  return found;
}

enum class LoadResult { kOk, kError };

enum class FileResult {
  kOk,
  kMissing,
  kDamaged,  // `problem` says how
  kError,    // cannot be opened or read: nothing is known about its contents
};

// Reads and parses the hive file at `path` into `hive`; on kOk `file` holds it open.
// `identity` is that of the file read (also on kDamaged, for setting it aside).
FileResult ReadFile(const std::string& path, const std::vector<std::string>& roots, Hive* hive,
                    ScopedFd* file, Identity* identity, std::string* problem) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileResult::kMissing;
    t_lastError = ErrnoText("cannot inspect", path);
    return FileResult::kError;
  }
  ScopedFd opened(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (opened.Get() < 0) {
    if (errno == ENOENT) return FileResult::kMissing;
    t_lastError = ErrnoText("cannot open", path);
    return FileResult::kError;
  }
  if (fstat(opened.Get(), &st) != 0) {
    t_lastError = ErrnoText("cannot inspect", path);
    return FileResult::kError;
  }
  if (!S_ISREG(st.st_mode)) {
    t_lastError = "registry hive " + path + " is not a regular file";
    return FileResult::kError;
  }
  *identity = Identity::Of(st);
  if (st.st_size > HiveStore::kMaxHiveBytes) {
    *problem = "too large to be a hive (" + std::to_string(st.st_size) + " bytes)";
    return FileResult::kDamaged;
  }
  std::string text;
  if (!ReadAll(opened.Get(), st.st_size, &text, path)) return FileResult::kError;
  std::string reason;
  switch (hive->Parse(text, roots, &reason)) {
    case Hive::ParseResult::kOk:
      *file = std::move(opened);
      return FileResult::kOk;
    case Hive::ParseResult::kNewerVersion:
      *problem = "of a newer format (" + reason + ")";
      return FileResult::kDamaged;
    case Hive::ParseResult::kCorrupt:
      *problem = "corrupt (" + reason + ")";
      return FileResult::kDamaged;
  }
  return FileResult::kError;
}

void SetEmpty(CacheEntry* entry) {
  entry->valid = true;
  entry->absent = true;
  entry->file.Reset();
  entry->hive.Clear();
}

void SetLoaded(CacheEntry* entry, ScopedFd file, const Identity& identity) {
  entry->valid = true;
  entry->absent = false;
  entry->identity = identity;
  entry->file = std::move(file);
}

bool Save(const HiveSpec& spec, CacheEntry* entry, bool keepBackup, const std::string* notedBackup = nullptr);
LoadResult Load(const HiveSpec& spec, CacheEntry* entry, bool forceReread, WriterLock* lock, int depth = 0);

// The hive is gone (set aside, or missing): its backup takes its place, written as a new
// hive file so that the backup stays as it was. With the writers' lock held.
LoadResult RestoreBackup(const HiveSpec& spec, CacheEntry* entry) {
  const std::string& path = spec.path;
  const std::string backup = BackupName(path);
  ScopedFd file;
  Identity identity;
  std::string problem;
  switch (ReadFile(backup, spec.roots, &entry->hive, &file, &identity, &problem)) {
    case FileResult::kOk:
      break;
    case FileResult::kMissing:
      SetEmpty(entry);
      Note(HiveIncident::Kind::kStartedEmpty, path, std::string(),
           "registry hive " + path + " has no usable backup: every value it held is gone");
      return LoadResult::kOk;
    case FileResult::kDamaged:
      entry->hive.Clear();
      SetAside(path, backup, identity, problem);
      SetEmpty(entry);
      Note(HiveIncident::Kind::kStartedEmpty, path, std::string(),
           "registry hive " + path + " has no usable backup: every value it held is gone");
      return LoadResult::kOk;
    case FileResult::kError:
      entry->hive.Clear();
      return LoadResult::kError;
  }
  const std::string report = "registry hive " + path + " restored from its backup " + backup;
  if (!Save(spec, entry, false)) {
    // No room for a copy: the backup itself becomes the hive.
    if (rename(backup.c_str(), path.c_str()) != 0) {
      t_lastError = ErrnoText("cannot restore the backup", backup);
      entry->hive.Clear();
      entry->valid = false;
      return LoadResult::kError;
    }
    SetLoaded(entry, std::move(file), identity);
  }
  Note(HiveIncident::Kind::kBackupUsed, path, backup, report);
  return LoadResult::kOk;
}

// Brings `entry` up to date with the file at `path`. With `lock` null, the lock is taken
// here when damage has to be dealt with; otherwise the caller holds it already.
LoadResult Load(const HiveSpec& spec, CacheEntry* entry, bool forceReread, WriterLock* lock, int depth) {
  const std::string& path = spec.path;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (!forceReread && entry->valid && !entry->absent && entry->identity == Identity::Of(st))
      return LoadResult::kOk;
  } else if (errno != ENOENT) {
    t_lastError = ErrnoText("cannot inspect", path);
    return LoadResult::kError;
  }

  ScopedFd file;
  Identity identity;
  std::string problem;
  entry->valid = false;
  const FileResult read = ReadFile(path, spec.roots, &entry->hive, &file, &identity, &problem);
  if (read == FileResult::kOk) {
    SetLoaded(entry, std::move(file), identity);
    return LoadResult::kOk;
  }
  entry->hive.Clear();
  if (read == FileResult::kError) return LoadResult::kError;
  if (read == FileResult::kMissing && access(BackupName(path).c_str(), F_OK) != 0) {
    SetEmpty(entry);
    return LoadResult::kOk;
  }
  // Damage, or a backup without its hive: dealt with under the lock, where nobody else
  // writes meanwhile.
  WriterLock ownLock;
  if (!lock) {
    if (!ownLock.Take(path)) return LoadResult::kError;
    lock = &ownLock;
  }
  if (depth >= 3) {
    t_lastError = "registry hive " + path + " keeps changing while it is read";
    return LoadResult::kError;
  }
  if (read == FileResult::kDamaged) {
    if (!SetAside(path, path, identity, problem)) return LoadResult::kError;
  }
  // Someone else may have dealt with it (or written a new hive) before the lock was ours.
  if (stat(path.c_str(), &st) == 0 || errno != ENOENT) return Load(spec, entry, true, lock, depth + 1);
  return RestoreBackup(spec, entry);
}

// Writes `bytes` as the backup of the hive at `path`, whole or not at all.
bool WriteBackup(const std::string& path, const std::string& bytes) {
  const std::string temp = BackupName(path) + ".tmp";
  unlink(temp.c_str());
  ScopedFd copy(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (copy.Get() < 0) return false;
  if (!WriteAll(copy.Get(), bytes) || fsync(copy.Get()) != 0 ||
      rename(temp.c_str(), BackupName(path).c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// Keeps the hive file that a save is about to replace as the backup: a second name for the
// same file where the file system allows it (the hive is never written in place), else a
// copy of the bytes that `file` holds open.
void KeepBackup(const std::string& path, int file) {
  const std::string backup = BackupName(path);
  const std::string temp = backup + ".tmp";
  unlink(temp.c_str());
  if (link(path.c_str(), temp.c_str()) == 0) {
    if (rename(temp.c_str(), backup.c_str()) == 0) return;
    unlink(temp.c_str());
  }
  struct stat st {};
  std::string bytes;
  if (file < 0 || fstat(file, &st) != 0 || !ReadAll(file, st.st_size, &bytes, path)) return;
  WriteBackup(path, bytes);
}

bool Save(const HiveSpec& spec, CacheEntry* entry, bool keepBackup, const std::string* notedBackup) {
  const std::string& path = spec.path;
  std::string dir = DirOf(path);
  std::string pattern = path + ".tmp.XXXXXX";
  ScopedFd file(mkostemp(pattern.data(), O_CLOEXEC));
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
  // Only a file that parsed is kept: the tree in memory came from it.
  if (notedBackup != nullptr) {
    // The note must reach the backup before the hive moves on, or the save does not happen.
    if (!WriteBackup(path, *notedBackup)) return fail("cannot keep the backup of " + path + " beside");
  } else if (keepBackup && entry->valid && !entry->absent) {
    KeepBackup(path, entry->file.Get());
  }
  if (rename(temp.c_str(), path.c_str()) != 0) return fail("cannot rename to " + path + ":");
  ScopedFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Get() >= 0) fsync(dirFd.Get());
  SetLoaded(entry, std::move(file), Identity::Of(st));
  return true;
}

}  // namespace

RegStatus HiveStore::Read(const HiveSpec& spec, const std::function<RegStatus(const Hive&)>& read) {
  RegStatus status = RegStatus::kError;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    CacheEntry& entry = Cache()[spec.path];
    if (!entry.swept) {
      // A reader does not wait for the lock: while a writer holds it, the sweep waits for a
      // later load or write of this process.
      WriterLock lock;
      if (StaleTemporaries(spec.path, false) == 0) {
        entry.swept = true;
      } else if (lock.TryTake(spec.path)) {
        StaleTemporaries(spec.path, true);
        entry.swept = true;
      }
    }
    if (Load(spec, &entry, false, nullptr) != LoadResult::kOk) {
      entry.valid = false;
    } else {
      status = read(entry.hive);
    }
  }
  DeliverIncidents();
  return status;
}

bool HiveStore::Write(const HiveSpec& spec, const std::function<bool(Hive*)>& change, bool* changed,
                      const std::function<void(Hive*)>& noteInBackup) {
  if (changed) *changed = false;
  bool ok = false;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    CacheEntry& entry = Cache()[spec.path];
    WriterLock lock;
    if (!lock.Take(spec.path)) return false;
    if (!entry.swept) {
      StaleTemporaries(spec.path, true);
      entry.swept = true;
    }
    if (Load(spec, &entry, true, &lock) != LoadResult::kOk) {
      entry.valid = false;
    } else {
      // The tree as the file held it, for a backup with a note.
      const bool noteBackup = noteInBackup && !entry.absent;
      const std::string replaced = noteBackup ? entry.hive.Serialize() : std::string();
      if (!change(&entry.hive)) {
        ok = true;
      } else {
        if (changed) *changed = true;
        std::string noted;
        if (noteBackup) {
          Hive backup;
          std::string reason;
          backup.Parse(replaced, spec.roots, &reason);
          noteInBackup(&backup);
          noted = backup.Serialize();
        }
        ok = Save(spec, &entry, true, noteBackup ? &noted : nullptr);
        if (!ok) entry.valid = false;  // the tree holds the unsaved change: read again next time
      }
    }
  }
  DeliverIncidents();
  return ok;
}

void HiveStore::SetIncidentHandler(HiveIncidentHandler handler) {
  std::lock_guard<std::mutex> guard(g_handlerMutex);
  Handler() = std::move(handler);
}

std::string HiveStore::LastError() {
  return t_lastError;
}
void HiveStore::SetLastError(std::string text) {
  t_lastError = std::move(text);
}

}  // namespace tz
