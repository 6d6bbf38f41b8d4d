#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "ListenersTestSupport.h"
#include "engine/proxy/listeners/ProxyBounds.h"
#include "platform/core/Clock.h"
#include "platform/net/SocketError.h"

namespace {

using namespace listeners_test;

size_t CountEntries(const char* folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}
size_t OpenDescriptors() {
  return CountEntries("/proc/self/fd") - 1;  // less the one the listing itself holds
}
size_t Threads() {
  return CountEntries("/proc/self/task");
}

// Nothing to read yet, and no end either.
bool StillOpen(Browser& browser) {
  pollfd entry{browser.Fd(), POLLIN | POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) == 0;
}

// A listening socket on a free port over an engine tick that the test winds.
class ConnectionBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tick = 1000000;
    tz::SetTickSource([this] { return m_tick.load(); });
    m_port = FreePort();
  }
  void TearDown() override {
    m_socket.reset();
    for (const int fd : m_fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &m_savedLimit);
    tz::SetTickSource(nullptr);
  }

  void Listen() {
    m_socket = std::make_unique<CHttpListenSocket>(m_host, "127.0.0.1", m_port, false);
    ASSERT_TRUE(m_socket->IsListening());
    // A thread for each browser of the bursts below, however many cores the machine has.
    m_socket->SetThreadBound(kThreadBound);
  }
  void Wind(uint32_t ms) { m_tick += ms; }
  // Lets the connection threads' ticks see the engine tick as it is now.
  void LetTicksRun() {
    PumpUntil([] { return false; }, 300);
  }

  // Connects a browser that has sent part of a request, once a thread serves it.
  Browser StartBrowser() {
    return RunBrowser([this] {
      Browser b;
      EXPECT_TRUE(b.Connect(m_port));
      EXPECT_TRUE(b.Send("GET http://origin.example/ HTTP/1.0\r\nHost: orig"));
      return b;
    });
  }
  bool PoolsAre(size_t idle, size_t busy) const {
    return m_socket->IdleCount() == idle && m_socket->BusyCount() == busy;
  }
  std::vector<ErrorReport> AcceptFailures() {
    std::vector<ErrorReport> failures;
    for (const ErrorReport& report : m_host.Errors()) {
      if (report.kind == 4) failures.push_back(report);
    }
    return failures;
  }
  // Takes descriptors until one at `fd` or above was given (or the limit stopped it).
  void FillUpTo(int fd) {
    for (int i = 0; i < 4096; ++i) {
      const int filler = ::eventfd(0, EFD_CLOEXEC);
      if (filler < 0) return;
      m_fillers.push_back(filler);
      if (filler >= fd) return;
    }
  }
  void SetSoftLimit(rlim_t soft) {
    rlimit limit = m_savedLimit;
    limit.rlim_cur = soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }

  static constexpr size_t kThreadBound = 64;
  std::atomic<uint32_t> m_tick{0};
  FakeHost m_host;
  int32_t m_port = 0;
  std::unique_ptr<CHttpListenSocket> m_socket;
  std::vector<int> m_fillers;
  rlimit m_savedLimit = [] {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit;
  }();
};

TEST_F(ConnectionBounds, ABrowserThatNeverCompletesItsHeaderIsClosedAfterTheBoundAndAServedOneStays) {
  Listen();
  ConnectionScript script;
  script.hold = true;  // a request that has come stays in progress
  m_host.SetScript(script);
  Browser half = StartBrowser();
  Browser served = RunBrowser([this] {
    Browser b;
    EXPECT_TRUE(b.Connect(m_port));
    EXPECT_TRUE(b.Send(Request()));
    return b;
  });
  ASSERT_TRUE(PumpUntil([&] { return PoolsAre(0, 2) && m_host.Requests().size() == 1; }));
  LetTicksRun();

  Wind(proxy_bounds::kRequestHeaderMs - 2000);
  LetTicksRun();
  EXPECT_TRUE(StillOpen(half)) << "closed before the bound";

  Wind(3000);
  EXPECT_TRUE(RunBrowser([&] { return half.SeesEndWithoutData(); }));
  EXPECT_TRUE(PumpUntil([&] { return PoolsAre(1, 1); }));
  Wind(proxy_bounds::kRequestHeaderMs);
  LetTicksRun();
  EXPECT_TRUE(StillOpen(served));
}

TEST_F(ConnectionBounds, IdleThreadsAboveTheReserveEndAfterAMinuteAndGiveBackTheirDescriptors) {
  Listen();
  const size_t descriptorsAtStart = OpenDescriptors();
  const size_t threadsAtStart = Threads();
  constexpr size_t kBurst = proxy_bounds::kIdleThreadReserve + 24;
  std::vector<Browser> browsers;
  for (size_t i = 0; i < kBurst; ++i) {
    browsers.push_back(StartBrowser());
    ASSERT_TRUE(PumpUntil([&] { return PoolsAre(0, browsers.size()); })) << i;
  }
  browsers.clear();
  ASSERT_TRUE(PumpUntil([&] { return PoolsAre(kBurst, 0); }));
  // Each idle thread keeps its loop, that loop's epoll set and wake-up handle, and its own
  // handle of the listening socket. (Less a browser thread or two of an earlier test that
  // may still have been ending.)
  constexpr size_t kHandlesPerThread = 3;
  EXPECT_GE(Threads() + 2, threadsAtStart + kBurst);
  EXPECT_GE(OpenDescriptors(), descriptorsAtStart + kHandlesPerThread * kBurst);

  EXPECT_EQ(m_socket->SweepIdleThreads(), 0u);
  Wind(proxy_bounds::kIdleThreadMs);
  EXPECT_EQ(m_socket->SweepIdleThreads(), 0u) << "a thread that went idle less than a minute ago ended";
  EXPECT_TRUE(PoolsAre(kBurst, 0));

  Wind(proxy_bounds::kIdleSweepMs + 1000);
  EXPECT_EQ(m_socket->SweepIdleThreads(), kBurst - proxy_bounds::kIdleThreadReserve);
  EXPECT_TRUE(PoolsAre(proxy_bounds::kIdleThreadReserve, 0));
  // An ended thread's last steps run after its end was reported.
  EXPECT_TRUE(PumpUntil([&] {
    return Threads() <= threadsAtStart + proxy_bounds::kIdleThreadReserve &&
           OpenDescriptors() <= descriptorsAtStart + kHandlesPerThread * proxy_bounds::kIdleThreadReserve;
  })) << Threads()
      << " threads and " << OpenDescriptors() << " descriptors, from " << threadsAtStart << " and "
      << descriptorsAtStart;
  Wind(10 * proxy_bounds::kIdleThreadMs);
  EXPECT_EQ(m_socket->SweepIdleThreads(), 0u) << "the reserve stays";

  // A burst after that is served as before: the reserve first, then new threads.
  for (size_t i = 0; i < proxy_bounds::kIdleThreadReserve + 2; ++i) browsers.push_back(StartBrowser());
  ASSERT_TRUE(PumpUntil([&] { return PoolsAre(0, proxy_bounds::kIdleThreadReserve + 2); }));
  for (Browser& browser : browsers) {
    const std::string page = RunBrowser([&] {
      browser.Send("in.example\r\n\r\n");
      return browser.ReadToEnd();
    });
    EXPECT_NE(page.find("fixed page"), std::string::npos);
  }
}

TEST_F(ConnectionBounds, ABrowserWhoseHandleFallsInTheDescriptorReserveIsClosedAtOnceAndReportedOnce) {
  // A limit of 100 keeps 50 in reserve: handles above 49 are for the connections that run.
  FillUpTo(60);
  SetSoftLimit(100);
  Listen();
  ::setrlimit(RLIMIT_NOFILE, &m_savedLimit);
  ASSERT_EQ(m_socket->AcceptBound(), 49);

  for (int i = 0; i < 3; ++i) {
    const bool closed = RunBrowser([this] {
      Browser browser;
      EXPECT_TRUE(browser.Connect(m_port));
      browser.Send(Request());
      return browser.SeesEndWithoutData();
    });
    EXPECT_TRUE(closed) << i;
  }
  EXPECT_TRUE(m_host.Requests().empty());
  EXPECT_TRUE(PoolsAre(0, 0)) << "a thread was made for a refused browser";
  const std::vector<ErrorReport> failures = AcceptFailures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].code, tz::kWsaeMFile);
}

TEST_F(ConnectionBounds, NoThreadIsMadeWithoutDescriptorsForItsLoopAndTheEngineLivesOn) {
  Listen();
  // Every descriptor under the limit taken but four: the browser's end and the engine's,
  // and the two of the pipe with which the sanitizers of a checked build probe whether
  // memory can be read (without them their type checks take sound objects for wrong ones).
  // A new thread's loop needs more than what is left.
  SetSoftLimit(OpenDescriptors() + 64);
  FillUpTo(1 << 20);
  ASSERT_GE(m_fillers.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    ::close(m_fillers.back());
    m_fillers.pop_back();
  }
  const bool closed = RunBrowser([this] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    browser.Send(Request());
    return browser.SeesEndWithoutData();
  });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(PoolsAre(0, 0));
  ASSERT_EQ(AcceptFailures().size(), 1u);
  EXPECT_EQ(AcceptFailures()[0].code, tz::kWsaeMFile);

  // With descriptors back, browsers are served again.
  for (const int fd : m_fillers) ::close(fd);
  m_fillers.clear();
  ::setrlimit(RLIMIT_NOFILE, &m_savedLimit);
  const std::string page = RunBrowser([this] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    browser.Send(Request());
    return browser.ReadToEnd();
  });
  EXPECT_NE(page.find("fixed page"), std::string::npos);
}

}  // namespace
