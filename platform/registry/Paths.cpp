/*
 * Picks the folders for machine-wide, per-user and cached data from the environment. For the first
 * two an explicit override wins, then the folder systemd assigned, then an XDG one, with a system
 * folder tried before XDG for machine data. Nothing is remembered between calls, and a path is
 * returned whether or not its folder could be created.
 */
#include "platform/registry/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tz {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// A relative HOME counts as unset; the password entry of the effective user is asked next.
std::string HomeDir() {
  std::string home = Env("HOME");
  if (!home.empty() && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return "/tmp";
}

// An XDG base folder: only absolute values count, relative ones are ignored.
std::string XdgDir(const char* variable, const char* fallbackBelowHome) {
  std::string dir = Env(variable);
  if (!dir.empty() && dir[0] == '/') return dir;
  return HomeDir() + "/" + fallbackBelowHome;
}

// The first folder of a list that systemd gives in a *_DIRECTORY variable (one entry for
// each folder the unit names, separated by ':'); only an absolute one counts.
std::string ServiceDir(const char* variable) {
  const std::string list = Env(variable);
  // "/a:/b" gives "/a"; without a ':' find returns npos and substr keeps the whole list.
  const std::string first = list.substr(0, list.find(':'));
  return !first.empty() && first[0] == '/' ? first : std::string();
}

bool IsWritableDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Starting at 1 skips the root slash: "/a/b" makes "/a", then at npos the whole path. EEXIST is
  // accepted because parents usually exist or another process may have just made them; the final
  // stat rejects a plain file.
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    std::string prefix = path.substr(0, pos);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) break;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string MachineDir() {
  std::string dir = Env("TZ_MACHINE_DIR");
  if (dir.empty()) dir = ServiceDir("STATE_DIRECTORY");
  if (dir.empty()) {
    const std::string system = "/var/lib/brambleworks";
    // Checked again after MakeDirs, which also succeeds for an existing folder that is not
    // writable.
    if (IsWritableDir(system) || (IsWritableDir("/var/lib") && MakeDirs(system) && IsWritableDir(system)))
      return system;
    dir = XdgDir("XDG_STATE_HOME", ".local/state") + "/brambleworks";
  }
  MakeDirs(dir);
  return dir;
}

std::string UserDir() {
  std::string dir = Env("TZ_USER_DIR");
  if (dir.empty()) dir = ServiceDir("STATE_DIRECTORY");
  if (dir.empty()) dir = XdgDir("XDG_CONFIG_HOME", ".config") + "/brambleworks";
  MakeDirs(dir);
  return dir;
}

std::string CacheDir() {
  const std::string dir = ServiceDir("CACHE_DIRECTORY");
  if (!dir.empty()) return dir;
  std::string machine = MachineDir();
  // Both "/x" and "/x/" give "/x/HTTP Cache", which is not created here.
  if (machine.empty() || machine.back() != '/') machine += '/';
  return machine + "HTTP Cache";
}

std::string Namespace() {
  return Env("TZ_NAMESPACE");
}

}  // namespace tz
