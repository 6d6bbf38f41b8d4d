// The README's first steps, top to bottom, with the programs of a build: the configuration
// login set, the engine started, a manager session, a request through the proxy, the link
// engine installed as a service, the link engine in a console with its monitor, and stopall
// ending them all. Ports are free ones set in the hives, as the README says how to change them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "TzOrrery/session/ManagerSettings.h"
#include "common/settings/SettingsStore.h"
#include "platform/registry/Registry.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/e2e/PlainManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;

constexpr char kMonitorSetupKey[] = "Software\\Brambleworks\\Linkwatch\\Setup";
constexpr char kLinkEngineSetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\Setup";

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return testsupport::WaitFor(done, limit, 50ms);
}

// Whether process `pid` holds an established TCP connection to 127.0.0.1:`port`: its
// socket's inode in the kernel's table, and that inode among the process's descriptors.
bool HoldsConnectionTo(pid_t pid, unsigned port) {
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char remote[32];
  std::snprintf(remote, sizeof(remote), "0100007F:%04X", port);
  std::set<std::string> inodes;
  for (int row = 0; row < 100000 && std::getline(table, line); ++row) {
    std::istringstream fields(line);
    std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (peer == remote && state == "01") inodes.insert("socket:[" + inode + "]");
  }
  if (inodes.empty()) return false;
  std::error_code failed;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, failed)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), failed);
    if (!failed && inodes.count(target.string()) > 0) return true;
  }
  return false;
}

TEST(FirstSteps, TheReadmePathFromTheLoginToStopall) {
  E2eEnvironment env;
  const unsigned linkEnginePort = E2eEnvironment::FreePort();
  const unsigned menuPort = E2eEnvironment::FreePort();
  tz::Registry::SetDword(tz::RegRoot::kUsers, kLinkEngineSetupKey, "Port", linkEnginePort);
  tz::Registry::SetDword(tz::RegRoot::kCurrentUser, kMonitorSetupKey, "Port", linkEnginePort);
  tz::Registry::SetDword(tz::RegRoot::kCurrentUser, kMonitorSetupKey, "AppPort", menuPort);
  // The connection-sharing plug-in beside the link engine never reaches this machine's
  // network from a test.
  setenv("TZ_ICS_NFT", (env.Root() + "/nft").c_str(), 1);
  setenv("TZ_ICS_PROC", (env.Root() + "/proc").c_str(), 1);

  // 2. The configuration login, the password on standard input (step 1, the build, is the
  // test's own).
  {
    const std::string input = env.Root() + "/password";
    std::ofstream(input) << "s3cret\n";
    ChildProcess setLogin({TZ_HOST_PROGRAM, "--set-login", "admin"}, [&input] {
      const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
      return fd >= 0 && ::dup2(fd, STDIN_FILENO) == STDIN_FILENO;
    });
    EXPECT_EQ(setLogin.ReadLine(), "Configuration login set.");
    ASSERT_EQ(setLogin.WaitForExit(20s), std::optional<int>(0));
  }

  // 3. The engine, which lets in only that login.
  ChildProcess engine({TZ_HOST_PROGRAM});
  ASSERT_TRUE(engine.WaitForLine("status 138: Accepting Connections", 60s)) << "the engine did not start";
  {
    PlainManager stranger(env.ConfigPort());
    ASSERT_TRUE(stranger.Connected());
    EXPECT_FALSE(stranger.LogIn("admin", "guess"));
  }

  // 4. TzManager connected to the local engine, as its connect dialog leaves it with the
  // password remembered: it adds the engine to its recent list once logged in.
  CManagerSettings settings;
  SavedServers servers;
  servers.names = {"127.0.0.1"};
  servers.ports = {static_cast<int32_t>(env.ConfigPort())};
  servers.userIds = {"admin"};
  servers.passwords = {"s3cret"};
  settings.WriteServers(servers);
  ChildProcess manager({TZ_MANAGER_PROGRAM});
  EXPECT_TRUE(WaitFor(
      [] {
        std::string name;
        return tz::Registry::GetString(tz::RegRoot::kUsers,
                                       std::string(kManagerBaseKey) + "Most Recent Servers", "Server 1",
                                       &name) &&
               name == "127.0.0.1";
      },
      60s))
      << "the manager did not log in";

  // 5. A browser's request through the proxy.
  {
    testsupport::LoopbackOrigin origin("hello through the proxy");
    ASSERT_TRUE(origin.Ok());
    const std::string answer = testsupport::GetThroughProxy(
        env.ProxyPort(), "http://127.0.0.1:" + std::to_string(origin.Port()) + "/");
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 200 OK");
    EXPECT_NE(answer.find("hello through the proxy"), std::string::npos);
  }

  // 6. The link engine installed as a service (while no other link engine runs, as a second
  // one is refused): the unit written, systemd told to read it again.
  {
    const std::string units = env.Root() + "/units";
    std::filesystem::create_directories(units);
    const std::string systemctl = env.Root() + "/systemctl";
    std::ofstream(systemctl) << "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/systemctl.log\"\n";
    std::filesystem::permissions(systemctl, std::filesystem::perms::owner_all);
    setenv("TZ_SYSTEMD_UNIT_DIR", units.c_str(), 1);
    setenv("TZ_SYSTEMCTL", systemctl.c_str(), 1);
    ChildProcess install({TZ_LNMNT_PROGRAM, "-install"});
    EXPECT_EQ(install.ReadLine(), "Linkwatch Engine installed.");
    EXPECT_EQ(install.WaitForExit(20s), std::optional<int>(0));
    EXPECT_TRUE(std::filesystem::exists(units + "/LNMNT.service"));
    std::ifstream log(env.Root() + "/systemctl.log");
    std::string first;
    std::getline(log, first);
    EXPECT_EQ(first, "daemon-reload");
  }

  // 7. The link engine in a console instead, and its monitor; the proxy engine puts its items in the
  // monitor's tray menu.
  ChildProcess linkEngine({TZ_LNM_PROGRAM});
  ASSERT_TRUE(linkEngine.WaitForLine("LNM running", 60s)) << "the link engine did not start";
  ChildProcess monitor({TZ_MONITOR_PROGRAM});
  EXPECT_TRUE(WaitFor([&] { return HoldsConnectionTo(monitor.Pid(), linkEnginePort); }, 60s))
      << "the monitor did not reach the link engine";
  EXPECT_TRUE(WaitFor([&] { return HoldsConnectionTo(engine.Pid(), menuPort); }, 60s))
      << "the proxy engine did not reach the monitor's menu";

  // 8. stopall ends every part, and then itself.
  ChildProcess stopall({TZ_STOPALL_PROGRAM});
  EXPECT_EQ(engine.WaitForExit(60s), std::optional<int>(0));
  EXPECT_EQ(manager.WaitForExit(20s), std::optional<int>(0));
  EXPECT_EQ(linkEngine.WaitForExit(20s), std::optional<int>(0));
  EXPECT_EQ(monitor.WaitForExit(20s), std::optional<int>(0));
  EXPECT_EQ(stopall.WaitForExit(30s), std::optional<int>(0));
}

}  // namespace
