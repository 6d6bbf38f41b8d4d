/*
 * Exercises a thread with a message queue, timers and a Qt event loop, from outside and from its
 * own handlers. A subclass forwards the virtual hooks to functions that each test sets before the
 * loop starts; the handlers run on the message thread and report through a log, atomics or events.
 * Events also act as gates that hold a handler inside one message, so that the test knows what is
 * queued behind it. Later tests pump messages from within a handler, run the loop on the calling
 * thread, and give up a thread that is still running or already over.
 */
#include "platform/thread/MessageThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/thread/TestSupport.h"

namespace {

using tz::MessageThread;
using tz::test::Log;
using tz::test::WaitUntil;

// Handlers come from the test; the thread is stopped before the functions go.
class TestThread : public MessageThread {
 public:
  // Stopping in the base destructor would be too late: by then these overrides and the functions
  // they call are gone, while the thread could still be dispatching to them.
  ~TestThread() override { Stop(); }

  std::function<void()> onStart;
  std::function<void(uint32_t, uintptr_t, intptr_t)> onMessage;
  std::function<void(uint32_t)> onTimer;
  std::function<void()> onExit;

 protected:
  void OnStart() override {
    if (onStart) onStart();
  }
  void OnThreadMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override {
    if (onMessage) onMessage(id, wParam, lParam);
  }
  void OnTimer(uint32_t timerId) override {
    if (onTimer) onTimer(timerId);
  }
  void OnExit() override {
    if (onExit) onExit();
  }
};

TEST(MessageThread, MessagesFromSeveralThreadsAllArriveInEachSendersOrder) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 3000;
  constexpr uint32_t kData = 0x400;
  constexpr uint32_t kDone = 0x401;
  std::vector<intptr_t> next(kSenders, 0);  // touched only on the message thread
  std::atomic<int> outOfOrder{0};
  tz::Event done(tz::Event::kManualReset);
  TestThread thread;
  thread.onMessage = [&](uint32_t id, uintptr_t sender, intptr_t sequence) {
    if (id == kDone) {
      done.Set();
      return;
    }
    // The first parameter carries the sender's index and the second its running number. If next[2]
    // is 5 and 6 arrives, that counts as out of order and 7 is expected next, so one gap is
    // counted once.
    if (sequence != next[sender]) ++outOfOrder;
    next[sender] = sequence + 1;
  };
  ASSERT_TRUE(thread.Start());

  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&thread, s] {
      for (int i = 0; i < kPerSender; ++i) ASSERT_TRUE(thread.Post(kData, s, i));
    });
  }
  // With every sender joined, the final message is queued behind all 12000 others. Its event
  // therefore says that they were handled, and lets this thread read the counters without a race.
  for (auto& sender : senders) sender.join();
  ASSERT_TRUE(thread.Post(kDone));
  ASSERT_TRUE(done.Wait(30000));
  EXPECT_EQ(outOfOrder, 0);
  // A message lost in the middle shows as a gap above; one lost at a sender's end shows only here,
  // as a count below 3000.
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kPerSender) << "sender " << s;
}

TEST(MessageThread, QuitEndsTheLoopAndPostsFailOnceTheThreadIsGone) {
  Log log;
  tz::Event gate(tz::Event::kManualReset);
  std::thread::id threadId;
  std::thread::id exitThreadId;
  TestThread thread;
  EXPECT_FALSE(thread.Post(1)) << "never started";
  EXPECT_FALSE(thread.SetTimer(1, 10));
  thread.onStart = [&] {
    threadId = std::this_thread::get_id();
    log.Add("start");
    EXPECT_TRUE(thread.Post(100));  // a post to itself before the loop runs is kept
  };
  thread.onMessage = [&](uint32_t id, uintptr_t, intptr_t) {
    log.Add(std::to_string(id));
    // Holds the thread inside message 1, so that the quit and message 2 are both queued while it
    // is still running.
    if (id == 1) gate.Wait(20000);
  };
  thread.onExit = [&] {
    exitThreadId = std::this_thread::get_id();
    log.Add("exit");
  };
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(log.Has("start")) << "Start returns after OnStart";
  EXPECT_NE(threadId, std::this_thread::get_id());
  EXPECT_FALSE(thread.Start());
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_FALSE(thread.IsCurrent());

  ASSERT_TRUE(thread.Post(1));
  ASSERT_TRUE(thread.PostQuit());
  // Posting still succeeds after the quit because the thread has not ended; success means queued,
  // not delivered.
  ASSERT_TRUE(thread.Post(2));  // behind the quit: never delivered
  EXPECT_FALSE(thread.Wait(50)) << "still inside message 1";
  gate.Set();
  ASSERT_TRUE(thread.Wait(10000));
  // The post made in OnStart comes out as 100, ahead of message 1, and 2 is missing because the
  // loop ended at the quit before it.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"start", "100", "1", "exit"}));
  EXPECT_EQ(exitThreadId, threadId);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.Post(3));
  EXPECT_FALSE(thread.PostQuit());
  EXPECT_FALSE(thread.SetTimer(1, 10));
  // Stopping a thread that is already over succeeds even with no time allowed.
  EXPECT_TRUE(thread.Stop(0));
}

TEST(MessageThread, ADueTimerIsHandledBeforeMessagesQueuedEarlier) {
  Log log;
  tz::Event done(tz::Event::kManualReset);
  TestThread thread;
  thread.onMessage = [&](uint32_t id, uintptr_t, intptr_t) {
    log.Add("message " + std::to_string(id));
    if (id == 1) {
      // The timer falls due after 20 ms, but the handler stays busy for 150, so the timer and
      // messages 2 and 3 are all waiting when it returns. The timer must win although both posts
      // are older than its due time.
      EXPECT_TRUE(thread.SetTimer(7, 20));
      thread.Post(2);
      thread.Post(3);
      // Keep the thread busy until the timer is well due; 2 and 3 wait in the queue.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    if (id == 3) done.Set();
  };
  thread.onTimer = [&](uint32_t timerId) {
    log.Add("timer " + std::to_string(timerId));
    // Timers repeat, so without this a slow run could log timer 7 again between the messages.
    thread.KillTimer(timerId);
  };
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.Post(1));
  ASSERT_TRUE(done.Wait(10000));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"message 1", "timer 7", "message 2", "message 3"}));
}

TEST(MessageThread, TimersRepeatUntilKilledAndCanBeSetFromAnotherThread) {
  constexpr uint32_t kKill = 0x500;
  std::atomic<int> ticks{0};
  std::atomic<int> ticksAtKill{-1};
  std::atomic<bool> killed{false};
  TestThread thread;
  thread.onTimer = [&](uint32_t timerId) {
    if (timerId == 3) ++ticks;
  };
  thread.onMessage = [&](uint32_t id, uintptr_t, intptr_t) {
    if (id != kKill) return;
    // The kill runs on the thread that counts the ticks, so no tick can slip in between it and the
    // load below. The count is stored last because the test waits for it before it reads the
    // result of the kill.
    killed = thread.KillTimer(3);
    ticksAtKill = ticks.load();
  };
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.SetTimer(3, 10));
  ASSERT_TRUE(WaitUntil([&] { return ticks >= 3; }));
  ASSERT_TRUE(thread.Post(kKill));
  ASSERT_TRUE(WaitUntil([&] { return ticksAtKill >= 0; }));
  EXPECT_TRUE(killed);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // ten intervals
  EXPECT_EQ(ticks, ticksAtKill);
  // Killing a timer that is no longer set reports false.
  EXPECT_FALSE(thread.KillTimer(3));
}

// The thread's own Qt objects, made and destroyed on the thread.
struct ThreadObjects {
  std::unique_ptr<QObject> context;
  std::unique_ptr<QSocketNotifier> notifier;
};

TEST(MessageThread, NestedWaitPumpingServesMessagesQtEventsAndSocketsUntilTheEventIsSet) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Log log;
  tz::Event release(tz::Event::kAutoReset);
  ThreadObjects objects;
  TestThread thread;
  thread.onStart = [&] {
    objects.context = std::make_unique<QObject>();
    objects.notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    QObject::connect(objects.notifier.get(), &QSocketNotifier::activated, objects.context.get(), [&] {
      char byte = 0;
      if (read(fds[0], &byte, 1) == 1) log.Add(std::string("socket ") + byte);
    });
  };
  // Qt wants a socket notifier disabled on the thread it lives in, so both objects go here rather
  // than with the test's locals. The sockets are closed only after Stop, when no notifier watches
  // them.
  thread.onExit = [&] {
    objects.notifier.reset();
    objects.context.reset();
  };
  thread.onMessage = [&](uint32_t id, uintptr_t, intptr_t) {
    if (id != 1) {
      log.Add("message " + std::to_string(id));
      return;
    }
    log.Add("waiting");
    QTimer::singleShot(0, objects.context.get(), [&] { log.Add("qtimer"); });
    // Message 1 is still being handled during this wait, so whatever is logged before it returns
    // was served by the nested pump and not by the outer loop.
    const bool set = MessageThread::WaitPumping(release, 30000);
    log.Add(set ? "returned set" : "returned unset");
  };
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.Post(1));
  ASSERT_TRUE(WaitUntil([&] { return log.Has("waiting"); }));

  ASSERT_TRUE(thread.Post(2));
  // The context object can be read from this thread because Start returned only after OnStart had
  // made it.
  QMetaObject::invokeMethod(
      objects.context.get(), [&] { log.Add("queued call"); }, Qt::QueuedConnection);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(WaitUntil([&] {
    return log.Has("message 2") && log.Has("qtimer") && log.Has("queued call") && log.Has("socket x");
  }));
  EXPECT_FALSE(log.Has("returned set"));
  EXPECT_FALSE(log.Has("returned unset"));

  std::thread([&] { release.Set(); }).join();
  // Six lines are the start of the wait, the four things served during it, and its return. The
  // four may come in any order, so only the first and last are compared.
  ASSERT_TRUE(WaitUntil([&] { return log.Size() == 6; }));
  const auto lines = log.Lines();
  EXPECT_EQ(lines.front(), "waiting");
  EXPECT_EQ(lines.back(), "returned set");
  EXPECT_FALSE(release.Wait(0)) << "the pumping wait takes the auto-reset event";

  ASSERT_TRUE(thread.Stop());
  close(fds[0]);
  close(fds[1]);
}

TEST(MessageThread, PumpMessagesDeliversWhatIsPendingWithoutBlocking) {
  Log log;
  tz::Event done(tz::Event::kManualReset);
  ThreadObjects objects;
  TestThread thread;
  thread.onStart = [&] { objects.context = std::make_unique<QObject>(); };
  thread.onExit = [&] { objects.context.reset(); };
  thread.onMessage = [&](uint32_t id, uintptr_t, intptr_t) {
    log.Add("message " + std::to_string(id));
    if (id != 1) return;
    thread.Post(2);
    QMetaObject::invokeMethod(
        objects.context.get(), [&] { log.Add("queued call"); }, Qt::QueuedConnection);
    // Message 2 and the queued call must both run inside this handler. Left for the outer loop,
    // they would be absent from the log or come after its last line.
    MessageThread::PumpMessages();
    MessageThread::PumpMessages();  // nothing left: must return at once
    log.Add("end 1");
    done.Set();
  };
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.Post(1));
  ASSERT_TRUE(done.Wait(10000));
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "message 1");
  EXPECT_EQ(lines.back(), "end 1");
  EXPECT_TRUE(log.Has("message 2"));
  EXPECT_TRUE(log.Has("queued call"));
}

// Messages posted while a pass runs wait for the next pass: a handler that posts the next
// message each time does not keep the thread's Qt events (here a timer) waiting.
TEST(MessageThread, AStreamOfPostsDoesNotKeepTheThreadsOtherEventsWaiting) {
  // Ends the stream even if the timer never gets its turn, so that such a failure shows as a large
  // count instead of a thread that posts to itself forever.
  constexpr int kBound = 1000000;
  std::atomic<int> posted{0};
  std::atomic<bool> timerFired{false};
  ThreadObjects objects;
  TestThread thread;
  thread.onStart = [&] { objects.context = std::make_unique<QObject>(); };
  thread.onExit = [&] { objects.context.reset(); };
  thread.onMessage = [&](uint32_t id, uintptr_t, intptr_t) {
    if (id != 1) return;
    // Only the first message finds the count at zero, so the timer is started once, before the
    // stream begins.
    if (posted.load() == 0) QTimer::singleShot(0, objects.context.get(), [&] { timerFired = true; });
    if (!timerFired.load() && posted.fetch_add(1) < kBound) thread.Post(1);
  };
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.Post(1));
  ASSERT_TRUE(WaitUntil([&] { return timerFired.load(); }, 30000));
  EXPECT_LT(posted.load(), 1000) << "the timer waited for the stream of posts";
}

TEST(MessageThread, WaitPumpingRunsOutAndAQuitBreaksItThenEndsTheThread) {
  Log log;
  tz::Event never(tz::Event::kManualReset);
  TestThread thread;
  thread.onMessage = [&](uint32_t id, uintptr_t, intptr_t) {
    if (id == 1) {
      const auto start = std::chrono::steady_clock::now();
      const bool set = MessageThread::WaitPumping(never, 60);
      log.Add(std::string("timed ") + (set ? "set" : "out") +
              (tz::test::ElapsedMs(start) >= 60 ? " after the time" : " early"));
      thread.Post(2);  // not before: the pumping wait above would run it nested
      return;
    }
    log.Add("waiting");
    // Nothing sets this event, so only the quit that Stop sends can end the wait. The quit stays
    // pending afterwards, which lets the outer loop see it and end the thread once this handler
    // returns.
    const bool set = MessageThread::WaitPumping(never, tz::kInfinite);
    log.Add(std::string("infinite ") + (set ? "set" : "broken") +
            (MessageThread::QuitPending() ? " by quit" : ""));
  };
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.Post(1));
  ASSERT_TRUE(WaitUntil([&] { return log.Has("waiting"); }));
  EXPECT_TRUE(thread.Stop(10000));
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"timed out after the time", "waiting", "infinite broken by quit"}));
}

TEST(MessageThread, TheCallingThreadCanBeAttachedAndRunUntilQuit) {
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  ASSERT_EQ(MessageThread::Current(), nullptr);
  Log log;
  TestThread engine;
  engine.onMessage = [&](uint32_t id, uintptr_t, intptr_t) { log.Add(std::to_string(id)); };
  EXPECT_FALSE(engine.Run()) << "not attached yet";
  EXPECT_FALSE(engine.Post(1));
  ASSERT_TRUE(engine.AttachCurrentThread());
  EXPECT_EQ(MessageThread::Current(), &engine);
  EXPECT_TRUE(engine.IsCurrent());
  TestThread other;
  EXPECT_FALSE(other.AttachCurrentThread()) << "one MessageThread per thread";
  EXPECT_FALSE(engine.Start());

  // Posts from another thread while Run serves Qt events of this thread too.
  QTimer::singleShot(0, [&] { log.Add("qtimer"); });
  std::thread poster([&] {
    // Posting starts only after the timer has fired, which fixes the order of the log and shows
    // that Run serves Qt timers before any message arrives.
    ASSERT_TRUE(WaitUntil([&] { return log.Has("qtimer"); }));
    for (uint32_t id = 1; id <= 3; ++id) engine.Post(id);
    engine.PostQuit();
    engine.Post(4);
  });
  EXPECT_TRUE(engine.Run());
  poster.join();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"qtimer", "1", "2", "3"}));

  // What came behind the quit stays queued for the next pump.
  MessageThread::PumpMessages();
  EXPECT_TRUE(log.Has("4"));

  // A quit that arrives in a pumping wait outside Run makes the next Run return at once.
  tz::Event never(tz::Event::kManualReset);
  // The join puts the quit in the queue before the wait begins, so the pump finds it there and
  // returns false well before its 20 seconds are over.
  std::thread([&] { engine.PostQuit(); }).join();
  EXPECT_FALSE(MessageThread::WaitPumping(never, 20000));
  EXPECT_TRUE(MessageThread::QuitPending());
  // This Run uses up the pending quit, as the check after it shows; a quit left pending would end
  // a later Run as well.
  EXPECT_TRUE(engine.Run());
  EXPECT_FALSE(MessageThread::QuitPending());

  engine.DetachCurrentThread();
  EXPECT_EQ(MessageThread::Current(), nullptr);
  EXPECT_FALSE(engine.Post(5));
  EXPECT_FALSE(engine.IsRunning());
}

TEST(MessageThread, AThreadThatDoesNotEndIsAbandonedNotFreed) {
  tz::Event gate(tz::Event::kManualReset);
  tz::Event inside(tz::Event::kManualReset);
  auto owned = std::make_unique<TestThread>();
  // Ownership moves to Abandon below, so the test keeps a plain pointer to reach the object
  // afterwards.
  TestThread* const thread = owned.get();
  // A plain wait: the quit messages Stop sends cannot break it.
  thread->onMessage = [&](uint32_t, uintptr_t, intptr_t) {
    inside.Set();
    gate.Wait(30000);
  };
  ASSERT_TRUE(thread->Start());
  ASSERT_TRUE(thread->Post(1));
  ASSERT_TRUE(inside.Wait(10000));
  // The handler is held at the gate, so the 300 ms run out and Stop reports that the thread has
  // not ended.
  EXPECT_FALSE(thread->Stop(300));

  testing::internal::CaptureStderr();
  MessageThread::Abandon(std::move(owned));
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("did not end"), std::string::npos) << logged;

  // The object is still there for the thread, which ends once it gets free.
  gate.Set();
  // Waiting here also keeps the gate and the handler's other captured locals alive until the
  // thread has finished with them.
  EXPECT_TRUE(thread->Wait(10000));
  EXPECT_FALSE(thread->IsRunning());
}

TEST(MessageThread, AbandoningAThreadThatEndedFreesIt) {
  struct Flagged : TestThread {
    explicit Flagged(bool& destroyed) : destroyed(destroyed) {}
    // Runs before the base destructor, whose Stop then meets a thread that has already ended.
    ~Flagged() override { destroyed = true; }
    bool& destroyed;
  };
  bool destroyed = false;
  auto thread = std::make_unique<Flagged>(destroyed);
  ASSERT_TRUE(thread->Start());
  ASSERT_TRUE(thread->Stop());
  MessageThread::Abandon(std::move(thread));
  // Read straight after the call, so the object must be freed before Abandon returns, not at some
  // later time.
  EXPECT_TRUE(destroyed);
}

}  // namespace
