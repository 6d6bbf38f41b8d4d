// Every server of the suite as its program runs it, with no descriptor left to take a waiting
// connection: the program must wait for descriptors without spending the processor on it,
// and serve the connection once they are back.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/settings/PasswordText.h"
#include "platform/registry/Registry.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/e2e/PlainManager.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

// A peer on a plain socket: the framing is the same on all three protocols.
using Peer = PlainManager;

// The next frame, or nothing within `limit`.
std::optional<std::string> Next(Peer& peer, std::chrono::milliseconds limit) {
  return peer.NextStartingWith("", limit);
}

size_t OpenDescriptors(pid_t pid) {
  size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

// The processor time the process has used so far (user and system), as the kernel counts it
// for getrusage.
std::chrono::milliseconds ProcessorTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return std::chrono::milliseconds((user + system) * 1000 / static_cast<unsigned long long>(ticks));
}

// The soft limit of the process's descriptors; the hard one stays, so that it can go back.
bool SetDescriptorLimit(pid_t pid, rlim_t limit) {
  rlimit value{};
  if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &value) != 0) return false;
  value.rlim_cur = std::min(limit, value.rlim_max);
  return ::prlimit(pid, RLIMIT_NOFILE, &value, nullptr) == 0;
}

// One server: its program, how to know that it listens, and what it sends a connection that
// it serves (after `greet`, the peer's own first words, if any).
struct Server {
  const char* name;
  std::function<std::vector<std::string>(const E2eEnvironment&, unsigned port)> setUp;  // the argv
  std::function<void(Peer&)> greet;
  std::string firstReplyPrefix;
};

std::vector<std::string> LinkEngine(const E2eEnvironment& env, const char* program, unsigned port) {
  // The sharing plug-in beside the host never reaches this machine's network from a test.
  setenv("TZ_ICS_NFT", (env.Root() + "/nft").c_str(), 1);
  setenv("TZ_ICS_PROC", (env.Root() + "/proc").c_str(), 1);
  tz::Registry::SetDword(tz::RegRoot::kUsers, ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\Setup",
                         "Port", port);
  return {program};
}

void PrintTo(const Server& server, std::ostream* out) {
  *out << server.name;
}

std::vector<Server> Servers() {
  return {
      {"LinkEngineHost",
       [](const E2eEnvironment& env, unsigned port) { return LinkEngine(env, TZ_LNM_PROGRAM, port); },
       nullptr, "2002 1 + "},
#ifdef TZ_LNMNT_PROGRAM
      {"LinkEngineService",
       [](const E2eEnvironment& env, unsigned port) {
         std::vector<std::string> args = LinkEngine(env, TZ_LNMNT_PROGRAM, port);
         args.push_back("-debug");
         return args;
       },
       nullptr, "2002 1 + "},
#endif
      {"ProxyEngineConfiguration",
       [](const E2eEnvironment&, unsigned) { return std::vector<std::string>{TZ_HOST_PROGRAM}; },
       [](Peer& peer) {
         // No login is set: any pair logs in.
         peer.SendText("42 x");
         peer.SendText("43 " + EncodePasswordText(kLoginKeyText.defaultText, "y"));
       },
       "36 1 + 1 "},
      {"MonitorTrayExtension",
       [](const E2eEnvironment&, unsigned port) {
         tz::Registry::SetDword(tz::RegRoot::kCurrentUser, "Software\\Brambleworks\\Linkwatch\\Setup",
                                "AppPort", port);
         // Its engine is nowhere: the monitor waits for it and serves its extension meanwhile.
         tz::Registry::SetDword(tz::RegRoot::kCurrentUser, "Software\\Brambleworks\\Linkwatch\\Setup", "Port",
                                E2eEnvironment::FreePort());
         return std::vector<std::string>{TZ_MONITOR_PROGRAM};
       },
       [](Peer& peer) { peer.SendText("1 Waiting tool"); }, "6 "},
  };
}

class ServerAtTheDescriptorLimit : public ::testing::TestWithParam<Server> {};

TEST_P(ServerAtTheDescriptorLimit, WaitsForDescriptorsWithoutSpinningAndThenServesTheBacklog) {
  const Server& server = GetParam();
  E2eEnvironment env;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  const unsigned port =
      std::string(server.name) == "ProxyEngineConfiguration" ? env.ConfigPort() : E2eEnvironment::FreePort();
  ChildProcess child(server.setUp(env, port));
  ASSERT_TRUE(child.Started());
  // Listening and serving: a first peer is answered.
  std::optional<std::string> first;
  for (int i = 0; i < 600 && !first; ++i) {  // at most about 60 s of start-up
    Peer probe(port);
    if (probe.Connected()) {
      if (server.greet) server.greet(probe);
      first = Next(probe, 10s);
      ASSERT_TRUE(first.has_value()) << "a connection was not served";
    } else {
      ASSERT_FALSE(child.WaitForExit(100ms).has_value()) << "the program ended";
    }
  }
  ASSERT_TRUE(first.has_value()) << "the program never listened";
  EXPECT_EQ(first->rfind(server.firstReplyPrefix, 0), 0u) << *first;
  // Let the program settle (its start-up threads and files), then leave it no descriptor.
  std::this_thread::sleep_for(1s);
  const size_t open = OpenDescriptors(child.Pid());
  ASSERT_GT(open, 0u);
  ASSERT_TRUE(SetDescriptorLimit(child.Pid(), open));

  // Within the listen queue, so that each connect completes while the program cannot take it.
  constexpr int kWaiting = 3;
  std::vector<std::unique_ptr<Peer>> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(waiting.back()->Connected());
    if (server.greet) server.greet(*waiting.back());
  }
  const std::chrono::milliseconds before = ProcessorTime(child.Pid());
  const auto windowStart = std::chrono::steady_clock::now();
  // Two seconds of waiting: a program that spins on its listener uses them all.
  std::this_thread::sleep_for(2s);
  const std::chrono::milliseconds used = ProcessorTime(child.Pid()) - before;
  const auto window =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - windowStart);
  ASSERT_FALSE(child.WaitForExit(0ms).has_value()) << "the program died at its descriptor limit";
  // At least the last one still waits: the program really had no descriptor for it.
  EXPECT_FALSE(Next(*waiting.back(), 300ms).has_value()) << "a descriptor was free after all";
  EXPECT_LT(used.count(), window.count() / 4) << "processor time while the connections waited";

  // Descriptors back: every waiting connection is served.
  ASSERT_TRUE(SetDescriptorLimit(child.Pid(), 4096));
  for (int i = 0; i < kWaiting; ++i) {
    const std::optional<std::string> reply = Next(*waiting[static_cast<size_t>(i)], 20s);
    ASSERT_TRUE(reply.has_value()) << "connection " << i << " was never served";
    EXPECT_EQ(reply->rfind(server.firstReplyPrefix, 0), 0u) << *reply;
  }
  child.Signal(SIGTERM);
  EXPECT_TRUE(child.WaitForExit(30s).has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, ServerAtTheDescriptorLimit, ::testing::ValuesIn(Servers()),
                         [](const ::testing::TestParamInfo<Server>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
