// The engine host: loads the proxy engine library, prints what it reports and drives it
// through Initialize, Run and ShutDown. SIGINT and SIGTERM ask the engine to stop.
// With --set-login it sets the engine's configuration login instead, which is how an
// engine that lost its settings is opened to managers again.
#include <sys/auxv.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "common/records/ErrorSink.h"
#include "common/settings/ConfigLoginLock.h"
#include "engine/control/Corvantile.h"
#include "hosts/shared/EngineHost.h"
#include "platform/core/Module.h"
#include "platform/net/SocketError.h"
#include "platform/registry/Registry.h"
#include "platform/service/ServiceManager.h"

namespace {

// The entry points as the library's own header declares them, bound by name at run time.
struct Engine {
  decltype(&CorvantileInitialize) initialize = nullptr;
  decltype(&CorvantileStartedAsService) startedAsService = nullptr;
  decltype(&CorvantileRun) run = nullptr;
  decltype(&CorvantileShutDown) shutDown = nullptr;
  decltype(&CorvantileSetErrorCallback) setErrorCallback = nullptr;
  decltype(&CorvantileSetStatusCallback) setStatusCallback = nullptr;
  decltype(&CorvantileVersion) version = nullptr;
};

// Listening sockets that could not be made or could not listen, and the socket error of
// a port that this process may not bind.

std::string ProgramPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// An ordinary user may not bind ports below 1024 (the proxy's 80 and the managers' 913 by
// default): said once, with both ways out.
void ExplainRefusedPort() {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  const std::string path = ProgramPath();
  std::fprintf(stderr,
               "corvantile: ports below 1024 (80 and 913 by default) need the right to bind them. Either\n"
               "  give this host that right once: sudo setcap cap_net_bind_service=+ep %s\n"
               "  (scripts/run offers it), or let an engine that can start (as root, or with that right)\n"
               "  take ports from 1024 up, set through TzManager (Tzadmin: Accept Connections on Port).\n",
               path.empty() ? "corvantile" : path.c_str());
}

void OnError(int32_t kind, int32_t code, const char* text) {
  std::fprintf(stderr, "error %d (%d): %s\n", kind, code, text ? text : "");
  if ((kind == ErrorKind::kErrorCannotListen || kind == ErrorKind::kErrorCannotCreateListen) &&
      code == tz::kWsaeAcces)
    ExplainRefusedPort();
  std::fflush(stderr);
}

// A host given rights by its file (the right to bind low ports) runs for any user who starts
// it: it takes code only from its own folder and the system's, never from where the
// caller's environment points.
bool RunsWithGrantedRights() {
  return getauxval(AT_SECURE) != 0;
}

void DropCallerPluginPaths() {
  for (const char* name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORMTHEME",
                           "QT_QPA_GENERIC_PLUGINS", "QT_STYLE_OVERRIDE"})
    unsetenv(name);
}

// The engine's last start-up status: from here on it serves.
constexpr int32_t kAcceptingConnections = 138;

void OnStatus(int32_t stringId, int32_t, const char* text) {
  std::printf("status %d: %s\n", stringId, text ? text : "");
  std::fflush(stdout);
  // Started by systemd as a notify service, the unit counts as started only from here, so
  // that what is ordered after it finds the ports open. Without a notify socket, nothing.
  if (stringId == kAcceptingConnections) tz::ServiceManager::Notify("READY=1");
}

std::string ProgramFolder() {
  const std::string exe = ProgramPath();
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

void Usage() {
  std::fprintf(stderr,
               "usage: corvantile [--service] [--library /absolute/path/libCorvantile.so]\n"
               "       corvantile --set-login USERID   (the password is read from standard input)\n"
               "Runs the Corvantile proxy engine until it is shut down (SIGINT, SIGTERM, stopall\n"
               "or the tray menu), or sets the login that managers must give.\n");
}

// One line of standard input, without echo when it is a terminal.
std::string ReadPassword() {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
    std::fprintf(stderr, "Password: ");
    std::fflush(stderr);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string password;
  std::getline(std::cin, password);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

// Writes the login into this computer's settings. An engine reads it when it starts; one
// whose login was locked takes it at the next login of a manager.
int SetLogin(const std::string& userId) {
  const std::string password = ReadPassword();
  if (password.empty()) {
    std::fprintf(stderr, "corvantile: the password must not be empty\n");
    return 2;
  }
  if (!CConfigLoginLock::SetLogin(userId, password)) {
    std::fprintf(stderr, "corvantile: cannot store the login: %s\n", tz::Registry::LastError().c_str());
    return 1;
  }
  std::printf("Configuration login set.\n");
  return 0;
}

template <typename T>
bool Bind(const tz::Module& module, const char* name, T* slot) {
  std::string error;
  *slot = module.Symbol<T>(name, &error);
  if (!*slot) std::fprintf(stderr, "corvantile: the engine library lacks %s: %s\n", name, error.c_str());
  return *slot != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  bool asService = false;
  std::string library = ProgramFolder() + "/libCorvantile.so";
  const bool granted = RunsWithGrantedRights();
  if (granted) DropCallerPluginPaths();
  if (argc == 3 && std::strcmp(argv[1], "--set-login") == 0) return SetLogin(argv[2]);
  // The uninstall extension runs the host with these: this host registers nothing anywhere,
  // so there is nothing for it to remove.
  if (argc == 2 && (std::strcmp(argv[1], "-uninstall") == 0 || std::strcmp(argv[1], "-removeitall") == 0))
    return 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--service") == 0) {
      asService = true;
    } else if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
      if (granted) {
        std::fprintf(stderr,
                     "corvantile: with the rights given to this program it runs only the engine beside it\n");
        return 2;
      }
      library = argv[++i];
    } else {
      Usage();
      return 2;
    }
  }

  // A server without a display runs the same engine, with its window off any screen.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Every proxy connection thread runs an event loop: the plain poll-based one costs less per
  // socket event than the GLib one, and the engine uses nothing GLib offers.
  if (!std::getenv("QT_NO_GLIB")) setenv("QT_NO_GLIB", "1", 1);

  Engine engine;
  // Run's loop ends (or never starts) on a signal; main then calls ShutDown on the engine thread.
  EngineHost host(argc, argv);
  const tz::Module* loaded =
      host.Load(library, "corvantile", {"another engine runs on this machine", "cannot load the engine: "});
  if (!loaded) return 1;
  const tz::Module& module = *loaded;
  if (!Bind(module, "CorvantileInitialize", &engine.initialize) ||
      !Bind(module, "CorvantileStartedAsService", &engine.startedAsService) ||
      !Bind(module, "CorvantileRun", &engine.run) || !Bind(module, "CorvantileShutDown", &engine.shutDown) ||
      !Bind(module, "CorvantileSetErrorCallback", &engine.setErrorCallback) ||
      !Bind(module, "CorvantileSetStatusCallback", &engine.setStatusCallback) ||
      !Bind(module, "CorvantileVersion", &engine.version))
    return 1;
  decltype(&CorvantilePostShutDown) post = nullptr;
  if (!Bind(module, "CorvantilePostShutDown", &post)) return 1;

  char version[64] = {};
  engine.version(version);
  std::printf("Corvantile %s\n", version);
  std::fflush(stdout);

  engine.setErrorCallback(&OnError);
  engine.setStatusCallback(&OnStatus);
  host.SetPostShutDown(post);
  engine.initialize();
  if (asService) engine.startedAsService();
  engine.run();
  tz::ServiceManager::Notify("STOPPING=1");

  // A dial in progress refuses the shut-down; give it time to finish, within a bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (engine.shutDown() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  host.SetPostShutDown(nullptr);
  std::printf("Corvantile stopped\n");
  std::fflush(stdout);
  return 0;
}
