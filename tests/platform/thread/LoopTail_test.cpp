#include "platform/thread/LoopTail.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/thread/EventPoll.h"
#include "platform/thread/MessageThread.h"
#include "tests/platform/thread/TestSupport.h"

namespace {

using tz::LoopTail;
using tz::MessageThread;
using tz::test::WaitUntil;

// A message thread (on the epoll dispatcher its threads get). Each byte that arrives on its
// end of a socket pair is answered with a post to itself, as a connection thread's socket
// handlers post to theirs.
class EchoThread : public MessageThread {
 public:
  static constexpr uint32_t kEcho = 0x400;

  EchoThread() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, m_pair), 0); }
  ~EchoThread() override {
    Stop();
    ::close(m_pair[0]);
    ::close(m_pair[1]);
  }

  void Ring() { ASSERT_EQ(::write(m_pair[0], "x", 1), 1); }

  std::atomic<int> echoes{0};
  std::atomic<long> tid{0};
  bool onEventPoll = false;      // set before Start returns
  std::function<void()> onEcho;  // on the thread
  std::function<void(uint32_t, intptr_t)> onOther;

 protected:
  void OnStart() override {
    tid = static_cast<long>(::syscall(SYS_gettid));
    onEventPoll = dynamic_cast<tz::EventPoll*>(QAbstractEventDispatcher::instance()) != nullptr;
    m_notifier = std::make_unique<QSocketNotifier>(m_pair[1], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
      char byte = 0;
      while (::read(m_pair[1], &byte, 1) == 1) Post(kEcho);
    });
  }
  void OnThreadMessage(uint32_t id, uintptr_t, intptr_t lParam) override {
    if (id != kEcho) {
      if (onOther) onOther(id, lParam);
      return;
    }
    if (onEcho) onEcho();
    ++echoes;
  }
  void OnExit() override { m_notifier.reset(); }

 private:
  int m_pair[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> m_notifier;
};

// The write system calls thread `tid` of this process has made.
long WritesOf(long tid) {
  std::ifstream io("/proc/self/task/" + std::to_string(tid) + "/io");
  std::string key;
  long value = -1;
  while (io >> key >> value) {
    if (key == "syscw:") return value;
  }
  return -1;
}

// Rings `rounds` times, each after the last echo, and returns the writes the thread made.
long WritesForEchoes(EchoThread& thread, int rounds) {
  const long before = WritesOf(thread.tid);
  for (int i = 0; i < rounds; ++i) {
    thread.Ring();
    if (!WaitUntil([&] { return thread.echoes.load() == i + 1; })) return -1;
  }
  return WritesOf(thread.tid) - before;
}

TEST(LoopTail, APostToItsOwnThreadRunsInTurnWithoutWritingTheWakeUpHandle) {
  EchoThread thread;
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.onEventPoll);
  ASSERT_GE(WritesOf(thread.tid), 0) << "no per-thread I/O counts here";
  // Each echo is a post the thread made to itself from a socket handler; nothing else wakes
  // it, so an echo that waited for a wake-up would never come.
  EXPECT_EQ(WritesForEchoes(thread, 40), 0);
}

TEST(LoopTail, PostsFromAnotherThreadToABusyLoopWakeNothingAndAllArriveInOrder) {
  constexpr uint32_t kHold = 0x401;
  constexpr uint32_t kNumbered = 0x402;
  constexpr int kPosts = 20;
  EchoThread thread;
  ASSERT_TRUE(thread.Start());
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::vector<intptr_t> arrived;  // on the thread until the count says it is done
  std::atomic<int> count{0};
  thread.onOther = [&](uint32_t id, intptr_t lParam) {
    if (id == kHold) {
      holding = true;
      WaitUntil([&] { return release.load(); });
    } else if (id == kNumbered) {
      arrived.push_back(lParam);
      ++count;
    }
  };
  ASSERT_TRUE(thread.Post(kHold));
  ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
  const long self = static_cast<long>(::syscall(SYS_gettid));
  const long before = WritesOf(self);
  for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(thread.Post(kNumbered, 0, i));
  const long writes = WritesOf(self) - before;
  release = true;
  ASSERT_TRUE(WaitUntil([&] { return count.load() == kPosts; }));
  EXPECT_EQ(writes, 0) << "a post to a loop that is running woke it through its handle";
  std::vector<intptr_t> expected;
  for (int i = 0; i < kPosts; ++i) expected.push_back(i);
  EXPECT_EQ(arrived, expected);
}

TEST(LoopTail, OtherDispatchersKeepThePostedWay) {
  // A plain Qt thread on the dispatcher the environment names: the glib one, unless
  // QT_NO_GLIB asks for the plain polling one, which takes deferred calls.
  const QByteArray before = qgetenv("QT_NO_GLIB");
  qunsetenv("QT_NO_GLIB");
  std::atomic<int> deferred{-1};
  std::string dispatcherClass;
  std::unique_ptr<QThread> thread(QThread::create([&] {
    dispatcherClass = QAbstractEventDispatcher::instance()->metaObject()->className();
    deferred = LoopTail::Defer(&deferred, [] {}) ? 1 : 0;
    if (deferred == 1) LoopTail::Cancel(&deferred);
  }));
  thread->start();
  ASSERT_TRUE(thread->wait(QDeadlineTimer(10000)));
  if (!before.isNull()) qputenv("QT_NO_GLIB", before);
  if (dispatcherClass == "QEventDispatcherUNIX") GTEST_SKIP() << "this Qt has no other dispatcher";
  EXPECT_EQ(deferred.load(), 0);
}

TEST(LoopTail, ACancelledCallNeverRunsNorDoesOneThatAnEarlierCallCancelsAndWhatACallDefersRunsLater) {
  EchoThread thread;
  ASSERT_TRUE(thread.Start());
  int owners[3] = {};
  std::atomic<int> ran{0};
  std::atomic<int> deferredInTail{-1};
  thread.onEcho = [&] {
    if (thread.echoes.load() != 0) return;
    LoopTail::Defer(&owners[0], [&] { ran |= 1; });
    // Runs first of the two left, and takes the last one away, as a call deletes an object
    // whose own call waits behind it.
    LoopTail::Defer(&owners[1], [&] {
      ran |= 2;
      LoopTail::Cancel(&owners[2]);
      deferredInTail = LoopTail::Defer(&owners[1],
                                       [&] {
                                         ran |= 8;
                                         thread.Post(EchoThread::kEcho);
                                       })
                           ? 1
                           : 0;
    });
    LoopTail::Defer(&owners[2], [&] { ran |= 4; });
    LoopTail::Cancel(&owners[0]);
  };
  thread.Ring();
  ASSERT_TRUE(WaitUntil([&] { return thread.echoes.load() == 2; }));
  EXPECT_EQ(ran.load(), 2 | 8);
  EXPECT_EQ(deferredInTail.load(), 1);
}

}  // namespace
