#pragma once

#include "LNM/service/LnmServiceScope.h"

#include <atomic>
#include <cstdint>
#include <string>

// The link engine's entry points that the service host uses, bound by name.
struct LnmEntryPoints {
  int32_t (*initialize)() = nullptr;
  int32_t (*shutDown)() = nullptr;
  int32_t (*postShutDown)() = nullptr;
  void (*run)() = nullptr;
  void (*startedAsService)() = nullptr;
};

// LNMNT: runs the link engine as a systemd service (Type=notify) or in a console, and
// installs and removes its unit.
class CServiceHost {
 public:
  enum class State { kStartPending, kRunning, kStopPending, kStopped };

  static constexpr char kServiceName[] = "LNMNT";
  static constexpr char kDisplayName[] = "Linkwatch Engine";
  static constexpr char kUnitName[] = "LNMNT.service";
  // The service's exit status when it was not started by systemd.
  static constexpr int kExitNotUnderServiceManager = 2;
  // Between a failed start and the next: the link engine refuses while a console engine
  // runs, and the service comes up on the first try after that engine has ended, however
  // long it ran (there is no start limit).
  static constexpr int kRestartSeconds = 15;

  explicit CServiceHost(const LnmEntryPoints& engine) : m_engine(engine) {}

  // What the command line asks for: the first argument, when it begins with '-' or '/',
  // compared whole and without regard to case.
  enum class Command { kService, kInstall, kAutomatic, kRemove, kDebug };
  static Command ParseCommand(int argc, char** argv);
  // The account named after an install switch by "-user NAME" (the word compared as the
  // switches are), empty without one; false when the word comes without a name.
  static bool ParseInstallUser(int argc, char** argv, std::string* user);
  // The systemd unit for `program`, which keeps its state in `machineDir`, run as `user`
  // (root when empty).
  static std::string UnitText(const std::string& program, const std::string& machineDir,
                              const std::string& user);

  // Why the engine does not start when its library cannot be had: on the console and, for
  // the service that systemd started, as the unit's status.
  static void ReportNotStarted(Command command, const std::string& reason);

  // The usage lines, on a terminal only.
  void PrintUsage() const;
  // Runs the engine: start pending, initialize, running, run until it quits, shut down.
  void RunEngine();
  void StopEngine();
  // The service's own start: without a notify socket there is no service manager to run
  // under, and the engine does not start. False then.
  bool EngineServiceMain();
  // Says, on standard error and in the system log, that the service runs only as systemd
  // starts it and how that is done.
  void ReportNotUnderServiceManager();
  // The stop control (SIGTERM), from the signal thread.
  void OnServiceControl();
  // Ctrl+C in a debug run, from the signal thread.
  void OnConsoleControl();
  void RunInConsole();
  // `user`: the account the service runs as, root when empty; it must exist.
  void InstallService(bool automatic, const std::string& user = std::string());
  void RemoveService();
  bool ReportServiceStatus(State state, uint32_t exitCode, uint32_t waitHintMs);
  void LogServiceError(const std::string& text);
  // strerror of the last error with its number, or empty when it would not fit 256 bytes.
  static std::string FormatLastError();

  bool IsDebug() const { return m_debug.load(); }

 private:
  const LnmEntryPoints m_engine;
  std::atomic<bool> m_debug{false};
  std::atomic<bool> m_service{false};
  std::atomic<int> m_lastError{0};
};
