#include "LNM/service/ServiceHost.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/registry/Paths.h"
#include "platform/service/ServiceManager.h"

namespace {

constexpr uint32_t kStartWaitHintMs = 3000;
// A unit still running this long after the stop request is given up on.
constexpr int kMaxStopPolls = 600;

bool EqualsNoCase(const char* a, const char* b) {
  return ::strcasecmp(a, b) == 0;
}

std::string OwnPath() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

// A value inside double quotes as systemd reads unit lines; '%' would start a specifier.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  return out + "\"";
}

bool StartsWithFolder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// Below the folders that ProtectHome= hides.
bool BelowHomes(const std::string& path) {
  for (const char* home : {"/home", "/root", "/run/user"}) {
    if (StartsWithFolder(path, home)) return true;
  }
  return false;
}

// At or below the folders that PrivateTmp= replaces with the service's own.
bool InTemporaryFolders(const std::string& path) {
  for (const char* temporary : {"/tmp", "/var/tmp"}) {
    if (path == temporary || StartsWithFolder(path, temporary)) return true;
  }
  return false;
}

// The part of `path` below /var/lib when it names a folder there plainly (no empty, "." or
// ".." steps), which is what StateDirectory= takes; else empty.
std::string StateDirectoryOf(const std::string& path) {
  const std::string root = "/var/lib";
  if (!StartsWithFolder(path, root)) return std::string();
  const std::string rest = path.substr(root.size() + 1);
  size_t start = 0;
  for (;;) {
    const size_t end = rest.find('/', start);
    const std::string step = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (step.empty() || step == "." || step == "..") return std::string();
    if (end == std::string::npos) return rest;
    start = end + 1;
  }
}

// What a unit's User= may name without quoting: a plain account name.
bool IsUserName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool other = (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!letter && (i == 0 || !other)) return false;
  }
  return true;
}

bool UserExists(const std::string& name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  return ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

bool IsRunningState(const std::string& state) {
  return state == "active" || state == "activating" || state == "reloading" || state == "refreshing" ||
         state == "deactivating";
}

bool UnitFolderUsable() {
  return ::access(tz::ServiceManager::UnitDir().c_str(), W_OK | X_OK) == 0;
}

void Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

CServiceHost::Command CServiceHost::ParseCommand(int argc, char** argv) {
  if (argc < 2 || (argv[1][0] != '-' && argv[1][0] != '/')) return Command::kService;
  const char* word = argv[1] + 1;
  if (EqualsNoCase(word, "install")) return Command::kInstall;
  if (EqualsNoCase(word, "automatic")) return Command::kAutomatic;
  if (EqualsNoCase(word, "remove") || EqualsNoCase(word, "uninstall")) return Command::kRemove;
  if (EqualsNoCase(word, "debug")) return Command::kDebug;
  return Command::kService;
}

bool CServiceHost::ParseInstallUser(int argc, char** argv, std::string* user) {
  user->clear();
  if (argc < 3 || (argv[2][0] != '-' && argv[2][0] != '/') || !EqualsNoCase(argv[2] + 1, "user")) return true;
  if (argc < 4 || argv[3][0] == '\0') return false;
  *user = argv[3];
  return true;
}

std::string CServiceHost::UnitText(const std::string& program, const std::string& machineDir,
                                   const std::string& user) {
  std::string text = "[Unit]\nDescription=" + std::string(kDisplayName) +
                     "\nAfter=network.target\nStartLimitIntervalSec=0\n\n[Service]\nType=notify\nExecStart=" +
                     Quoted(program) + "\nRestart=on-failure\nRestartSec=" + std::to_string(kRestartSeconds) +
                     "\n";
  if (!user.empty()) text += "User=" + user + "\n";
  // The service finds the suite's folders and names where this installation keeps them.
  for (const char* name : {"TZ_MACHINE_DIR", "TZ_USER_DIR", "TZ_NAMESPACE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0')
      text += "Environment=" + Quoted(std::string(name) + "=" + value) + "\n";
  }
  // The engine writes only its machine folder; it needs the rights to bind its port and to
  // change forwarding and the nft table of connection sharing, nothing else of root's.
  text += "NoNewPrivileges=yes\nProtectSystem=strict\n";
  const std::string programFolder = program.substr(0, program.rfind('/'));
  // Folders that the service's own homes and /tmp would hide are bound into them: the
  // program's read-only, the machine folder writable.
  const auto hidden = [](const std::string& path) { return BelowHomes(path) || InTemporaryFolders(path); };
  const std::string state = StateDirectoryOf(machineDir);
  if (!state.empty()) {
    // systemd creates it and hands it to the service's user.
    text += "StateDirectory=" + Quoted(state) + "\nStateDirectoryMode=0700\n";
  } else if (!hidden(machineDir)) {
    text += "ReadWritePaths=" + Quoted(machineDir) + "\n";
  }
  // A build kept in a home: the homes are hidden but for what the engine needs of them.
  text += BelowHomes(machineDir) || BelowHomes(programFolder) ? "ProtectHome=tmpfs\n" : "ProtectHome=yes\n";
  text += "PrivateTmp=yes\n";
  if (hidden(programFolder)) text += "BindReadOnlyPaths=" + Quoted(programFolder) + "\n";
  if (hidden(machineDir)) text += "BindPaths=" + Quoted(machineDir) + "\n";
  text +=
      "AmbientCapabilities=CAP_NET_BIND_SERVICE CAP_NET_ADMIN\n"
      "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_NET_ADMIN\n";
  return text + "\n[Install]\nWantedBy=multi-user.target\n";
}

void CServiceHost::ReportNotStarted(Command command, const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n", kServiceName, reason.c_str());
  std::fflush(stderr);
  if (command == Command::kService && tz::ServiceManager::HasNotifySocket())
    tz::ServiceManager::Notify("STATUS=" + reason);
}

void CServiceHost::PrintUsage() const {
  // Under systemd the lines would only fill the journal on every start.
  if (::isatty(STDOUT_FILENO) == 0) return;
  const char* lines[] = {
      "%s -automatic       to install the service, automatic load at system startup\n",
      "%s -install         to install the service\n",
      "%s -remove          to remove the service\n",
      "%s -uninstall       to remove the service\n",
      "%s -debug <params>  to run as a console app for debugging\n",
  };
  for (const char* line : lines) std::printf(line, kServiceName);
  std::fflush(stdout);
}

std::string CServiceHost::FormatLastError() {
  const int error = errno;
  const std::string text = std::strerror(error);
  char buffer[256];
  if (text.size() + 14 >= sizeof(buffer)) return std::string();
  std::snprintf(buffer, sizeof(buffer), "%s (0x%x)", text.c_str(), static_cast<unsigned>(error));
  return buffer;
}

bool CServiceHost::ReportServiceStatus(State state, uint32_t /*exitCode*/, uint32_t waitHintMs) {
  if (!m_service.load() || m_debug.load()) return true;
  std::string datagram;
  switch (state) {
    case State::kStartPending:
      datagram = "EXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<uint64_t>(waitHintMs) * 1000);
      break;
    case State::kRunning:
      datagram = "READY=1";
      break;
    case State::kStopPending:
      datagram = "STOPPING=1";
      break;
    case State::kStopped:
      // The process's end is the report.
      return true;
  }
  if (tz::ServiceManager::Notify(datagram)) return true;
  LogServiceError("SetServiceStatus");
  return false;
}

void CServiceHost::LogServiceError(const std::string& text) {
  if (m_debug.load()) return;
  m_lastError = errno;
  tz::ServiceManager::LogError(kServiceName, std::string(kServiceName) + " error: " +
                                                 std::to_string(m_lastError.load()) + ": " + text);
}

void CServiceHost::RunEngine() {
  if (!ReportServiceStatus(State::kStartPending, 0, kStartWaitHintMs)) return;
  m_engine.initialize();
  if (!ReportServiceStatus(State::kRunning, 0, 0)) return;
  m_engine.startedAsService();
  m_engine.run();
  // A refused shut-down (a dial in progress) must not run the library's destructors under
  // its dialer thread: the process ends here.
  if (m_engine.shutDown() == 0) std::_Exit(0);
}

void CServiceHost::StopEngine() {
  m_engine.postShutDown();
}

bool CServiceHost::EngineServiceMain() {
  if (!tz::ServiceManager::HasNotifySocket()) {
    ReportNotUnderServiceManager();
    return false;
  }
  m_service = true;
  if (ReportServiceStatus(State::kStartPending, 0, kStartWaitHintMs)) RunEngine();
  ReportServiceStatus(State::kStopped, static_cast<uint32_t>(m_lastError.load()), 0);
  return true;
}

void CServiceHost::ReportNotUnderServiceManager() {
  std::fprintf(stderr,
               "%s: this program is the systemd service %s and does not run from a terminal.\n"
               "Install it with \"%s -install\" and start it with \"systemctl start %s\" (both as root),\n"
               "or run the link engine in this console with \"%s -debug\".\n",
               kServiceName, kUnitName, kServiceName, kServiceName, kServiceName);
  std::fflush(stderr);
  LogServiceError("started without systemd; the link engine does not start");
}

void CServiceHost::OnServiceControl() {
  ReportServiceStatus(State::kStopPending, 0, 0);
  StopEngine();
}

void CServiceHost::OnConsoleControl() {
  Print("Stopping " + std::string(kDisplayName) + ".\n");
  StopEngine();
}

void CServiceHost::RunInConsole() {
  m_debug = true;
  Print("Debugging " + std::string(kDisplayName) + ".\n");
  RunEngine();
}

void CServiceHost::InstallService(bool automatic, const std::string& user) {
  const std::string program = OwnPath();
  if (program.empty()) {
    Print("Unable to install " + std::string(kDisplayName) + " - " + FormatLastError() + "\n");
    return;
  }
  if (!user.empty() && (!IsUserName(user) || !UserExists(user))) {
    // A name that is not an account's plain name is not repeated: it could hold anything.
    Print("Unable to install " + std::string(kDisplayName) + " - no such user" +
          (IsUserName(user) ? ": " + user : std::string()) + "\n");
    return;
  }
  if (!UnitFolderUsable()) {
    Print("OpenSCManager failed - " + FormatLastError() + "\n");
    return;
  }
  if (!tz::ServiceManager::InstallUnit(kUnitName, UnitText(program, tz::MachineDir(), user))) {
    Print("CreateService failed - " + FormatLastError() + "\n");
    return;
  }
  tz::ServiceManager::Systemctl({"daemon-reload"});
  if (automatic) tz::ServiceManager::Systemctl({"enable", kUnitName});
  Print(std::string(kDisplayName) + " installed.\n");
}

void CServiceHost::RemoveService() {
  if (!UnitFolderUsable()) {
    Print("OpenSCManager failed - " + FormatLastError() + "\n");
    return;
  }
  if (!tz::ServiceManager::UnitExists(kUnitName)) {
    errno = ENOENT;
    Print("OpenService failed - " + FormatLastError() + "\n");
    return;
  }
  // A unit that is not running has nothing to stop.
  std::string state;
  tz::ServiceManager::Systemctl({"is-active", kUnitName}, &state);
  if (IsRunningState(state) && tz::ServiceManager::Systemctl({"stop", "--no-block", kUnitName}) == 0) {
    Print("Stopping " + std::string(kDisplayName) + ".");
    for (int poll = 0; poll < kMaxStopPolls; ++poll) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      tz::ServiceManager::Systemctl({"is-active", kUnitName}, &state);
      // A stop that systemd has queued but not begun still shows the unit active.
      if (!IsRunningState(state)) break;
      Print(".");
    }
    const bool stopped = !IsRunningState(state);
    Print("\n" + std::string(kDisplayName) + (stopped ? " stopped.\n" : " failed to stop.\n"));
  }
  tz::ServiceManager::Systemctl({"disable", kUnitName});
  if (!tz::ServiceManager::RemoveUnit(kUnitName)) {
    Print("DeleteService failed - " + FormatLastError() + "\n");
    return;
  }
  tz::ServiceManager::Systemctl({"daemon-reload"});
  Print(std::string(kDisplayName) + " removed.\n");
}
