/*
 * Installs and removes unit files, runs systemctl, reports service state and logs errors through
 * direct system calls. The calls share no state of their own, and each reads its settings from the
 * environment, where an empty variable counts as unset. InstallUnit only puts the file in place;
 * having systemd load it is left to the caller, through Systemctl.
 */
#include "platform/service/ServiceManager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tz {

namespace {

constexpr size_t kMaxOutputBytes = 64 * 1024;

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

std::string UnitPath(const std::string& name) {
  return ServiceManager::UnitDir() + "/" + name;
}

// A write may take fewer bytes than asked, so the loop goes on from where the last one stopped and
// retries one that a signal interrupted.
bool WriteAll(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

std::string Trim(std::string text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

}  // namespace

std::string ServiceManager::UnitDir() {
  return EnvOr("TZ_SYSTEMD_UNIT_DIR", "/etc/systemd/system");
}

std::string ServiceManager::SystemctlPath() {
  return EnvOr("TZ_SYSTEMCTL", "/usr/bin/systemctl");
}

bool ServiceManager::UnitExists(const std::string& name) {
  struct stat info {};
  // lstat does not follow links, so a symlink counts as a unit even when its target is gone.
  return ::lstat(UnitPath(name).c_str(), &info) == 0;
}

bool ServiceManager::InstallUnit(const std::string& name, const std::string& contents) {
  const std::string path = UnitPath(name);
  if (UnitExists(name)) {
    errno = EEXIST;
    return false;
  }
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The fsync comes before the link, so the final name is never given to contents that were not
  // flushed.
  const bool written = WriteAll(fd, contents) && ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  // A unit that appeared meanwhile is not replaced.
  if (written && ::link(temp.c_str(), path.c_str()) == 0) {
    ::unlink(temp.c_str());
    return true;
  }
  // A failed write keeps its own error; otherwise link's is saved before unlink can overwrite it.
  saved = written ? errno : saved;
  ::unlink(temp.c_str());
  errno = saved;
  return false;
}

bool ServiceManager::RemoveUnit(const std::string& name) {
  return ::unlink(UnitPath(name).c_str()) == 0;
}

int ServiceManager::Systemctl(const std::vector<std::string>& args, std::string* output) {
  const std::string path = SystemctlPath();
  if (path.empty() || path.front() != '/') return -1;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> words;
  words.push_back(path);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into `words`, which must not change until the spawn is done.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends are close-on-exec, but the copy made as standard output is not, so it is the
  // only one the child keeps.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string text;
  if (spawned == 0) {
    char buffer[4096];
    // Reading ends when the last write end closes, hence the parent closed its own above. With
    // 65,000 bytes kept and 4,096 read, 536 are appended and the rest dropped.
    for (;;) {
      const ssize_t got = ::read(pipeFds[0], buffer, sizeof(buffer));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      // Read to the end so the child never blocks, but keep only the bound.
      if (text.size() < kMaxOutputBytes)
        text.append(buffer, std::min(static_cast<size_t>(got), kMaxOutputBytes - text.size()));
    }
  }
  ::close(pipeFds[0]);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (output != nullptr) *output = Trim(std::move(text));
  // A child ended by a signal also gives -1, though `output` is filled by then.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ServiceManager::HasNotifySocket() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  return path != nullptr && *path != '\0';
}

bool ServiceManager::Notify(const std::string& state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || *path == '\0') return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(path);
  if (length >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path, length);
  // An address that begins with '@' is in the abstract namespace.
  if (path[0] == '@') address.sun_path[0] = '\0';
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Counts the name without a closing zero, since in the abstract namespace each counted byte
  // belongs to the name.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const bool sent =
      ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), size) ==
      static_cast<ssize_t>(state.size());
  ::close(fd);
  return sent;
}

void ServiceManager::LogError(const std::string& ident, const std::string& text) {
  const char* file = std::getenv("TZ_SERVICE_LOG");
  if (file != nullptr && *file != '\0') {
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      WriteAll(fd, ident + ": " + text + "\n");
      ::close(fd);
    }
    return;
  }
  openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
  // The text is passed as an argument, so a percent sign in it is not read as a format.
  syslog(LOG_ERR, "%s", text.c_str());
  closelog();
}

}  // namespace tz
