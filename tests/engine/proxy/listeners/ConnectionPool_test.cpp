#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ListenersTestSupport.h"

namespace {

using namespace listeners_test;

class ConnectionPool : public ::testing::Test {
 protected:
  void SetUp() override {
    m_port = FreePort();
    m_socket = std::make_unique<CHttpListenSocket>(m_host, "127.0.0.1", m_port, false);
    ASSERT_TRUE(m_socket->IsListening());
    // Several browsers get threads of their own here on a machine of any number of cores
    // (one core alone bounds the threads to one).
    m_socket->SetThreadBound(std::max<size_t>(m_socket->ThreadBound(), 8));
  }
  void TearDown() override { m_socket.reset(); }

  size_t BusyCount() const { return m_socket->BusyCount(); }
  bool PoolsAre(size_t idle, size_t busy) const {
    return m_socket->IdleCount() == idle && m_socket->BusyCount() == busy;
  }
  // The pool thread numbers, in pool order.
  std::vector<int> IdleOrder() {
    std::vector<int> order;
    for (const CHttpProxyConnectionThread* thread : m_socket->IdleThreads()) {
      order.push_back(m_host.ThreadIndex(thread));
    }
    return order;
  }
  // Connects a browser that has sent part of a request, once a thread serves it.
  Browser StartBrowser() {
    Browser browser = RunBrowser([this] {
      Browser b;
      EXPECT_TRUE(b.Connect(m_port));
      EXPECT_TRUE(b.Send("GET http://origin.example/ HTTP/1.0\r\n"));
      return b;
    });
    return browser;
  }

  FakeHost m_host;
  int32_t m_port = 0;
  std::unique_ptr<CHttpListenSocket> m_socket;
};

TEST_F(ConnectionPool, ConcurrentBrowsersGetThreadsOfTheirOwnWhichAreReusedInTheOrderTheyBecameIdle) {
  Browser first = StartBrowser();
  ASSERT_TRUE(PumpUntil([&] { return PoolsAre(0, 1); }));
  Browser second = StartBrowser();
  ASSERT_TRUE(PumpUntil([&] { return PoolsAre(0, 2); }));

  // The second browser finishes first, so its thread is the first to become idle.
  auto finish = [](Browser& browser) {
    return RunBrowser([&browser] {
      browser.Send("Host: origin.example\r\n\r\n");
      return ThreadOfPage(browser.ReadToEnd());
    });
  };
  const int secondThread = finish(second);
  ASSERT_TRUE(PumpUntil([&] { return PoolsAre(1, 1); }));
  const int firstThread = finish(first);
  ASSERT_TRUE(PumpUntil([&] { return PoolsAre(2, 0); }));
  ASSERT_NE(firstThread, 0);
  ASSERT_NE(secondThread, 0);
  EXPECT_NE(firstThread, secondThread);
  EXPECT_EQ(IdleOrder(), (std::vector<int>{secondThread, firstThread}));

  // The next two browsers, at the same time, take those threads in that order.
  Browser third = StartBrowser();
  ASSERT_TRUE(PumpUntil([&] { return PoolsAre(1, 1); }));
  Browser fourth = StartBrowser();
  ASSERT_TRUE(PumpUntil([&] { return PoolsAre(0, 2); }));
  EXPECT_EQ(finish(third), secondThread);
  EXPECT_EQ(finish(fourth), firstThread);
  ASSERT_TRUE(PumpUntil([&] { return PoolsAre(2, 0); }));
}

TEST_F(ConnectionPool, OnlyTheEngineThreadHandsOverAWaitingBrowserEvenWhenAThreadHasJustEnded) {
  Browser first = StartBrowser();
  ASSERT_TRUE(PumpUntil([&] { return PoolsAre(0, 1); }));
  // From here on this thread, the engine thread of the test, runs no loop: the second
  // browser waits in the listening queue, and the thread whose browser ends does not take it.
  Browser second;
  ASSERT_TRUE(second.Connect(m_port));
  ASSERT_TRUE(second.Send("GET http://origin.example/ HTTP/1.0\r\nHost: origin.example\r\n\r\n"));
  ASSERT_TRUE(first.Send("Host: origin.example\r\n\r\n"));
  const int firstThread = ThreadOfPage(first.ReadToEnd());
  ASSERT_NE(firstThread, 0);
  pollfd waiting{second.Fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 300), 0) << "a browser was taken without the engine thread";
  // Once the engine thread runs, it hands the browser to the thread that became idle.
  const int secondThread = RunBrowser([&] { return ThreadOfPage(second.ReadToEnd()); });
  EXPECT_EQ(secondThread, firstThread);
  ASSERT_TRUE(PumpUntil([&] { return PoolsAre(1, 0); }));
}

TEST_F(ConnectionPool, WithEveryRunningSlotTakenBrowsersAreServedInTheOrderTheyConnected) {
  // Handlers that keep running hold every slot of the bound.
  std::mutex lock;
  std::condition_variable wake;
  int released = 0;
  std::atomic<int> holding{0};
  ConnectionScript script;
  script.inHandler = [&](const std::string& bytes) {
    if (bytes.find("/hold") == std::string::npos) return;
    std::unique_lock<std::mutex> held(lock);
    ++holding;
    wake.wait_for(held, std::chrono::seconds(30), [&] { return released > 0; });
    --released;
    --holding;
  };
  m_host.SetScript(script);
  const int cap = CHttpProxyConnectionThread::RunningGate().Cap();
  std::vector<Browser> holders(static_cast<size_t>(cap));
  for (Browser& holder : holders) {
    ASSERT_TRUE(holder.Connect(m_port));
    ASSERT_TRUE(holder.Send(Request("/hold")));
  }
  ASSERT_TRUE(PumpUntil([&] { return holding.load() == cap; }, 20000));

  // Browsers that connect one after another meanwhile wait in the queue, in order.
  constexpr int kLate = 4;
  std::vector<Browser> late(kLate);
  for (int i = 0; i < kLate; ++i) {
    ASSERT_TRUE(late[i].Connect(m_port));
    ASSERT_TRUE(late[i].Send(Request("/late" + std::to_string(i))));
  }
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(m_host.Requests().size(), 0u) << "a browser was served past the bound";

  // One slot comes free: the late browsers go through it one by one, first come first served.
  {
    std::lock_guard<std::mutex> held(lock);
    released = 1;
  }
  wake.notify_all();
  ASSERT_TRUE(PumpUntil([&] { return m_host.Requests().size() >= static_cast<size_t>(kLate) + 1; }));
  EXPECT_EQ(holding.load(), cap - 1);
  std::vector<std::string> order;
  for (const RequestRecord& record : m_host.Requests()) {
    const size_t at = record.bytes.find("/late");
    if (at != std::string::npos) order.push_back(record.bytes.substr(at, 6));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/late0", "/late1", "/late2", "/late3"}));
  for (Browser& browser : late) EXPECT_NE(ThreadOfPage(RunBrowser([&] { return browser.ReadToEnd(); })), 0);

  {
    std::lock_guard<std::mutex> held(lock);
    released = cap;
  }
  wake.notify_all();
  ASSERT_TRUE(
      PumpUntil([&] { return holding.load() == 0 && m_host.Requests().size() == holders.size() + kLate; }));
  for (Browser& holder : holders) holder.Close();
  ASSERT_TRUE(PumpUntil([&] { return BusyCount() == 0; }));
}

TEST_F(ConnectionPool, ABrowserOutsideTheIpMasksIsClosedRightAfterTheAccept) {
  m_host.SetAllowBrowsers(false);
  const bool closed = RunBrowser([this] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    browser.Send(Request());
    return browser.SeesEndWithoutData();
  });
  EXPECT_TRUE(closed);
  EXPECT_EQ(m_host.AdmissionAsked(), (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_TRUE(m_host.Requests().empty());
  // The thread is free again at once.
  EXPECT_TRUE(PumpUntil([&] { return PoolsAre(1, 0); }));

  m_host.SetAllowBrowsers(true);
  const std::string page = RunBrowser([this] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    browser.Send(Request());
    return browser.ReadToEnd();
  });
  EXPECT_NE(page.find("fixed page"), std::string::npos);
}

TEST_F(ConnectionPool, CloseRequestsReachOnlyTheConnectionsTheyName) {
  ConnectionScript script;
  script.hold = true;  // requests stay in progress
  m_host.SetScript(script);
  struct Held {
    const char* name;
    std::string extra;
    bool internal;
  };
  const std::string prefetchFields = "Tz-Precache-Depth: 1\r\nTz-Precache-Client: 127.0.0.1\r\n";
  const std::vector<Held> kinds = {
      {"user", "", false},
      {"prefetch", prefetchFields, true},
      {"scheduled", "Tz-Precache-Depth: 0\r\nTz-Precache-MaxDepth: 2\r\n", true},
      {"second user", "", false},
      // Private fields from an ordinary browser count for nothing.
      {"posing", prefetchFields + "tz-precache-maxdepth: 2\r\n", false},
  };
  std::vector<Browser> browsers;
  for (const Held& kind : kinds) {
    browsers.push_back(RunBrowser([&] {
      Browser b;
      EXPECT_TRUE(b.Connect(m_port, "127.0.0.1", kind.internal ? &m_host.InternalPeers() : nullptr));
      EXPECT_TRUE(b.Send(Request("/" + std::string(kind.name), kind.extra)));
      return b;
    }));
    ASSERT_TRUE(PumpUntil([&] { return m_host.Requests().size() == browsers.size(); })) << kind.name;
    EXPECT_EQ(m_host.Requests().back().internal, kind.internal) << kind.name;
  }
  ASSERT_TRUE(PumpUntil([&] { return PoolsAre(0, 5); }));
  auto ended = [](Browser& browser, int boundMs) {
    return RunBrowser([&browser, boundMs] { return browser.SeesEndWithoutData(boundMs); });
  };

  EXPECT_EQ(m_socket->ClosePrefetchConnections(), 1);
  EXPECT_TRUE(ended(browsers[1], 10000));
  EXPECT_EQ(m_socket->CloseScheduledConnections(), 1);
  EXPECT_TRUE(ended(browsers[2], 10000));
  ASSERT_TRUE(PumpUntil([&] { return PoolsAre(2, 3); }));
  EXPECT_EQ(m_socket->ClosePrefetchConnections(), 0);
  EXPECT_EQ(m_socket->CloseScheduledConnections(), 0);

  // A manager's request record names its connection by id.
  CHttpHeader record;
  record.m_connectionId = m_host.Requests()[3].connectionId;
  EXPECT_EQ(m_socket->CloseRequestConnection(record), 1);
  EXPECT_TRUE(ended(browsers[3], 10000));
  ASSERT_TRUE(PumpUntil([&] { return PoolsAre(3, 2); }));
  // The id of a connection that has ended names nothing, even on a thread that runs on.
  EXPECT_EQ(m_socket->CloseRequestConnection(record), 0);
  EXPECT_FALSE(ended(browsers[0], 200));
  EXPECT_FALSE(ended(browsers[4], 200));
}

TEST_F(ConnectionPool, ThreadsServingBrowsersStopWithTheirListeningSocket) {
  ConnectionScript script;
  script.hold = true;
  m_host.SetScript(script);
  Browser browser = RunBrowser([this] {
    Browser b;
    EXPECT_TRUE(b.Connect(m_port));
    EXPECT_TRUE(b.Send(Request()));
    return b;
  });
  ASSERT_TRUE(PumpUntil([&] { return m_host.Requests().size() == 1; }));
  m_socket.reset();
  EXPECT_TRUE(RunBrowser([&] { return browser.SeesEndWithoutData(); }));
}

TEST_F(ConnectionPool, TheShutDownSweepClosesBrowserSocketsOnTheirOwnThreads) {
  ConnectionScript script;
  script.hold = true;
  m_host.SetScript(script);
  Browser browser = RunBrowser([this] {
    Browser b;
    EXPECT_TRUE(b.Connect(m_port));
    EXPECT_TRUE(b.Send(Request()));
    return b;
  });
  ASSERT_TRUE(PumpUntil([&] { return m_host.Requests().size() == 1; }));
  // The listening socket is busy; the browser socket is not, and belongs to another thread.
  EXPECT_EQ(m_host.ManagedSockets().CloseIdle(false), 1u);
  EXPECT_TRUE(m_socket->IsListening());
  EXPECT_TRUE(RunBrowser([&] { return browser.SeesEndWithoutData(); }));
  EXPECT_TRUE(PumpUntil([&] { return PoolsAre(1, 0); }));
  EXPECT_EQ(m_host.BrowserSockets().Count(), 0u);
}

TEST_F(ConnectionPool, NothingIsAcceptedOrPooledWhileTheEngineShutsDown) {
  ConnectionScript script;
  script.hold = true;
  m_host.SetScript(script);
  Browser held = RunBrowser([this] {
    Browser b;
    EXPECT_TRUE(b.Connect(m_port));
    EXPECT_TRUE(b.Send(Request()));
    return b;
  });
  ASSERT_TRUE(PumpUntil([&] { return m_host.Requests().size() == 1; }));
  m_host.m_shuttingDown = true;
  // A browser that connects now waits in the queue; the held one ends without its thread
  // going back to the idle pool.
  Browser late;
  ASSERT_TRUE(late.Connect(m_port));
  held.Close();
  ASSERT_TRUE(PumpUntil([&] { return m_host.BrowserSockets().Count() == 0; }));
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(PoolsAre(0, 1));
  EXPECT_EQ(m_host.Requests().size(), 1u);
}

}  // namespace
