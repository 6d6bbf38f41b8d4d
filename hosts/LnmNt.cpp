// LNMNT: the link engine as a service, or in a console with -debug; installs and removes
// its systemd unit. The engine library is loaded from this program's own folder, and only
// to run the engine: it refuses while another link engine runs, and removing the running
// service must still work. When it refuses, the engine does not start.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <string>

#include "LNM/service/ServiceHost.h"
#include "hosts/shared/EngineLibrary.h"
#include "hosts/shared/HostSignals.h"
#include "platform/core/Module.h"
#include "platform/service/ServiceManager.h"

namespace {

std::string ProgramFolder() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(length));
  return path.substr(0, path.rfind('/'));
}

template <typename T>
bool Bind(const tz::Module& module, const char* name, T* slot) {
  std::string error;
  *slot = module.Symbol<T>(name, &error);
  if (!*slot) std::fprintf(stderr, "LNMNT: the link engine lacks %s: %s\n", name, error.c_str());
  return *slot != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const CServiceHost::Command command = CServiceHost::ParseCommand(argc, argv);
  switch (command) {
    case CServiceHost::Command::kInstall:
    case CServiceHost::Command::kAutomatic: {
      std::string user;
      if (!CServiceHost::ParseInstallUser(argc, argv, &user)) {
        std::printf("Unable to install %s - -user needs a user name\n", CServiceHost::kDisplayName);
      } else {
        CServiceHost(LnmEntryPoints{}).InstallService(command == CServiceHost::Command::kAutomatic, user);
      }
      std::fflush(stdout);
      return 0;
    }
    case CServiceHost::Command::kRemove:
      CServiceHost(LnmEntryPoints{}).RemoveService();
      std::fflush(stdout);
      return 0;
    case CServiceHost::Command::kDebug:
    case CServiceHost::Command::kService:
      break;
  }

  // Only systemd starts the service: from a terminal it says so before anything of the
  // engine is loaded.
  if (command == CServiceHost::Command::kService && !tz::ServiceManager::HasNotifySocket()) {
    CServiceHost outside(LnmEntryPoints{});
    outside.PrintUsage();
    outside.ReportNotUnderServiceManager();
    return CServiceHost::kExitNotUnderServiceManager;
  }

  // Set once the host exists; read by the signal thread.
  static std::atomic<CServiceHost*> host{nullptr};
  HostSignals::Install([](int signal) {
    CServiceHost* current = host.load();
    if (current == nullptr) return;
    if (current->IsDebug() || signal == SIGINT) {
      current->OnConsoleControl();
    } else {
      current->OnServiceControl();
    }
  });

  QCoreApplication app(argc, argv);
  std::string reason;
  const tz::Module* loaded = EngineLibrary::Load(
      ProgramFolder() + "/libLNM.so",
      {"another link engine runs on this machine", "cannot load the link engine: "}, &reason);
  if (!loaded) {
    CServiceHost::ReportNotStarted(command, reason);
    return 1;
  }
  LnmEntryPoints engine;
  if (!Bind(*loaded, "LNMInitialize", &engine.initialize) ||
      !Bind(*loaded, "LNMShutDown", &engine.shutDown) ||
      !Bind(*loaded, "LNMPostShutDown", &engine.postShutDown) || !Bind(*loaded, "LNMRun", &engine.run) ||
      !Bind(*loaded, "LNMStartedAsService", &engine.startedAsService))
    return 1;

  static CServiceHost service(engine);
  host.store(&service);
  int status = 0;
  if (command == CServiceHost::Command::kDebug) {
    service.RunInConsole();
  } else {
    service.PrintUsage();
    if (!service.EngineServiceMain()) status = CServiceHost::kExitNotUnderServiceManager;
  }
  host.store(nullptr);
  std::fflush(stdout);
  return status;
}
