// The link engine host: loads the link engine library and drives it through Initialize,
// Run and ShutDown. SIGINT and SIGTERM ask the engine to stop.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "hosts/SharingRemoval.h"
#include "hosts/shared/EngineHost.h"
#include "platform/core/Module.h"

namespace {

struct Engine {
  int32_t (*initialize)() = nullptr;
  void (*startedAsService)() = nullptr;
  void (*run)() = nullptr;
  int32_t (*shutDown)() = nullptr;
  void (*version)(char*) = nullptr;
};

// A refused shut-down (a dial in progress) is asked again this often, this long.
constexpr auto kShutDownRetry = std::chrono::milliseconds(500);
constexpr auto kShutDownBound = std::chrono::seconds(10);

std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

void Usage() {
  std::fprintf(stderr,
               "usage: lnm [--service] [--library /absolute/path/libLNM.so]\n"
               "Runs the LNM link engine until it is shut down (SIGINT, SIGTERM, stopall or a\n"
               "monitor on this computer).\n");
}

template <typename T>
bool Bind(const tz::Module& module, const char* name, T* slot) {
  std::string error;
  *slot = module.Symbol<T>(name, &error);
  if (!*slot) std::fprintf(stderr, "lnm: the engine library lacks %s: %s\n", name, error.c_str());
  return *slot != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  bool asService = false;
  std::string library = ProgramFolder() + "/libLNM.so";
  for (int i = 1; i < argc; ++i) {
    // The uninstaller runs every host with its uninstall switches; what this host leaves
    // behind is the connection sharing its plug-in turned on.
    if (std::strcmp(argv[i], "-removeitall") == 0) return RemoveConnectionSharing(ProgramFolder());
    if (std::strcmp(argv[i], "-uninstall") == 0) return 0;
    if (std::strcmp(argv[i], "--service") == 0) {
      asService = true;
    } else if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc && argv[i + 1][0] == '/') {
      library = argv[++i];
    } else {
      Usage();
      return 2;
    }
  }

  // A server without a display runs the same engine, with its windows off any screen.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

  Engine engine;
  EngineHost host(argc, argv);
  // The engine library puts its boxes on this application's screen itself: its message-box
  // seam is its own, apart from this program's.
  const tz::Module* loaded =
      host.Load(library, "lnm", {"another link engine runs on this machine", "cannot load the engine: "});
  if (!loaded) return 1;
  const tz::Module& module = *loaded;
  int32_t (*post)() = nullptr;
  if (!Bind(module, "LNMInitialize", &engine.initialize) ||
      !Bind(module, "LNMStartedAsService", &engine.startedAsService) ||
      !Bind(module, "LNMRun", &engine.run) || !Bind(module, "LNMShutDown", &engine.shutDown) ||
      !Bind(module, "LNMVersion", &engine.version) || !Bind(module, "LNMPostShutDown", &post))
    return 1;

  char version[64] = {};
  engine.version(version);
  std::printf("LNM %s\n", version);
  std::fflush(stdout);

  host.SetPostShutDown(post);
  engine.initialize();
  if (asService) engine.startedAsService();
  std::printf("LNM running\n");
  std::fflush(stdout);
  engine.run();

  const auto deadline = std::chrono::steady_clock::now() + kShutDownBound;
  while (engine.shutDown() == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // The engine would not stop in time: end without running the library's exit code.
      host.SetPostShutDown(nullptr);
      std::printf("LNM stopped\n");
      std::fflush(stdout);
      _exit(0);
    }
    std::this_thread::sleep_for(kShutDownRetry);
  }
  host.SetPostShutDown(nullptr);
  std::printf("LNM stopped\n");
  std::fflush(stdout);
  return 0;
}
