// The engine host under a crowd of browsers that connect and say nothing, with the open-file
// limit a service manager commonly gives: it must neither die nor keep what they held.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2eEnvironment.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackOrigin.h"

namespace {

using namespace std::chrono_literals;

const char kAccepting[] = "status 138: Accepting Connections";
constexpr rlim_t kServiceLimit = 1024;
// More browsers than descriptors: each takes one (threads serve many browsers each).
constexpr int kIdleBrowsers = 1200;

size_t CountEntries(const std::string& folder) {
  size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    ++count;
  return count;
}

int ConnectTo(unsigned port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval bound{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The engine closed this connection (its end or a reset is waiting to be read).
bool ClosedByEngine(int fd) {
  pollfd entry{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&entry, 1, 0) != 1) return false;
  char byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

std::string ReadToEnd(int fd) {
  std::string bytes;
  char buffer[4096];
  for (int i = 0; i < 10000; ++i) {
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

// An origin on 127.0.0.1 that answers every request with a short page, on a port below the
// range of outgoing connections.
class Origin : public testsupport::LoopbackOrigin {
 public:
  Origin()
      : LoopbackOrigin([](const std::string&) { return Page("hello", "text/plain"); },
                       Options{"127.0.0.1", static_cast<uint16_t>(E2eEnvironment::FreePort()), false}) {}
};

std::string Get(unsigned originPort) {
  return "GET http://127.0.0.1:" + std::to_string(originPort) + "/page HTTP/1.0\r\n\r\n";
}

TEST(EngineUnderLoad,
     TwelveHundredIdleBrowsersAtALimitOf1024AreRefusedInPartNotFatalAndGiveBackTheirSockets) {
  E2eEnvironment env;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  // This side holds the browsers' ends: the test itself must not run short.
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);
  ASSERT_GE(own.rlim_cur, static_cast<rlim_t>(kIdleBrowsers + 64));

  Origin origin;
  ASSERT_TRUE(origin.Ok());
  ChildProcess host({TZ_HOST_PROGRAM}, kServiceLimit);
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(host.WaitForLine(kAccepting, 60s)) << "the engine did not finish its start-up";
  const std::string fdFolder = "/proc/" + std::to_string(host.Pid()) + "/fd";
  const std::string taskFolder = "/proc/" + std::to_string(host.Pid()) + "/task";
  const size_t fdsAtStart = CountEntries(fdFolder);
  const size_t threadsAtStart = CountEntries(taskFolder);
  ASSERT_GT(fdsAtStart, 0u);

  std::vector<int> browsers;
  for (int i = 0; i < kIdleBrowsers; ++i) {
    const int fd = ConnectTo(env.ProxyPort());
    ASSERT_GE(fd, 0) << "browser " << i << " could not connect";
    browsers.push_back(fd);
  }
  // The engine has taken what it will once its descriptor count stops moving.
  size_t fds = 0;
  int steady = 0;
  for (int round = 0; round < 600 && steady < 10; ++round) {  // at most 60 s
    std::this_thread::sleep_for(100ms);
    const size_t now = CountEntries(fdFolder);
    steady = now == fds ? steady + 1 : 0;
    fds = now;
  }
  ASSERT_FALSE(host.WaitForExit(0ms).has_value()) << "the engine died";
  EXPECT_LE(fds, kServiceLimit);
  std::vector<int> open;
  int refused = 0;
  for (const int fd : browsers) {
    if (ClosedByEngine(fd)) {
      ++refused;
    } else {
      open.push_back(fd);
    }
  }
  EXPECT_GT(refused, 0) << "all " << kIdleBrowsers << " held at a limit of " << kServiceLimit;
  EXPECT_GT(open.size(), 200u) << "the engine kept too few";

  // One of the browsers it kept asks for a page and gets it: the reserve serves the request.
  ASSERT_FALSE(open.empty());
  const std::string request = Get(origin.Port());
  ASSERT_EQ(::send(open.front(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  const std::string answer = ReadToEnd(open.front());
  EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer.substr(0, 300);
  EXPECT_NE(answer.find("\r\n\r\nhello"), std::string::npos) << answer.substr(0, 300);

  for (const int fd : browsers) ::close(fd);
  browsers.clear();
  // Every socket goes; what stays is an epoll set, a wake-up handle and a handle of the
  // listening socket per pooled thread, which the pool gives back once they have been idle
  // for a while.
  constexpr size_t kHandlesPerThread = 3;
  size_t threads = 0;
  bool returned = false;
  for (int round = 0; round < 300 && !returned; ++round) {  // at most 30 s
    std::this_thread::sleep_for(100ms);
    fds = CountEntries(fdFolder);
    threads = CountEntries(taskFolder);
    returned = fds <= fdsAtStart + kHandlesPerThread * (threads - std::min(threads, threadsAtStart)) + 4;
  }
  EXPECT_TRUE(returned) << fds << " descriptors for " << threads << " threads, from " << fdsAtStart << " for "
                        << threadsAtStart;

  // The engine serves a new browser as before.
  const int late = ConnectTo(env.ProxyPort());
  ASSERT_GE(late, 0);
  ASSERT_EQ(::send(late, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  const std::string lateAnswer = ReadToEnd(late);
  ::close(late);
  EXPECT_EQ(lateAnswer.rfind("HTTP/1.0 200", 0), 0u) << lateAnswer.substr(0, 300);

  host.Signal(SIGTERM);
  const std::optional<int> exit = host.WaitForExit(20s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, 0);
}

}  // namespace
