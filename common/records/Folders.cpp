/*
 * Creates nested folders and deletes whole trees. Deletion checks the path against the refused
 * ones, opens the folder, then empties it depth first through descriptors, so each entry is looked
 * up in its open parent rather than by a path that could change meanwhile. An entry that fails
 * does not stop the others; it makes the result false, and the folders above it stay.
 */
#include "common/records/Folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr mode_t kFolderMode = 0700;
// Deeper trees are not the engines' own; stop rather than run out of descriptors.
constexpr int kMaxDepth = 64;

// "a//b/./c/" -> "a/b/c"; "/" stays "/".
std::string Lexical(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    // Empty parts come from doubled or trailing slashes. A ".." is kept, since cutting it out by
    // text gives the wrong folder after a symbolic link.
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  std::string out = !path.empty() && path[0] == '/' ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// Empty when the path does not exist or cannot be resolved.
std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// HOME may be unset or point elsewhere, so the account's own folder counts too.
std::vector<std::string> HomeFolders() {
  std::vector<std::string> homes;
  if (const char* home = std::getenv("HOME"); home && *home) homes.emplace_back(home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
    homes.emplace_back(entry->pw_dir);
  }
  return homes;
}

// Compares two spellings: the lexical one works without touching the disk, the resolved one
// catches detours such as "/home/u/../u".
bool IsRefused(const std::string& path) {
  const std::string lexical = Lexical(path);
  if (lexical.empty() || lexical == "/") return true;
  const std::string resolved = Resolved(path);
  if (resolved == "/") return true;
  for (const std::string& home : HomeFolders()) {
    if (lexical == Lexical(home)) return true;
    // Two failed resolutions are both empty and must not count as equal.
    if (!resolved.empty() && resolved == Resolved(home)) return true;
  }
  return false;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Empties the folder open as `fd` (which this takes over).
bool EmptyFolder(int fd, int depth) {
  // On success the stream owns fd and closes it; on failure fd still has to be closed here.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  // Names first, deletions after: deleting while reading can make readdir skip entries.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int dirFd = ::dirfd(dir.get());
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that is already gone counts as deleted.
      ok = ok && errno == ENOENT;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      // The top folder is depth 0 and each level keeps a descriptor open while its children are
      // emptied.
      if (depth >= kMaxDepth) {
        ok = false;
        continue;
      }
      // O_NOFOLLOW: if the entry became a link since the stat, it is not entered.
      const int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0 || !EmptyFolder(child, depth + 1)) {
        ok = false;
        continue;
      }
      if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
    } else if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
      ok = false;
    }
  }
  return ok;
}

}  // namespace

bool CreateFolderPath(const std::string& path) {
  bool createdLast = false;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    if (slash > pos) {
      const std::string level = path.substr(0, slash);
      // For "/a/b/" this makes "/a", then "/a/b". Failures are passed over because an existing
      // level fails too; only the last level's result counts.
      createdLast = ::mkdir(level.c_str(), kFolderMode) == 0;
    }
    pos = slash + 1;
  }
  return createdLast;
}

bool DeleteFolderTree(const std::string& path, bool keepFolder) {
  if (IsRefused(path)) return false;
  // Without its trailing '/', so that a link in the last place is not followed either.
  const std::string folder = Lexical(path);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  if (!EmptyFolder(fd, 0)) return false;
  if (keepFolder) return true;
  return ::rmdir(folder.c_str()) == 0;
}
