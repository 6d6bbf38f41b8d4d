// The listening socket on a single core: the whole process runs on one processor (set before
// main, so every thread inherits it), which gives the engine one running slot.
#include <QMetaObject>
#include <QObject>

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ListenersTestSupport.h"
#include "platform/thread/RunGate.h"

namespace {

using namespace listeners_test;

bool PinToOneCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return false;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return ::sched_setaffinity(0, sizeof(one), &one) == 0;
  }
  return false;
}

const bool g_pinned = PinToOneCore();

class OneCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_pinned);
    ASSERT_EQ(CHttpProxyConnectionThread::Cores(), 1);
    ASSERT_EQ(CHttpProxyConnectionThread::RunningGate().Cap(), 1);
    m_port = FreePort();
    m_socket = std::make_unique<CHttpListenSocket>(m_host, "127.0.0.1", m_port, false);
    ASSERT_TRUE(m_socket->IsListening());
  }
  void TearDown() override { m_socket.reset(); }

  FakeHost m_host;
  int32_t m_port = 0;
  std::unique_ptr<CHttpListenSocket> m_socket;
};

TEST_F(OneCore, BrowsersThatConnectTogetherAreAllServedInTheOrderTheyConnected) {
  constexpr int kBrowsers = 40;
  std::vector<Browser> browsers(kBrowsers);
  for (int i = 0; i < kBrowsers; ++i) {
    ASSERT_TRUE(browsers[i].Connect(m_port));
    ASSERT_TRUE(browsers[i].Send(Request("/b" + std::to_string(i))));
  }
  for (Browser& browser : browsers) {
    const std::string page = RunBrowser([&] { return browser.ReadToEnd(); });
    EXPECT_NE(ThreadOfPage(page), 0) << page;
  }
  std::vector<std::string> order;
  for (const RequestRecord& record : m_host.Requests()) {
    const size_t at = record.bytes.find("/b");
    order.push_back(record.bytes.substr(at, record.bytes.find(' ', at) - at));
  }
  ASSERT_EQ(order.size(), static_cast<size_t>(kBrowsers));
  for (int i = 0; i < kBrowsers; ++i) EXPECT_EQ(order[i], "/b" + std::to_string(i));
  ASSERT_TRUE(PumpUntil([&] { return m_socket->BusyCount() == 0; }));
}

// Browsers that queue behind the one slot are taken once its thread runs out of work, or
// after a moment when it never does: a thread whose loop always has a handler queued does
// not keep them out.
TEST_F(OneCore, AThreadThatNeverRunsOutOfWorkDoesNotKeepNewBrowsersOut) {
  std::mutex lock;
  std::condition_variable wake;
  bool release = false;
  std::atomic<bool> holding{false};
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  ConnectionScript script;
  script.inHandler = [&](const std::string& bytes) {
    if (bytes.find("/busy") == std::string::npos) return;
    {
      // Holds the slot until the late browsers wait for it.
      std::unique_lock<std::mutex> held(lock);
      holding = true;
      wake.wait_for(held, std::chrono::seconds(30), [&] { return release; });
    }
    // Then a chain of queued handlers on this thread, each with the slot: its loop never
    // waits while the chain runs.
    auto* context = new QObject;
    auto step = std::make_shared<std::function<void()>>();
    *step = [context, step, &stop, &rounds] {
      tz::RunGate::Scope running;
      if (stop.load() || rounds.fetch_add(1) > 10000000) {
        context->deleteLater();
        *step = nullptr;
        return;
      }
      QMetaObject::invokeMethod(
          context,
          [step] {
            if (*step) (*step)();
          },
          Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(
        context,
        [step] {
          if (*step) (*step)();
        },
        Qt::QueuedConnection);
  };
  m_host.SetScript(script);
  Browser busy;
  ASSERT_TRUE(busy.Connect(m_port));
  ASSERT_TRUE(busy.Send(Request("/busy")));
  ASSERT_TRUE(PumpUntil([&] { return holding.load(); }));

  std::vector<Browser> late(3);
  for (Browser& browser : late) {
    ASSERT_TRUE(browser.Connect(m_port));
    ASSERT_TRUE(browser.Send(Request("/late")));
  }
  // The engine thread hears of them while the slot is held, and waits.
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(m_host.Requests().size(), 0u);
  {
    std::lock_guard<std::mutex> held(lock);
    release = true;
  }
  wake.notify_all();
  for (Browser& browser : late) {
    const std::string page = RunBrowser([&] { return browser.ReadToEnd(); });
    EXPECT_NE(ThreadOfPage(page), 0) << page;
  }
  EXPECT_GT(rounds.load(), 0) << "the chain ran meanwhile";
  stop = true;
  RunBrowser([&] { return busy.ReadToEnd(); });
  ASSERT_TRUE(PumpUntil([&] { return m_socket->BusyCount() == 0; }));
}

}  // namespace
