/*
 * Exercises a window marker: one holder per class name, which others can probe for and send short
 * text requests to. This process plays holder, sender or both, with the other side on a second
 * thread, in a spawned program or in a forked child under another user. A request gets through
 * only while the holder is being served, by ProcessPending or by a Qt event loop, so a send that
 * should succeed runs apart from the serving code.
 */
#include "platform/named/WindowMarker.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "platform/named/NamedSocket.h"
#include "tests/support/ChildProcess.h"

namespace tz {
namespace {

constexpr char kClass[] = "CorvantileOrrery";
using Clock = std::chrono::steady_clock;

class WindowMarkerTest : public ::testing::Test {
 protected:
  // With process id 4711 the namespace is "w4711". Spawned and forked children inherit the
  // variable, so they meet this test's names although their own ids differ.
  void SetUp() override { setenv("TZ_NAMESPACE", ("w" + std::to_string(getpid())).c_str(), 1); }
  void TearDown() override { unsetenv("TZ_NAMESPACE"); }

  std::unique_ptr<WindowMarker> CreateCollecting() {
    std::unique_ptr<WindowMarker> marker = WindowMarker::Create(kClass);
    // The handler runs on the thread that serves the marker, here the test's own, so m_requests
    // needs no lock.
    if (marker)
      marker->SetRequestHandler([this](const std::string& request) { m_requests.push_back(request); });
    return marker;
  }

  // Runs `marker`'s accept step until `done` is ready or 20 seconds pass.
  template <typename T>
  static void ServeUntil(WindowMarker* marker, std::future<T>& done) {
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready && Clock::now() < deadline) {
      // The 20 ms limit brings the loop back to the future even when no connection arrives.
      pollfd entry{marker->Fd(), POLLIN, 0};
      if (poll(&entry, 1, 20) > 0) marker->ProcessPending();
    }
  }

  std::vector<std::string> m_requests;
};

TEST_F(WindowMarkerTest, RequestReachesTheHolderAndProbesAreNotRequests) {
  EXPECT_FALSE(WindowMarker::Exists(kClass));
  EXPECT_FALSE(WindowMarker::SendRequest(kClass, "forward", 200));
  std::unique_ptr<WindowMarker> marker = CreateCollecting();
  ASSERT_TRUE(marker);
  int error = 0;
  EXPECT_FALSE(WindowMarker::Create(kClass, &error));
  EXPECT_EQ(error, EADDRINUSE);

  for (int i = 0; i < 5; ++i) EXPECT_TRUE(WindowMarker::Exists(kClass));
  // Five probes came before this call, yet it must report 0 and leave the handler alone.
  EXPECT_EQ(marker->ProcessPending(), 0);
  EXPECT_TRUE(m_requests.empty());

  // The explicit launch policy matters: a deferred task would never become ready in ServeUntil,
  // which only polls the future.
  auto sent = std::async(std::launch::async, [] { return WindowMarker::SendRequest(kClass, "forward"); });
  ServeUntil(marker.get(), sent);
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(m_requests, std::vector<std::string>{"forward"});

  marker.reset();
  EXPECT_FALSE(WindowMarker::Exists(kClass));
}

TEST_F(WindowMarkerTest, RequestsOutsideTheBoundsAreRefused) {
  std::unique_ptr<WindowMarker> marker = CreateCollecting();
  ASSERT_TRUE(marker);
  EXPECT_FALSE(WindowMarker::SendRequest(kClass, "", 200));
  EXPECT_FALSE(WindowMarker::SendRequest(kClass, std::string(WindowMarker::kMaxRequestBytes + 1, 'x'), 200));

  // A peer that sends more than a request may hold gets no answer and reaches no handler.
  int raw = NamedSocket::Connect(NamedSocket::Kind::kWindow, kClass);
  ASSERT_GE(raw, 0);
  std::string big(WindowMarker::kMaxRequestBytes + 10, 'y');
  // Writing to the socket directly puts the holder's own limit to the test. MSG_NOSIGNAL turns a
  // closed peer into an error instead of a fatal SIGPIPE.
  ASSERT_EQ(send(raw, big.data(), big.size(), MSG_NOSIGNAL), static_cast<ssize_t>(big.size()));
  shutdown(raw, SHUT_WR);
  EXPECT_EQ(marker->ProcessPending(), 0);
  char answer = 0;
  // 0 is an orderly close and -1 an error such as a reset; either way no answer byte came.
  EXPECT_LE(recv(raw, &answer, 1, 0), 0);
  close(raw);

  // The longest allowed request still passes.
  std::string longest(WindowMarker::kMaxRequestBytes, 'z');
  auto sent = std::async(std::launch::async, [&] { return WindowMarker::SendRequest(kClass, longest); });
  ServeUntil(marker.get(), sent);
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(m_requests, std::vector<std::string>{longest});
}

TEST_F(WindowMarkerTest, QtEventLoopDeliversRequests) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  std::unique_ptr<WindowMarker> marker = CreateCollecting();
  ASSERT_TRUE(marker);
  marker->WatchOnThisThread();
  EXPECT_TRUE(WindowMarker::Exists(kClass));
  auto sent = std::async(std::launch::async, [] { return WindowMarker::SendRequest(kClass, "forward"); });
  auto deadline = Clock::now() + std::chrono::seconds(20);
  // Ends once the handler has run; nothing serves the marker after that, so the sender's answer
  // must not need another pass.
  while (m_requests.empty() && Clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(m_requests, std::vector<std::string>{"forward"});
}

TEST_F(WindowMarkerTest, SecondInstanceInAnotherProcessAsksTheFirstToComeForward) {
  ChildProcess first({TZ_NAMED_HOLDER, "window", kClass});
  ASSERT_TRUE(first.Started());
  ASSERT_EQ(first.ReadLine(), "ready");
  EXPECT_TRUE(WindowMarker::Exists(kClass));
  EXPECT_FALSE(WindowMarker::Create(kClass));
  EXPECT_TRUE(WindowMarker::SendRequest(kClass, "forward"));
  EXPECT_EQ(first.ReadLine(), "request forward");
  // Kill also reaps the child, so its descriptors are closed before the next probe.
  first.Kill();
  EXPECT_FALSE(WindowMarker::Exists(kClass));
  EXPECT_TRUE(WindowMarker::Create(kClass));
}

// Runs `body` in a forked child as the user "nobody"; the child's exit code.
template <typename Body>
int RunAsNobody(Body body, std::function<void()> whileWaiting) {
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first, since after setuid the process may no longer change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    // _exit keeps the forked copy from running the test program's exit handlers or flushing its
    // buffered output a second time.
    _exit(body());
  }
  auto deadline = Clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    // Lets the parent play the other side while the child runs, about every 5 ms.
    whileWaiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(WindowMarkerTest, HolderRefusesARequestFromAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::unique_ptr<WindowMarker> marker = CreateCollecting();
  ASSERT_TRUE(marker);
  int code = RunAsNobody([] { return WindowMarker::SendRequest(kClass, "forward", 3000) ? 1 : 0; },
                         [&] { marker->ProcessPending(); });
  EXPECT_EQ(code, 0) << "the other user's request was answered";
  // Picks up a connection that arrived after the last pass of the waiting loop.
  marker->ProcessPending();
  EXPECT_TRUE(m_requests.empty());
}

TEST_F(WindowMarkerTest, SenderRefusesAHolderOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::atomic<bool> sentTo{false};
  bool tried = false;
  int code = RunAsNobody(
      [&] {
        close(ready[0]);
        std::unique_ptr<WindowMarker> marker = WindowMarker::Create(kClass);
        if (!marker) return 3;
        int taken = 0;
        // The count lives in the child's memory, so only the exit code can report it: 0 for no
        // request taken, 1 for some, 3 for failed setup.
        marker->SetRequestHandler([&](const std::string&) { ++taken; });
        if (write(ready[1], "r", 1) != 1) return 3;
        auto deadline = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < deadline) {
          pollfd entry{marker->Fd(), POLLIN, 0};
          if (poll(&entry, 1, 20) > 0) marker->ProcessPending();
        }
        return taken == 0 ? 0 : 1;
      },
      [&] {
        pollfd entry{ready[0], POLLIN, 0};
        // The byte says the child holds the name. It is never read, so the pipe stays readable and
        // `tried` limits this to one send.
        if (!tried && poll(&entry, 1, 0) > 0) {
          tried = true;
          sentTo = WindowMarker::SendRequest(kClass, "forward", 1000);
        }
      });
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(sentTo.load());
}

}  // namespace
}  // namespace tz
