// The engine host run by an ordinary user on its default ports (80 and 913), which only a
// program with the right to bind ports below 1024 may take: refused with both ways out named,
// and listening once the run script has given the host that right. The test drops to the
// user "nobody"; it needs root for that and for the grant.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

const char kAccepting[] = "status 138: Accepting Connections";
constexpr unsigned kProxyPort = 80;
constexpr unsigned kConfigPort = 913;

// Brings the loopback interface of the calling process's (new) network namespace up.
bool LoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::memcpy(request.ifr_name, "lo", 3);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

// Whether this process may make a network namespace of its own (a container may refuse it).
bool CanUnshareNetwork() {
  const pid_t child = ::fork();
  if (child == 0) _exit(::unshare(CLONE_NEWNET) == 0 && LoopbackUp() ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether root can bind `port` on every address just now.
bool PortIsFree(unsigned port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

// Whether a user other than the owner may go through `folder` and every folder above it.
bool OthersMayEnter(std::filesystem::path folder) {
  for (int depth = 0; depth < 64; ++depth) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    if (folder == folder.root_path() || folder.empty()) return true;
    folder = folder.parent_path();
  }
  return false;
}

// The lowest port that any user may bind in this process's network namespace.
unsigned UnprivilegedPortStart() {
  std::ifstream in("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  unsigned start = 1024;
  in >> start;
  return start;
}

// Runs a program to its end; its exit code and output (standard error folded in).
struct Finished {
  std::optional<int> exit;
  std::vector<std::string> lines;
};
Finished RunToEnd(const std::vector<std::string>& argv) {
  ChildProcess child(argv, [] { return ::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0; });
  Finished done;
  for (int i = 0; i < 100; ++i) {
    const std::string line = child.ReadLine(60s);
    if (line.empty()) break;
    done.lines.push_back(line);
  }
  done.exit = child.WaitForExit(60s);
  return done;
}

class EngineLowPortsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "dropping to an ordinary user and granting the right need root";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "there is no user nobody";
    m_uid = nobody->pw_uid;
    m_gid = nobody->pw_gid;
    ASSERT_TRUE(m_folder.Made());
    struct statvfs mount {};
    ASSERT_EQ(::statvfs(m_folder.Path().c_str(), &mount), 0);
    if ((mount.f_flag & ST_NOSUID) != 0) GTEST_SKIP() << "the temporary folder is mounted nosuid";
    if (!OthersMayEnter(std::filesystem::path(m_folder.Path()).parent_path()))
      GTEST_SKIP() << "other users cannot reach the temporary folder";
    std::filesystem::permissions(m_folder.Path(), std::filesystem::perms(0755));
    // The host, the engine beside it and the categoriser beside that, as a build leaves them.
    const std::filesystem::path built = std::filesystem::path(TZ_HOST_PROGRAM).parent_path();
    std::filesystem::create_directory(m_folder / "bin");
    for (const char* name : {"corvantile", "libCorvantile.so", "liburlgrade.so"})
      std::filesystem::copy_file(built / name, m_folder / ("bin/" + std::string(name)));
    for (const char* name : {"machine", "user"}) {
      std::filesystem::create_directory(m_folder / name);
      ASSERT_EQ(::chown((m_folder / name).c_str(), m_uid, m_gid), 0);
    }
    m_netns = CanUnshareNetwork();
    // Without a namespace of its own the test uses this machine's ports: only while they are
    // free (ctest keeps the suite's other users of them apart).
    if (!m_netns && (!PortIsFree(kProxyPort) || !PortIsFree(kConfigPort)))
      GTEST_SKIP() << "ports 80 and 913 are taken on this machine";
    if (!m_netns && UnprivilegedPortStart() <= kProxyPort)
      GTEST_SKIP() << "on this machine every user may bind port 80";
  }

  std::string Host() const { return m_folder / "bin/corvantile"; }

  // The copied host started as nobody (in a network namespace of its own when one can be
  // made), its standard error folded into its output.
  std::unique_ptr<ChildProcess> StartAsNobody(std::vector<std::string> argv) const {
    const bool netns = m_netns;
    const uid_t uid = m_uid;
    const gid_t gid = m_gid;
    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin",
        "HOME=" + m_folder.Path(),
        "TZ_MACHINE_DIR=" + (m_folder / "machine"),
        "TZ_USER_DIR=" + (m_folder / "user"),
        "TZ_NAMESPACE=lowports" + std::to_string(::getpid()),
        "QT_QPA_PLATFORM=offscreen",
    };
    return std::make_unique<ChildProcess>(
        std::move(argv),
        [netns, uid, gid] {
          if (netns && (::unshare(CLONE_NEWNET) != 0 || !LoopbackUp())) return false;
          return ::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0 && ::setgroups(0, nullptr) == 0 &&
                 ::setgid(gid) == 0 && ::setuid(uid) == 0;
        },
        std::move(environment));
  }

  // Runs `work` where the engine's ports are: on a thread that joined the child's network
  // namespace, or right here without one.
  template <typename Work>
  void InEngineNetwork(const ChildProcess& engine, const Work& work) const {
    if (!m_netns) {
      work();
      return;
    }
    std::thread([&engine, &work] {
      const int fd =
          ::open(("/proc/" + std::to_string(engine.Pid()) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
      ::close(fd);
      work();
    }).join();
  }

  testsupport::TempFolder m_folder{"tz-lowports"};
  uid_t m_uid = 0;
  gid_t m_gid = 0;
  bool m_netns = false;
};

TEST_F(EngineLowPortsTest, RefusedWithBothWaysOutThenListeningOnceTheRunScriptGrantsTheRight) {
  // Refused: the host names the right with the command that gives it, and TzManager.
  {
    std::unique_ptr<ChildProcess> engine = StartAsNobody({Host()});
    const std::string hint =
        "  give this host that right once: sudo setcap cap_net_bind_service=+ep " + Host();
    EXPECT_TRUE(engine->WaitForLine(hint, 60s));
    EXPECT_TRUE(engine->WaitForLine(
        "  take ports from 1024 up, set through TzManager (Tzadmin: Accept Connections on Port).", 10s));
    engine->Signal(SIGTERM);
    EXPECT_EQ(engine->WaitForExit(20s), std::optional<int>(0));
  }

  // The grant, as scripts/run makes it, says what it runs before it runs it.
  const Finished grant = RunToEnd({"/bin/bash", "-c", "source \"$1\" && tz_grant_low_ports \"$2\"", "grant",
                                   std::string(TZ_SOURCE_DIR) + "/scripts/lib/common.sh", Host()});
  EXPECT_EQ(grant.exit, std::optional<int>(0));
  ASSERT_FALSE(grant.lines.empty());
  EXPECT_EQ(
      grant.lines.front(),
      "Giving the engine host the right to bind ports below 1024: setcap cap_net_bind_service=+ep " + Host());

  std::unique_ptr<ChildProcess> engine = StartAsNobody({Host()});
  ASSERT_TRUE(engine->WaitForLine(kAccepting, 60s)) << "the engine did not start";
  std::string answer;
  bool managersReachIt = false;
  InEngineNetwork(*engine, [&answer, &managersReachIt] {
    testsupport::LoopbackOrigin origin("first page");
    ASSERT_TRUE(origin.Ok());
    answer =
        testsupport::GetThroughProxy(kProxyPort, "http://127.0.0.1:" + std::to_string(origin.Port()) + "/");
    const int fd = testsupport::ConnectLoopback(kConfigPort);
    managersReachIt = fd >= 0;
    if (fd >= 0) ::close(fd);
  });
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 200 OK");
  EXPECT_NE(answer.find("first page"), std::string::npos);
  EXPECT_TRUE(managersReachIt);
  engine->Signal(SIGTERM);
  EXPECT_EQ(engine->WaitForExit(20s), std::optional<int>(0));

  // With that right the host runs no engine but its own.
  std::unique_ptr<ChildProcess> other =
      StartAsNobody({Host(), "--library", m_folder / "bin/libCorvantile.so"});
  EXPECT_EQ(other->WaitForExit(30s), std::optional<int>(2));
}

}  // namespace
