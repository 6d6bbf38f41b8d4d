#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ListenersTestSupport.h"
#include "platform/thread/RunGate.h"

namespace {

using namespace listeners_test;

// A handler for "/wait" requests that waits on another party until the test releases it,
// letting its slot go as a name lookup does, or else holding it as long work would.
class WaitingHandler {
 public:
  explicit WaitingHandler(bool letsSlotGo = true) : m_letsSlotGo(letsSlotGo) {}
  ~WaitingHandler() { Release(); }
  ConnectionScript Script() {
    ConnectionScript script;
    script.inHandler = [this](const std::string& bytes) {
      if (bytes.find("/wait") == std::string::npos) return;
      std::optional<tz::RunGate::Leave> leave;
      if (m_letsSlotGo) leave.emplace();
      std::unique_lock<std::mutex> held(m_lock);
      m_waiting = true;
      m_wake.notify_all();
      m_wake.wait_for(held, std::chrono::seconds(30), [&] { return m_released; });
    };
    return script;
  }
  bool WaitUntilWaiting() {
    std::unique_lock<std::mutex> held(m_lock);
    return m_wake.wait_for(held, std::chrono::seconds(20), [&] { return m_waiting; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> held(m_lock);
      m_released = true;
    }
    m_wake.notify_all();
  }

 private:
  const bool m_letsSlotGo;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_waiting = false;
  bool m_released = false;
};

// A listening socket whose threads each serve several browsers: the thread bound is small.
class SharedThreads : public ::testing::Test {
 protected:
  void Listen(size_t threadBound) {
    m_port = FreePort();
    m_socket = std::make_unique<CHttpListenSocket>(m_host, "127.0.0.1", m_port, false);
    ASSERT_TRUE(m_socket->IsListening());
    m_socket->SetThreadBound(threadBound);
  }
  void TearDown() override { m_socket.reset(); }

  size_t Threads() const { return m_socket->IdleCount() + m_socket->BusyCount(); }
  // A browser connected with `bytes` sent, once the engine has taken it.
  Browser Connected(const std::string& bytes) {
    const size_t before = m_host.BrowserSockets().Count();
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    EXPECT_TRUE(browser.Send(bytes));
    EXPECT_TRUE(PumpUntil([&] { return m_host.BrowserSockets().Count() > before; }));
    return browser;
  }
  // The page a browser connected now gets for `path`, read to the end.
  std::string PageOfNewBrowser(const std::string& path) {
    return RunBrowser([&] {
      Browser b;
      EXPECT_TRUE(b.Connect(m_port));
      EXPECT_TRUE(b.Send(Request(path)));
      return b.ReadToEnd();
    });
  }
  std::string Finish(Browser& browser, const std::string& rest) {
    return RunBrowser([&] {
      browser.Send(rest);
      return browser.ReadToEnd();
    });
  }

  FakeHost m_host;
  int32_t m_port = 0;
  std::unique_ptr<CHttpListenSocket> m_socket;
};

TEST_F(SharedThreads, ManyConcurrentBrowsersAreServedByTheBoundedThreadsAndEndWithTheSocket) {
  constexpr size_t kBound = 3;
  constexpr size_t kBrowsers = 40;
  Listen(kBound);
  std::vector<Browser> browsers;
  for (size_t i = 0; i < kBrowsers; ++i)
    browsers.push_back(Connected("GET http://origin.example/ HTTP/1.0\r\n"));
  ASSERT_EQ(m_host.BrowserSockets().Count(), kBrowsers);
  EXPECT_LE(Threads(), kBound);

  // Half of them finish: each gets its page from one of the bounded threads.
  std::set<int> threads;
  for (size_t i = 0; i < kBrowsers / 2; ++i) {
    const std::string page = Finish(browsers[i], "Host: origin.example\r\n\r\n");
    const int thread = ThreadOfPage(page);
    ASSERT_NE(thread, 0) << i;
    threads.insert(thread);
  }
  EXPECT_LE(threads.size(), kBound);
  EXPECT_LE(Threads(), kBound);
  EXPECT_TRUE(PumpUntil([&] { return m_host.BrowserSockets().Count() == kBrowsers / 2; }));

  // The rest are closed with the listening socket, every one of them.
  m_socket.reset();
  for (size_t i = kBrowsers / 2; i < kBrowsers; ++i) {
    EXPECT_TRUE(RunBrowser([&] { return browsers[i].SeesEndWithoutData(); })) << i;
  }
}

TEST_F(SharedThreads, ASilentBrowserAndAHeldRequestDoNotHoldUpAnotherBrowserOfTheirThread) {
  Listen(1);
  ConnectionScript script;
  script.holdPath = "/held";
  m_host.SetScript(script);
  Browser silent = Connected("GET http://origin.example/ HTTP/1.0\r\nHost: ori");
  Browser held = Connected(Request("/held"));
  ASSERT_TRUE(PumpUntil([&] { return m_host.Requests().size() == 1; }));

  const std::string page = PageOfNewBrowser("/next");
  const int thread = ThreadOfPage(page);
  EXPECT_NE(thread, 0);
  EXPECT_EQ(Threads(), 1u);
  EXPECT_EQ(m_host.Requests().size(), 2u);
  EXPECT_EQ(m_host.Requests()[0].threadIndex, m_host.Requests()[1].threadIndex) << "not one thread";

  // The silent browser is served by the same thread once it finishes.
  EXPECT_EQ(ThreadOfPage(Finish(silent, "gin.example\r\n\r\n")), thread);
  held.Close();
  EXPECT_TRUE(PumpUntil([&] { return m_socket->BusyCount() == 0 && m_host.BrowserSockets().Count() == 0; }));
}

TEST_F(SharedThreads, AThreadWaitingInAHandlerGetsNoNewBrowserEvenAtTheBound) {
  Listen(1);
  WaitingHandler handler;
  m_host.SetScript(handler.Script());
  Browser waiter = Connected(Request("/wait"));
  ASSERT_TRUE(handler.WaitUntilWaiting());

  // The one thread of the bound waits: the next browser gets a thread of its own at once.
  const std::string page = PageOfNewBrowser("/other");
  EXPECT_NE(ThreadOfPage(page), 0);
  EXPECT_EQ(Threads(), 2u);
  ASSERT_EQ(m_host.Requests().size(), 1u) << "the waiting request was recorded early";

  handler.Release();
  EXPECT_NE(ThreadOfPage(RunBrowser([&] { return waiter.ReadToEnd(); })), 0);
}

TEST_F(SharedThreads, AtTheBoundTheThreadsTakeNewBrowsersThemselvesWhileTheEngineThreadDoesNotRun) {
  Listen(2);
  std::vector<Browser> browsers;
  for (int i = 0; i < 3; ++i) browsers.push_back(Connected("GET http://origin.example/ HTTP/1.0\r\n"));
  ASSERT_EQ(Threads(), 2u);
  ASSERT_TRUE(m_socket->ThreadsAccept()) << "the third browser went to a busy thread";

  // This thread, the engine's, runs no events from here on: only a pool thread can take the
  // next browser from the queue.
  Browser late;
  ASSERT_TRUE(late.Connect(m_port));
  ASSERT_TRUE(late.Send(Request("/late")));
  const std::string page = late.ReadToEnd();
  EXPECT_NE(ThreadOfPage(page), 0) << page;
  EXPECT_EQ(Threads(), 2u);

  // The others are served as before, on the same two threads.
  for (Browser& browser : browsers)
    EXPECT_NE(ThreadOfPage(Finish(browser, "Host: origin.example\r\n\r\n")), 0);
  EXPECT_EQ(Threads(), 2u);
}

TEST_F(SharedThreads, BrowsersTheThreadsTakeThemselvesAreSpreadEvenlyOverThem) {
  // A kept browser stays on the thread that took it, and a thread's browsers wait for each
  // other: one thread with more of them than the rest gives them the longest waits.
  // (Browsers that leave after one answer are not spread this way.)
  constexpr size_t kBound = 3;
  constexpr size_t kBrowsers = 30;
  Listen(kBound);
  ConnectionScript script;
  script.keptBrowser = true;
  m_host.SetScript(script);
  std::vector<Browser> browsers;
  for (size_t i = 0; i <= kBound; ++i)
    browsers.push_back(Connected("GET http://origin.example/ HTTP/1.0\r\n"));
  ASSERT_TRUE(m_socket->ThreadsAccept());
  while (browsers.size() < kBrowsers)
    browsers.push_back(Connected("GET http://origin.example/ HTTP/1.0\r\n"));
  ASSERT_EQ(Threads(), kBound);

  std::map<int, size_t> perThread;
  for (Browser& browser : browsers) {
    const int thread = ThreadOfPage(Finish(browser, "Host: origin.example\r\n\r\n"));
    ASSERT_NE(thread, 0);
    ++perThread[thread];
  }
  ASSERT_EQ(perThread.size(), kBound);
  size_t fewest = kBrowsers, most = 0;
  for (const auto& [thread, count] : perThread) {
    fewest = std::min(fewest, count);
    most = std::max(most, count);
  }
  EXPECT_LE(most - fewest, 2u) << "from " << fewest << " to " << most << " browsers a thread";
}

TEST_F(SharedThreads, AThreadWithMoreBrowsersStillTakesANewOneWhenTheOneWithFewerIsHeldInAHandler) {
  Listen(2);
  WaitingHandler handler(false);
  ConnectionScript script = handler.Script();
  script.keptBrowser = true;
  m_host.SetScript(script);
  std::vector<Browser> browsers;
  for (int i = 0; i < 3; ++i) browsers.push_back(Connected("GET http://origin.example/ HTTP/1.0\r\n"));
  ASSERT_TRUE(m_socket->ThreadsAccept());
  // Two browsers on one thread, one on the other: the next goes to the one with one, whose
  // handler then works on and on, its slot held.
  Browser worker;
  ASSERT_TRUE(worker.Connect(m_port));
  ASSERT_TRUE(worker.Send(Request("/wait")));
  ASSERT_TRUE(handler.WaitUntilWaiting());

  // The other thread takes one more (it had as many), and then has more than the held one,
  // but takes the next anyway rather than leave it queued for the held one.
  browsers.push_back(Connected("GET http://origin.example/ HTTP/1.0\r\n"));
  const std::string page = PageOfNewBrowser("/other");
  EXPECT_NE(ThreadOfPage(page), 0) << page;
  EXPECT_EQ(Threads(), 2u);

  handler.Release();
  EXPECT_NE(ThreadOfPage(RunBrowser([&] { return worker.ReadToEnd(); })), 0);
  for (Browser& browser : browsers)
    EXPECT_NE(ThreadOfPage(Finish(browser, "Host: origin.example\r\n\r\n")), 0);
}

TEST_F(SharedThreads, AThreadThatBeginsToWaitInAHandlerAfterTheThreadsTookOverGivesTheAcceptingBack) {
  Listen(1);
  WaitingHandler handler;
  m_host.SetScript(handler.Script());
  Browser first = Connected("GET http://origin.example/ HTTP/1.0\r\n");
  Browser second = Connected("GET http://origin.example/ HTTP/1.0\r\n");
  ASSERT_TRUE(m_socket->ThreadsAccept());

  // The one thread takes this browser itself, and its handler then waits.
  Browser waiter;
  ASSERT_TRUE(waiter.Connect(m_port));
  ASSERT_TRUE(waiter.Send(Request("/wait")));
  ASSERT_TRUE(handler.WaitUntilWaiting());
  ASSERT_EQ(Threads(), 1u);

  // Nobody would take the next browser: the engine thread takes the accepting back, and the
  // browser gets a thread of its own.
  const std::string page = PageOfNewBrowser("/other");
  EXPECT_NE(ThreadOfPage(page), 0) << page;
  EXPECT_EQ(Threads(), 2u);

  handler.Release();
  EXPECT_NE(ThreadOfPage(RunBrowser([&] { return waiter.ReadToEnd(); })), 0);
  for (Browser* browser : {&first, &second})
    EXPECT_NE(ThreadOfPage(Finish(*browser, "Host: origin.example\r\n\r\n")), 0);
}

TEST_F(SharedThreads, CloseRequestsReachOnlyTheConnectionTheyNameOnASharedThread) {
  Listen(1);
  ConnectionScript script;
  script.hold = true;
  m_host.SetScript(script);
  const std::string prefetchFields = "Tz-Precache-Depth: 1\r\nTz-Precache-Client: 127.0.0.1\r\n";
  std::vector<Browser> browsers;
  for (int i = 0; i < 4; ++i) {
    const bool prefetch = i == 1;
    browsers.push_back(RunBrowser([&] {
      Browser b;
      EXPECT_TRUE(b.Connect(m_port, "127.0.0.1", prefetch ? &m_host.InternalPeers() : nullptr));
      EXPECT_TRUE(b.Send(Request("/" + std::to_string(i), prefetch ? prefetchFields : "")));
      return b;
    }));
    ASSERT_TRUE(PumpUntil([&] { return m_host.Requests().size() == browsers.size(); })) << i;
  }
  ASSERT_EQ(Threads(), 1u);
  auto ended = [](Browser& browser, int boundMs) {
    return RunBrowser([&browser, boundMs] { return browser.SeesEndWithoutData(boundMs); });
  };

  EXPECT_EQ(m_socket->ClosePrefetchConnections(), 1);
  EXPECT_TRUE(ended(browsers[1], 10000));
  EXPECT_EQ(m_socket->CloseRequestConnection(m_host.Requests()[2].connectionId), 1);
  EXPECT_TRUE(ended(browsers[2], 10000));
  EXPECT_FALSE(ended(browsers[0], 200));
  EXPECT_FALSE(ended(browsers[3], 200));
  EXPECT_EQ(m_socket->BusyCount(), 1u);
}

}  // namespace
