// `lnm -removeitall`, the link engine host's part of an uninstall, against the shipped
// sharing plug-in beside it, the real nft and the kernel's forwarding switch. Every case runs
// in a network namespace of the test's own, made afresh for it, so this machine's forwarding
// and nft tables are never touched.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LNM/ics/IcsPlugin.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr char kNft[] = "/usr/sbin/nft";
constexpr char kForwarding[] = "/proc/sys/net/ipv4/ip_forward";
constexpr char kSharingTable[] = "brambleworks_ics";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Ran {
  std::optional<int> exit;  // none when it did not end in time
  std::string out;          // its standard output, whole
};

// Runs a program by absolute path to its end, at most `limit`, with this process's
// environment; a program still running then is killed.
Ran RunToEnd(std::vector<std::string> args, std::chrono::milliseconds limit = 60s) {
  Ran ran;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return ran;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (spawned) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{fds[0], POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ran.out.append(chunk, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (!spawned) return ran;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      ran.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return ran;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return ran;
    }
    std::this_thread::sleep_for(5ms);
  }
}

class LnmRemoveSharingTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "changing forwarding and nft tables needs root";
    if (access(kNft, X_OK) != 0) GTEST_SKIP() << kNft << " is missing (Debian package nftables)";
    std::string why;
    if (!FreshNetwork(&why)) GTEST_SKIP() << why;
    const Ran probe = RunToEnd({kNft, "list", "ruleset"});
    if (probe.exit != 0) GTEST_SKIP() << "nft cannot work in a network namespace of this machine";

    ASSERT_TRUE(m_home.Made());
    // The real nft and the real /proc of the namespace: no stand-ins.
    unsetenv("TZ_ICS_NFT");
    unsetenv("TZ_ICS_PROC");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    m_handle = dlopen(TZ_ICS_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_handle, nullptr) << dlerror();
    m_set = reinterpret_cast<IcsConfigurationProc>(dlsym(m_handle, ICS_SET_CONFIGURATION));
    m_enable = reinterpret_cast<IcsSwitchProc>(dlsym(m_handle, ICS_ENABLE));
    ASSERT_TRUE(m_set && m_enable);
  }
  void TearDown() override {
    if (m_handle) dlclose(m_handle);
  }

  // Moves this thread, and the programs it starts from now on, to a new network namespace.
  static bool FreshNetwork(std::string* why) {
    if (unshare(CLONE_NEWNET) == 0) return true;
    *why = std::string("no network namespace of the test's own: ") + std::strerror(errno);
    return false;
  }

  // Sharing turned on by the plug-in in a process that then ends without turning it off, as
  // the engine does when it is stopped before an uninstall.
  bool ShareAndEnd(const std::string& internet) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      IcsConfigurationBlock block{};
      std::memcpy(block.internetAdapter, internet.data(), internet.size());
      const bool ok = m_set(&block) == ICS_RESULT_ENGINE_SWITCHES && m_enable(0) == ICS_RESULT_OK;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  static void SetForwarding(const std::string& value) { std::ofstream(kForwarding) << value << "\n"; }
  static std::string Forwarding() { return ReadFile(kForwarding); }
  static bool SharingTableExists() {
    return RunToEnd({kNft, "list", "table", "ip", kSharingTable}).exit == 0;
  }
  static std::string Ruleset() { return RunToEnd({kNft, "list", "ruleset"}).out; }
  std::string Marker() const { return m_home.MachineDir() + "/LNM.IcsForwarding"; }
  std::vector<std::string> MachineFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_home.MachineDir()))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::TempHome m_home{"tz-lnmremove"};
  void* m_handle = nullptr;
  IcsConfigurationProc m_set = nullptr;
  IcsSwitchProc m_enable = nullptr;
};

TEST_F(LnmRemoveSharingTest, RemovingTheSuiteEndsSharingAndPutsForwardingBackAsItWas) {
  for (const char* before : {"0", "1"}) {
    SCOPED_TRACE(std::string("forwarding before sharing: ") + before);
    std::string why;
    ASSERT_TRUE(FreshNetwork(&why)) << why;
    SetForwarding(before);
    ASSERT_TRUE(ShareAndEnd("eth9"));
    // What an uninstall meets: the engine gone, its sharing still on.
    ASSERT_EQ(Forwarding(), "1\n");
    ASSERT_TRUE(SharingTableExists());
    ASSERT_NE(Ruleset().find("oifname \"eth9\" masquerade"), std::string::npos);
    ASSERT_EQ(std::filesystem::exists(Marker()), std::string(before) == "0");

    const Ran removed = RunToEnd({TZ_LNM_PROGRAM, "-removeitall"});
    EXPECT_EQ(removed.exit, 0);
    // It removes; it never starts an engine.
    EXPECT_EQ(removed.out, "");
    EXPECT_EQ(Forwarding(), std::string(before) + "\n");
    EXPECT_FALSE(SharingTableExists());
    EXPECT_EQ(Ruleset(), "");
    EXPECT_FALSE(std::filesystem::exists(Marker()));
  }
}

TEST_F(LnmRemoveSharingTest, WithSharingNeverTurnedOnRemovingChangesNothing) {
  for (const char* before : {"0", "1"}) {
    SCOPED_TRACE(std::string("forwarding: ") + before);
    std::string why;
    ASSERT_TRUE(FreshNetwork(&why)) << why;
    SetForwarding(before);
    // Someone else's masquerade, which is not the suite's to take away.
    ASSERT_EQ(RunToEnd({kNft,
                        "add table ip other_nat ; add chain ip other_nat postrouting { type nat hook "
                        "postrouting priority 100 ; policy accept ; } ; add rule ip other_nat postrouting "
                        "oifname \"eth9\" masquerade"})
                  .exit,
              0);
    const std::string ruleset = Ruleset();
    ASSERT_NE(ruleset.find("other_nat"), std::string::npos);
    const std::vector<std::string> files = MachineFiles();

    const Ran removed = RunToEnd({TZ_LNM_PROGRAM, "-removeitall"});
    EXPECT_EQ(removed.exit, 0);
    EXPECT_EQ(removed.out, "");
    EXPECT_EQ(Forwarding(), std::string(before) + "\n");
    EXPECT_EQ(Ruleset(), ruleset);
    EXPECT_EQ(MachineFiles(), files);
  }
}

}  // namespace
