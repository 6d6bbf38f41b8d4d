/*
 * Takes the suite off the machine once the user has agreed. RunUninstall drives it: running parts
 * are asked to stop, the link engine's range files are deleted, the programs of the step table run
 * one after another with their removal switches, and the desktop entries go last. The other
 * functions supply the folders, candidate paths and deletions for that sequence. Only a refusal
 * ends the run early; a part that will not stop, a missing file or a program that cannot be
 * started is passed over, and the result is still 0.
 */
#include "tools/Uninstall.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/registry/Paths.h"
#include "platform/registry/Registry.h"
#include "tools/StopAll.h"

extern char** environ;

namespace {

constexpr char kAppPathsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Corvantile.exe";
constexpr char kRangesFile[] = "LNM.IpRanges";
constexpr char kShortcut[] = "Linkwatch.desktop";
constexpr char kDefaultDataDirs[] = "/usr/local/share:/usr/share";

// An empty folder stays empty, so an unknown folder never turns into "/".
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Directories usually carry execute permission too, so access alone would accept one; the
// regular-file test rules that out.
bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void RemoveFile(const std::string& path) {
  // A file that is not there is no error; nor is anything else the uninstall cannot mend.
  ::unlink(path.c_str());
}

}  // namespace

const std::vector<UninstallStep>& UninstallSteps() {
  static const std::vector<UninstallStep> steps = {
      {"TzBrowserSetup", "-uninstall", true}, {"corvantile", "-uninstall", true},
      {"LNMNT", "-uninstall", false},         {"lnm", "-removeitall", true},
      {"corvantile", "-removeitall", true},
  };
  return steps;
}

std::vector<std::string> CandidatePaths(const UninstallStep& step, const std::string& ownFolder,
                                        const std::string& installFolder) {
  std::vector<std::string> paths;
  // The folder must already end in '/', since the program name is simply appended. With "/opt/a/"
  // and "/opt/b/", lnm gives /opt/a/lnm and then /opt/b/lnm, while LNMNT gives only the first;
  // equal folders give one path, not two.
  if (!ownFolder.empty()) paths.push_back(ownFolder + step.program);
  if (step.installFolderToo && !installFolder.empty() && installFolder != ownFolder)
    paths.push_back(installFolder + step.program);
  return paths;
}

std::string OwnProgramFolder() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the text is bounded by the returned length.
  // /opt/tz/remove gives /opt/tz/.
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return std::string();
  const std::string_view path(buffer, static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string InstallFolder() {
  std::string folder;
  if (!tz::Registry::GetString(tz::RegRoot::kLocalMachine, kAppPathsKey, "Path", &folder))
    return std::string();
  // Only an absolute folder: a relative one would name the current folder.
  if (folder.empty() || folder.front() != '/') return std::string();
  return WithSlash(std::move(folder));
}

void RemoveLinkEngineFiles() {
  const std::string ranges = WithSlash(tz::MachineDir()) + kRangesFile;
  RemoveFile(ranges);
  RemoveFile(ranges + ".Backup");
  RemoveFile(ranges + ".Tmp");
}

void RemoveStartMenuShortcuts() {
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An unset and an empty variable both mean the default folders.
  std::string_view rest = dirs != nullptr && *dirs != '\0' ? dirs : kDefaultDataDirs;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    // Without a colon the count is npos and the whole rest is taken. "/a::b:/c/" visits /a and
    // /c/; the empty entry and b are skipped.
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // A relative entry would name a folder below wherever the uninstaller happens to run.
    if (dir.empty() || dir.front() != '/') continue;
    RemoveFile(WithSlash(std::string(dir)) + "applications/" + kShortcut);
  }
}

bool RunAndWait(const std::string& path, const char* option) {
  // argv needs writable strings, hence the copies.
  std::string program = path;
  std::string argument = option;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The child's exit status is not looked at: true means it was started and waited for, not that
  // it succeeded.
  return true;
}

int RunUninstall(const UninstallConfirm& confirm, const UninstallOptions& options) {
  // A missing callback counts as a refusal, and at this point nothing has been touched.
  if (!confirm || confirm(kUninstallQuestion, kUninstallCaption) != kAnswerYes) return -1;
  if (options.stopAll) {
    options.stopAll();
  } else {
    StopAllOptions stop;
    stop.limit = kUninstallStopLimit;
    // The removal goes on without what would not end; the uninstaller's output says what.
    for (const std::string& part : SignalStopAll(stop))
      std::fprintf(stderr, "uninstall: %s has not ended\n", part.c_str());
  }
  RemoveLinkEngineFiles();
  // Both folders are read once, before any program runs, so what a step does to the registry
  // cannot change where later steps look.
  const std::string own = OwnProgramFolder();
  const std::string install = InstallFolder();
  for (const UninstallStep& step : UninstallSteps()) {
    for (const std::string& path : CandidatePaths(step, own, install)) {
      // The first candidate that starts ends the search for this step, even if it then fails; one
      // that cannot be started lets the next folder be tried.
      if (IsExecutableFile(path) && RunAndWait(path, step.option)) break;
    }
  }
  RemoveStartMenuShortcuts();
  std::this_thread::sleep_for(options.settle);
  return 0;
}
