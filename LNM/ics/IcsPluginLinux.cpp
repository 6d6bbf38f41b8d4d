// The connection-sharing plug-in for Linux. Enable turns on IPv4 forwarding and puts a
// masquerade rule for the chosen Internet interface into an nft table of its own; Disable
// takes that table away and turns forwarding off again when Enable had turned it on. That
// Enable turned it on is kept in a file of the machine folder, so that a Disable after the
// engine was restarted (or ended without disabling) still puts forwarding back. Statistics
// are the Internet interface's kernel counters.
//
// nft runs by absolute path with an argument vector, never through a shell, with a fixed
// environment; forwarding is written only at its fixed path. Tests name a stand-in for nft
// in TZ_ICS_NFT and a folder in place of /proc in TZ_ICS_PROC (absolute paths only); the
// machine folder is TZ_MACHINE_DIR's, as for every part of the suite.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "LNM/ics/IcsPlugin.h"

#define ICS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kNftPath[] = "/usr/sbin/nft";
constexpr char kProcRoot[] = "/proc";
constexpr char kNftVariable[] = "TZ_ICS_NFT";
constexpr char kProcVariable[] = "TZ_ICS_PROC";
constexpr char kForwardingFile[] = "/sys/net/ipv4/ip_forward";
constexpr char kDeviceFile[] = "/net/dev";
constexpr char kMachineVariable[] = "TZ_MACHINE_DIR";
// The machine folder of a process that may change the network, which runs as root.
constexpr char kMachineFolder[] = "/var/lib/brambleworks";
// Present while forwarding is on because Enable turned it on.
constexpr char kForwardingMarker[] = "/LNM.IcsForwarding";
// The table that holds everything Enable adds, and nothing else.
constexpr char kTable[] = "brambleworks_ics";
// nft answers in milliseconds; one that hangs is ended.
constexpr auto kNftBound = std::chrono::seconds(5);
constexpr size_t kMaxDeviceTable = 1024 * 1024;
constexpr size_t kMaxInterfaceName = 15;

std::mutex g_lock;
std::string g_internet;
// Enable found forwarding off and turned it on (the marker file says so across runs).
bool g_forwardingTurnedOn = false;

std::string FromEnvironment(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  return fallback;
}

std::string ProcPath(const char* below) {
  std::string root = FromEnvironment(kProcVariable, kProcRoot);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + below;
}

std::string MarkerPath() {
  std::string folder = FromEnvironment(kMachineVariable, kMachineFolder);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + kForwardingMarker;
}

bool MarkerExists() {
  struct stat st {};
  return lstat(MarkerPath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True once the marker is on disk; the folder is made when missing.
bool WriteMarker() {
  const std::string path = MarkerPath();
  const std::string folder = path.substr(0, path.rfind('/'));
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool ok = write(fd, "1\n", 2) == 2 && fsync(fd) == 0;
  close(fd);
  return ok;
}

void RemoveMarker() {
  unlink(MarkerPath().c_str());
}

// Names that nft takes as a quoted string as they stand.
bool IsSafeInterfaceName(const std::string& name) {
  if (name.empty() || name.size() > kMaxInterfaceName || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string BlockText(const char* field) {
  return std::string(field, strnlen(field, ICS_TEXT_BYTES));
}

void PutWord(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

// Runs nft with one argument, the command text; true when it ran and exited with 0.
bool RunNft(const std::string& commands) {
  const std::string program = FromEnvironment(kNftVariable, kNftPath);
  std::string name = "nft";
  std::string text = commands;
  char* argv[] = {name.data(), text.data(), nullptr};
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char locale[] = "LC_ALL=C";
  char* envp[] = {path, locale, nullptr};
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The engine's sockets and files stay with the engine.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + kNftBound;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Forwarding's switch, opened for writing: without the right to change the network
// configuration the open fails and nothing else is tried.
int OpenForwarding(uint32_t* failure) {
  // Not truncated: opening is also the test of the right, and a test may go no further.
  const int fd = open(ProcPath(kForwardingFile).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    *failure =
        (errno == EACCES || errno == EPERM || errno == EROFS) ? ICS_RESULT_ACCESS_DENIED : ICS_RESULT_FAILED;
  }
  return fd;
}

bool ForwardingIsOn() {
  const int fd = open(ProcPath(kForwardingFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char c = '0';
  const ssize_t n = read(fd, &c, 1);
  close(fd);
  return n == 1 && c == '1';
}

bool WriteForwarding(int fd, bool on) {
  const char* text = on ? "1\n" : "0\n";
  // The switch's text is always two bytes, so writing them over the old ones is the whole
  // change.
  const bool ok = pwrite(fd, text, 2, 0) == 2;
  close(fd);
  return ok;
}

std::string ResetTableCommands() {
  const std::string table = std::string("ip ") + kTable;
  // Adding first makes the delete succeed when the table is not there.
  return "add table " + table + " ; delete table " + table;
}

bool ReadLine(const std::string& name, std::vector<uint64_t>* fields) {
  const int fd = open(ProcPath(kDeviceFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || text.size() + static_cast<size_t>(got) > kMaxDeviceTable) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    if (key != name) continue;
    fields->clear();
    std::string rest(line.substr(colon + 1));
    const char* p = rest.c_str();
    while (*p != '\0') {
      char* after = nullptr;
      errno = 0;
      const unsigned long long value = std::strtoull(p, &after, 10);
      if (after == p) break;
      fields->push_back(static_cast<uint64_t>(value));
      p = after;
    }
    return fields->size() >= 16;
  }
  return false;
}

}  // namespace

// The engine keeps enabled and show-icon itself, and the adapter choices in its settings.
ICS_EXPORT uint32_t IcsGetConfiguration(void* block) {
  if (block == nullptr) return ICS_RESULT_FAILED;
  std::lock_guard<std::mutex> lock(g_lock);
  auto* conf = static_cast<IcsConfigurationBlock*>(block);
  std::memset(conf->internetAdapter, 0, ICS_TEXT_BYTES);
  std::memcpy(conf->internetAdapter, g_internet.data(), g_internet.size());
  return ICS_RESULT_ENGINE_SWITCHES;
}

// Takes the Internet interface; the engine then calls IcsEnable or IcsDisable.
ICS_EXPORT uint32_t IcsSetConfiguration(void* block) {
  if (block == nullptr) return ICS_RESULT_FAILED;
  const auto* conf = static_cast<const IcsConfigurationBlock*>(block);
  const std::string internet = BlockText(conf->internetAdapter);
  if (!internet.empty() && !IsSafeInterfaceName(internet)) return ICS_RESULT_NO_ADAPTER;
  std::lock_guard<std::mutex> lock(g_lock);
  g_internet = internet;
  return ICS_RESULT_ENGINE_SWITCHES;
}

ICS_EXPORT uint32_t IcsEnable(uint32_t) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_internet.empty()) return ICS_RESULT_NO_ADAPTER;
  const bool wasOn = ForwardingIsOn();
  uint32_t failure = ICS_RESULT_FAILED;
  const int fd = OpenForwarding(&failure);
  if (fd < 0) return failure;
  // Written before forwarding goes on, so that no end of the process between the two can
  // leave forwarding on with nobody knowing it was ours.
  const bool marked = !wasOn && WriteMarker();
  if (!WriteForwarding(fd, true)) {
    if (marked) RemoveMarker();
    return ICS_RESULT_FAILED;
  }
  const std::string table = std::string("ip ") + kTable;
  // One nft run is one transaction: a table of ours left from before is replaced whole.
  const std::string commands = ResetTableCommands() + " ; add table " + table + " ; add chain " + table +
                               " postrouting { type nat hook postrouting priority 100 ; policy accept ; } ;" +
                               " add rule " + table + " postrouting oifname \"" + g_internet +
                               "\" masquerade";
  if (!RunNft(commands)) {
    if (!wasOn) {
      const int again = OpenForwarding(&failure);
      if (again >= 0) WriteForwarding(again, false);
      if (marked) RemoveMarker();
    }
    return ICS_RESULT_FAILED;
  }
  if (!wasOn) g_forwardingTurnedOn = true;
  return ICS_RESULT_OK;
}

ICS_EXPORT uint32_t IcsDisable(uint32_t) {
  std::lock_guard<std::mutex> lock(g_lock);
  uint32_t failure = ICS_RESULT_FAILED;
  const int fd = OpenForwarding(&failure);
  if (fd < 0) return failure;
  // The table is ours alone, so removing it removes exactly what Enable added, also when
  // an earlier run of the engine added it.
  const bool removed = RunNft(ResetTableCommands());
  // Ours when this run turned it on, or an earlier run did and did not turn it off.
  if (g_forwardingTurnedOn || MarkerExists()) {
    WriteForwarding(fd, false);
    g_forwardingTurnedOn = false;
    RemoveMarker();
  } else {
    close(fd);
  }
  return removed ? ICS_RESULT_OK : ICS_RESULT_FAILED;
}

ICS_EXPORT uint32_t IcsGetStatistics(void* block) {
  if (block == nullptr) return ICS_RESULT_FAILED;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    name = g_internet;
  }
  if (name.empty()) return ICS_RESULT_NO_ADAPTER;
  std::vector<uint64_t> fields;
  if (!ReadLine(name, &fields)) return ICS_RESULT_NO_ADAPTER;
  auto* stats = static_cast<uint8_t*>(block);
  std::memset(stats, 0, ICS_STATISTICS_BYTES);
  // Received and sent bytes, packets, errors: the low 32 bits of each.
  const size_t order[ICS_STATISTICS_COUNTERS] = {0, 8, 1, 9, 2, 10};
  for (size_t i = 0; i < ICS_STATISTICS_COUNTERS; ++i) {
    PutWord(stats + i * 4, static_cast<uint32_t>(fields[order[i]]));
  }
  std::memcpy(stats + ICS_STATISTICS_TEXT, name.data(), name.size());
  return ICS_RESULT_OK;
}

// Bound by the engine and never called.
ICS_EXPORT uint32_t IcsGetAdapterList(void*) {
  return ICS_RESULT_NOT_IMPLEMENTED;
}
ICS_EXPORT uint32_t IcsSetInternetConnection(void*) {
  return ICS_RESULT_NOT_IMPLEMENTED;
}
ICS_EXPORT uint32_t IcsSetHomenetConnection(void*) {
  return ICS_RESULT_NOT_IMPLEMENTED;
}
ICS_EXPORT uint32_t IcsEnumerateInstalledMappings(void*) {
  return ICS_RESULT_NOT_IMPLEMENTED;
}
ICS_EXPORT uint32_t IcsConnect(void*) {
  return ICS_RESULT_NOT_IMPLEMENTED;
}
ICS_EXPORT uint32_t IcsDisconnect(void*) {
  return ICS_RESULT_NOT_IMPLEMENTED;
}
ICS_EXPORT uint32_t IcsEnumerateClients(void*) {
  return ICS_RESULT_NOT_IMPLEMENTED;
}
ICS_EXPORT uint32_t IcsEnumerateActiveMappings(void*) {
  return ICS_RESULT_NOT_IMPLEMENTED;
}
ICS_EXPORT uint32_t IcsSetMapping(void*) {
  return ICS_RESULT_NOT_IMPLEMENTED;
}
ICS_EXPORT uint32_t IcsGetClientOptions(void*) {
  return ICS_RESULT_NOT_IMPLEMENTED;
}
ICS_EXPORT uint32_t IcsSetClientOptions(void*) {
  return ICS_RESULT_NOT_IMPLEMENTED;
}
