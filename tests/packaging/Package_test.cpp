// The suite as an administrator gets it: installed into a folder of the build tree as
// `cmake --install` puts it on a machine, packaged by cpack and listed by dpkg-deb, its units
// checked by systemd-analyze, the installed engine started as its unit starts it, and the
// package's maintainer scripts run against a stand-in root.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LNM/service/ServiceHost.h"
#include "platform/named/NamedMutex.h"
#include "platform/registry/Registry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/LoopbackOrigin.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kLibDir = TZ_INSTALL_LIBDIR;  // below the prefix /usr
const std::vector<std::string> kPrograms = {"corvantile", "lnm",     "LNMNT",      "TzManager",
                                            "LNMMonitor", "stopall", "ugwritelist"};
const std::vector<std::string> kLibraries = {"libCorvantile.so", "libLNM.so", "liburlgrade.so",
                                             "libicsapi32.so", "libTzUninstall.so"};
const std::vector<std::string> kDataFiles = {
    "usr/lib/systemd/system/corvantile.service",        "usr/lib/systemd/system/LNMNT.service",
    "usr/share/applications/Linkwatch.desktop",         "usr/share/applications/TzManager.desktop",
    "usr/share/icons/hicolor/32x32/apps/linkwatch.png", "usr/share/icons/hicolor/32x32/apps/tzmanager.png"};

// A folder of this test process below the build tree, emptied first and removed afterwards.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name)
      : m_path(std::string(TZ_TEST_SCRATCH) + "/" + name + "-" + std::to_string(getpid())) {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
    fs::create_directories(m_path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

struct Outcome {
  int exit = -1;  // -1: did not end in time
  std::string output;
};

// Runs `args` with `environment` added to the test's own (or alone, with `only`), standard
// error with standard output, within `limit`.
Outcome RunCommand(std::vector<std::string> args, const std::vector<std::string>& environment = {},
                   std::chrono::seconds limit = 120s, bool only = false) {
  std::vector<std::string> env;
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
  for (char** entry = environ; !only && *entry != nullptr; ++entry) {
    const std::string own = *entry;
    bool replaced = false;
    for (const std::string& given : environment) replaced = replaced || nameOf(given) == nameOf(own);
    if (!replaced) env.push_back(own);
  }
  for (const std::string& entry : environment) env.push_back(entry);
  ChildProcess child(
      std::move(args), [] { return ::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0; }, env);
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto exit = child.WaitForExit(0ms);
    std::string line = child.ReadLine(100ms);
    if (!line.empty()) outcome.output += line + "\n";
    if (exit.has_value() && line.empty()) {
      // What is still in the pipe after the end.
      for (int i = 0; i < 100000; ++i) {
        line = child.ReadLine(50ms);
        if (line.empty()) break;
        outcome.output += line + "\n";
      }
      outcome.exit = *exit;
      return outcome;
    }
    if (std::chrono::steady_clock::now() >= deadline) return outcome;
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text, fs::perms mode = fs::perms::owner_all) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

// Every path below `root`, relative to it.
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> paths;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error))
    paths.insert(fs::relative(it->path(), root).string());
  return paths;
}

// `cmake --install` of this build into `destdir`, as into /usr.
void InstallInto(const std::string& destdir) {
  const Outcome install =
      RunCommand({TZ_CMAKE, "--install", TZ_BUILD_DIR, "--prefix", "/usr"}, {"DESTDIR=" + destdir});
  ASSERT_EQ(install.exit, 0) << install.output;
}

TEST(Install, PutsProgramsLibrariesUnitsAndDesktopFilesInTheirPlaces) {
  ScratchFolder scratch("install");
  const std::string root = scratch.Path() + "/root";
  ASSERT_NO_FATAL_FAILURE(InstallInto(root));
  const std::string libDir = root + "/usr/" + kLibDir;

  for (const std::string& program : kPrograms) {
    SCOPED_TRACE(program);
    const std::string file = libDir + "/" + program;
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(::access(file.c_str(), X_OK), 0);
    // /usr/bin names the program beside its libraries, which it finds from its own file.
    const fs::path link = root + "/usr/bin/" + program;
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::canonical(link), fs::canonical(file));
  }
  for (const std::string& library : kLibraries)
    EXPECT_TRUE(fs::is_regular_file(libDir + "/" + library)) << library;
  for (const std::string& data : kDataFiles) EXPECT_TRUE(fs::is_regular_file(root + "/" + data)) << data;

  for (const std::string& path : Tree(root)) {
    SCOPED_TRACE(path);
    // The static libraries are the build's own; nothing else lies outside /usr.
    EXPECT_NE(fs::path(path).extension(), ".a");
    EXPECT_EQ(path.rfind("usr", 0), 0u);
    const std::string full = root + "/" + path;
    if (fs::is_symlink(full) || !fs::is_regular_file(full) ||
        ReadFile(full).rfind("\x7f"
                             "ELF",
                             0) != 0)
      continue;
    // No installed file searches the build tree for libraries.
    const Outcome dynamic = RunCommand({"/usr/bin/readelf", "-d", full});
    EXPECT_EQ(dynamic.output.find(TZ_BUILD_DIR), std::string::npos) << dynamic.output;
  }

  // The link engine's unit is the one its service host writes for the installed program.
  EXPECT_EQ(ReadFile(root + "/usr/lib/systemd/system/LNMNT.service"),
            CServiceHost::UnitText("/usr/" + kLibDir + "/LNMNT", "/var/lib/brambleworks", ""));
  const std::string unit = ReadFile(root + "/usr/lib/systemd/system/corvantile.service");
  for (const char* line : {"ExecStart=/usr/bin/corvantile --service\n", "User=corvantile\n", "Type=notify\n",
                           "StateDirectory=corvantile\n", "CacheDirectory=corvantile\n",
                           "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;
}

TEST(Package, BuildsWithItsDependenciesScriptsAndVerifiedUnits) {
  ScratchFolder scratch("package");
  const Outcome cpack = RunCommand({TZ_CPACK, "-G", "DEB", "--config",
                                    std::string(TZ_BUILD_DIR) + "/CPackConfig.cmake", "-B", scratch.Path()});
  ASSERT_EQ(cpack.exit, 0) << cpack.output;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(scratch.Path()))
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  ASSERT_EQ(fs::path(deb).filename().string().rfind("corvantile_2.0.1.0_", 0), 0u) << deb;

  const Outcome contents = RunCommand({"/usr/bin/dpkg-deb", "-c", deb});
  ASSERT_EQ(contents.exit, 0) << contents.output;
  for (const std::string& expected : std::vector<std::string>{
           "./usr/bin/corvantile -> ../" + kLibDir + "/corvantile", "./usr/" + kLibDir + "/libCorvantile.so",
           "./usr/" + kLibDir + "/LNMNT", "./usr/lib/systemd/system/corvantile.service",
           "./usr/lib/systemd/system/LNMNT.service", "./usr/share/applications/Linkwatch.desktop"})
    EXPECT_NE(contents.output.find(expected), std::string::npos) << expected << "\n" << contents.output;
  // Files under /etc would be conffiles, and the package lists none.
  EXPECT_EQ(contents.output.find(" ./etc/"), std::string::npos) << contents.output;

  const Outcome depends = RunCommand({"/usr/bin/dpkg-deb", "-f", deb, "Depends"});
  // Read off the programs' libraries, and the user tools of the scripts.
  for (const char* package : {"libqt6core6", "libqt6widgets6", "libnettle8", "adduser"})
    EXPECT_NE(depends.output.find(package), std::string::npos) << package << ": " << depends.output;
  const Outcome info = RunCommand({"/usr/bin/dpkg-deb", "-I", deb});
  for (const char* script : {" postinst", " prerm", " postrm"})
    EXPECT_NE(info.output.find(script), std::string::npos) << script << "\n" << info.output;

  // Both units as systemd reads them, against the programs the package installs.
  const std::string root = scratch.Path() + "/root";
  ASSERT_EQ(RunCommand({"/usr/bin/dpkg-deb", "-x", deb, root}).exit, 0);
  // The targets and slices the units are ordered against, as this machine's systemd has them.
  for (const auto& entry : fs::directory_iterator("/usr/lib/systemd/system")) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".target" || extension == ".slice")
      fs::copy_file(entry.path(), root + "/usr/lib/systemd/system/" + entry.path().filename().string(),
                    fs::copy_options::skip_existing);
  }
  for (const char* unit : {"corvantile.service", "LNMNT.service"}) {
    SCOPED_TRACE(unit);
    const Outcome verify = RunCommand(
        {TZ_SYSTEMD_ANALYZE, "verify", "--root=" + root, root + "/usr/lib/systemd/system/" + unit});
    // It warns of a line it does not understand and goes on: a warning counts as a fault.
    EXPECT_EQ(verify.exit, 0) << verify.output;
    EXPECT_EQ(verify.output, "");
  }
}

// A datagram socket standing in for systemd's notify socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : m_path(path) {
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~NotifySocket() { ::close(m_fd); }
  bool Bound() const { return m_bound; }
  // The next datagram within `limit`; "" when none came.
  std::string Next(std::chrono::milliseconds limit) {
    pollfd entry{m_fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) return std::string();
    char buffer[4096];
    const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }

 private:
  std::string m_path;
  int m_fd = -1;
  bool m_bound = false;
};

// The installed engine with the environment its unit gives it: its folders in
// STATE_DIRECTORY and CACHE_DIRECTORY, a notify socket, and a home and XDG folders that
// must stay empty (the service's user has no home of its own to write).
TEST(InstalledEngine, RunsAsItsUnitStartsItServesAndStopsOnSigterm) {
  ScratchFolder scratch("engine");
  const std::string root = scratch.Path() + "/root";
  ASSERT_NO_FATAL_FAILURE(InstallInto(root));
  const std::string state = scratch.Path() + "/var/lib/corvantile";
  const std::string cache = scratch.Path() + "/var/cache/corvantile";
  const std::string home = scratch.Path() + "/home";
  const std::string tmp = scratch.Path() + "/tmp";  // the unit's private /tmp
  for (const std::string& dir : {state, cache, home, tmp}) fs::create_directories(dir);
  const std::string ns = "pkg" + std::to_string(getpid());

  std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                  "STATE_DIRECTORY=" + state,
                                  "CACHE_DIRECTORY=" + cache,
                                  "NOTIFY_SOCKET=" + scratch.Path() + "/notify",
                                  "TZ_NAMESPACE=" + ns,
                                  "HOME=" + home,
                                  "TMPDIR=" + tmp};
  for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
    env.push_back(std::string(xdg) + "=" + home);
  for (const char* kept : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(kept)) env.push_back(std::string(kept) + "=" + value);

  // The login, set as README says it is set for the service's user, lands in its state folder.
  const Outcome login =
      RunCommand({"/bin/sh", "-c", "echo secret | \"$0\" --set-login admin", root + "/usr/bin/corvantile"},
                 env, 60s, true);
  ASSERT_EQ(login.exit, 0) << login.output;
  EXPECT_EQ(login.output, "Configuration login set.\n");
  EXPECT_TRUE(fs::is_regular_file(state + "/machine.hive"));

  // Free ports in the service's own machine hive, written as the engine will read it.
  const unsigned proxyPort = static_cast<unsigned>(testsupport::FreeLoopbackPort());
  const unsigned configPort = static_cast<unsigned>(testsupport::FreeLoopbackPort());
  setenv("TZ_MACHINE_DIR", state.c_str(), 1);
  setenv("TZ_NAMESPACE", ns.c_str(), 1);
  const std::string base = ".DEFAULT\\Software\\Brambleworks\\Corvantile\\";
  ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, base + "HTTP\\Setup", "Port", proxyPort));
  ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, base + "Orrery\\Setup", "Port", configPort));
  const std::set<std::string> installed = Tree(root);

  NotifySocket notify(scratch.Path() + "/notify");
  ASSERT_TRUE(notify.Bound());
  testsupport::LoopbackOrigin origin("<html>served through the installed engine</html>");
  ChildProcess engine(
      {root + "/usr/bin/corvantile", "--service"}, [] { return true; }, env);
  ASSERT_TRUE(engine.Started());
  ASSERT_TRUE(engine.WaitForLine("status 138: Accepting Connections", 60s));
  EXPECT_EQ(notify.Next(10s), "READY=1");

  const std::string answer =
      testsupport::GetThroughProxy(proxyPort, "http://" + origin.HostPort() + "/page.html");
  EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("served through the installed engine"), std::string::npos) << answer;

  // SIGTERM, which systemd sends to stop the unit, shuts the engine down in order, as stopall does.
  engine.Signal(SIGTERM);
  EXPECT_EQ(notify.Next(10s), "STOPPING=1");
  EXPECT_TRUE(engine.WaitForLine("Corvantile stopped", 30s));
  EXPECT_EQ(engine.WaitForExit(30s).value_or(-1), 0);
  EXPECT_FALSE(tz::NamedMutex::Exists("CorvantileEngineApp"));

  // Its settings and data files in the state folder, the cache and its index in the cache
  // folder, and nothing anywhere else.
  EXPECT_TRUE(fs::is_regular_file(state + "/machine.hive"));
  EXPECT_TRUE(fs::is_regular_file(state + "/Data/Corvantile.IPMasks"))
      << ::testing::PrintToString(Tree(state));
  EXPECT_TRUE(fs::is_regular_file(cache + "/Corvantile.HTTP")) << ::testing::PrintToString(Tree(cache));
  EXPECT_GE(Tree(cache).size(), 2u) << ::testing::PrintToString(Tree(cache));
  EXPECT_TRUE(Tree(home).empty()) << ::testing::PrintToString(Tree(home));
  EXPECT_EQ(Tree(root), installed);
  unsetenv("TZ_MACHINE_DIR");
  unsetenv("TZ_NAMESPACE");
}

// The maintainer scripts against a stand-in root (dpkg's DPKG_ROOT), with the commands that
// would change the machine (user tools, systemctl, the suite's own programs) replaced by
// stand-ins that note how they were called.
TEST(MaintainerScripts, MakeTheUserAndFoldersThenTakeTheServicesDownAndPurge) {
  ScratchFolder scratch("scripts");
  const std::string root = scratch.Path() + "/root";
  const std::string stubs = scratch.Path() + "/stubs";
  const std::string log = scratch.Path() + "/calls";
  const std::string note = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> " + log + "\n";
  for (const char* tool : {"adduser", "deluser", "delgroup", "chown", "systemctl"})
    WriteFile(stubs + "/" + tool, note);
  // Neither the user nor the group exists before postinst; both do afterwards.
  WriteFile(stubs + "/getent", note + "[ -f " + scratch.Path() + "/made ] || exit 2\n");
  WriteFile(stubs + "/adduser", note + "touch " + scratch.Path() + "/made\n");
  WriteFile(stubs + "/timeout", note + "shift\nexec \"$@\"\n");
  for (const char* program : {"lnm", "stopall"}) WriteFile(root + "/usr/" + kLibDir + "/" + program, note);
  fs::create_directories(root + "/run/systemd/system");
  fs::create_directories(root + "/var/lib/brambleworks");
  const std::vector<std::string> env = {"DPKG_ROOT=" + root, "PATH=" + stubs + ":/usr/bin:/bin"};
  const std::string scripts = std::string(TZ_BUILD_DIR) + "/packaging/debian/";
  const auto calls = [&] {
    const std::string text = ReadFile(log);
    fs::remove(log);
    return text;
  };

  Outcome run = RunCommand({scripts + "postinst", "configure"}, env);
  ASSERT_EQ(run.exit, 0) << run.output;
  std::string made = calls();
  EXPECT_NE(made.find("adduser --system --group --quiet --home /var/lib/corvantile --no-create-home"),
            std::string::npos)
      << made;
  for (const char* dir : {"/var/lib/corvantile", "/var/cache/corvantile"}) {
    SCOPED_TRACE(dir);
    EXPECT_TRUE(fs::is_directory(root + dir));
    EXPECT_EQ(fs::status(root + dir).permissions(), fs::perms::owner_all);
    EXPECT_NE(made.find("chown corvantile:corvantile " + root + dir), std::string::npos) << made;
  }
  // The services wait for the administrator, who sets the login first.
  EXPECT_EQ(made.find("start"), std::string::npos) << made;
  EXPECT_EQ(made.find("enable"), std::string::npos) << made;

  // An upgrade leaves the services running and makes no second user.
  ASSERT_EQ(RunCommand({scripts + "prerm", "upgrade", "2.0.1.0"}, env).exit, 0);
  ASSERT_EQ(RunCommand({scripts + "postinst", "configure", "2.0.1.0"}, env).exit, 0);
  made = calls();
  EXPECT_EQ(made.find("adduser"), std::string::npos) << made;
  EXPECT_EQ(made.find("stop"), std::string::npos) << made;
  EXPECT_NE(made.find("systemctl try-restart corvantile.service LNMNT.service"), std::string::npos) << made;

  ASSERT_EQ(RunCommand({scripts + "prerm", "remove"}, env).exit, 0);
  made = calls();
  for (const char* call :
       {"systemctl stop corvantile.service LNMNT.service",
        "systemctl disable corvantile.service LNMNT.service", "lnm -removeitall", "stopall"})
    EXPECT_NE(made.find(call), std::string::npos) << call << "\n" << made;
  ASSERT_EQ(RunCommand({scripts + "postrm", "remove"}, env).exit, 0);
  calls();
  // Removal keeps what the services kept; purge takes it and the user.
  for (const char* dir : {"/var/lib/corvantile", "/var/cache/corvantile", "/var/lib/brambleworks"})
    EXPECT_TRUE(fs::is_directory(root + dir)) << dir;
  ASSERT_EQ(RunCommand({scripts + "postrm", "purge"}, env).exit, 0);
  made = calls();
  for (const char* dir : {"/var/lib/corvantile", "/var/cache/corvantile", "/var/lib/brambleworks"})
    EXPECT_FALSE(fs::exists(root + dir)) << dir;
  EXPECT_NE(made.find("deluser --system --quiet corvantile"), std::string::npos) << made;
}

// The package installed for real and the service started by systemd. It changes the
// machine (a package, a user, a service), so it runs only where it is asked for with
// TZ_PACKAGE_INSTALL=1, on a machine that runs systemd, as root, with port 80 free.
TEST(Package, InstallsAndRunsAsAServiceUnderSystemd) {
  if (!fs::is_directory("/run/systemd/system"))
    GTEST_SKIP() << "this machine does not run systemd (no /run/systemd/system): the package is not "
                    "installed and the service is not started for real here";
  if (::geteuid() != 0) GTEST_SKIP() << "installing the package needs root";
  const char* asked = std::getenv("TZ_PACKAGE_INSTALL");
  if (asked == nullptr || std::string(asked) != "1")
    GTEST_SKIP() << "installing the package changes this machine: run with TZ_PACKAGE_INSTALL=1 to do it";
  if (!testsupport::CanBind("127.0.0.1", 80)) GTEST_SKIP() << "port 80 is taken on this machine";
  ScratchFolder scratch("real");
  ASSERT_EQ(RunCommand({TZ_CPACK, "-G", "DEB", "--config", std::string(TZ_BUILD_DIR) + "/CPackConfig.cmake",
                        "-B", scratch.Path()})
                .exit,
            0);
  std::string deb;
  for (const auto& entry : fs::directory_iterator(scratch.Path()))
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  const Outcome install =
      RunCommand({"/usr/bin/apt-get", "install", "-y", deb}, {"DEBIAN_FRONTEND=noninteractive"}, 300s);
  ASSERT_EQ(install.exit, 0) << install.output;
  ASSERT_EQ(RunCommand({"/bin/sh", "-c",
                        "echo secret | runuser -u corvantile -- env STATE_DIRECTORY=/var/lib/corvantile "
                        "corvantile --set-login admin"})
                .exit,
            0);
  ASSERT_EQ(RunCommand({"/usr/bin/systemctl", "start", "corvantile"}).exit, 0);
  EXPECT_EQ(RunCommand({"/usr/bin/systemctl", "is-active", "corvantile"}).output, "active\n");
  testsupport::LoopbackOrigin origin("<html>served by the service</html>");
  const std::string answer = testsupport::GetThroughProxy(80, "http://" + origin.HostPort() + "/");
  EXPECT_NE(answer.find("served by the service"), std::string::npos) << answer;
  EXPECT_EQ(RunCommand({"/usr/bin/systemctl", "stop", "corvantile"}).exit, 0);
  const Outcome purge =
      RunCommand({"/usr/bin/apt-get", "purge", "-y", "corvantile"}, {"DEBIAN_FRONTEND=noninteractive"});
  EXPECT_EQ(purge.exit, 0) << purge.output;
  EXPECT_FALSE(fs::exists("/var/lib/corvantile"));
  EXPECT_NE(RunCommand({"/usr/bin/getent", "passwd", "corvantile"}).exit, 0);
}

}  // namespace
