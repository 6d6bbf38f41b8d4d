#include "platform/thread/EventPoll.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using tz::EventPoll;

// Runs `body` on a thread of its own over an EventPoll, and waits for it within a bound.
void RunOnEventPoll(const std::function<void()>& body) {
  std::unique_ptr<QThread> thread(QThread::create(body));
  EventPoll* const poll = EventPoll::Create();
  ASSERT_NE(poll, nullptr);
  thread->setEventDispatcher(poll);
  thread->start();
  ASSERT_TRUE(thread->wait(QDeadlineTimer(20000))) << "the thread did not end";
}

struct Pair {
  int fd[2] = {-1, -1};
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd), 0); }
  ~Pair() {
    for (int end : fd) {
      if (end >= 0) ::close(end);
    }
  }
  void Ring() const { EXPECT_EQ(::write(fd[0], "x", 1), 1); }
  void Drain() const {
    char bytes[16];
    while (::read(fd[1], bytes, sizeof bytes) > 0) {
    }
  }
};

// A loop that ends after `ms`, whatever else happens.
void ExecFor(QEventLoop& loop, int ms) {
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(EventPoll, ReadySocketsAreServedInTheOrderTheyBecameReadyNotInTheOrderOfTheirNumbers) {
  constexpr int kPairs = 24;
  std::vector<int> written(kPairs);
  for (int i = 0; i < kPairs; ++i) written[static_cast<size_t>(i)] = i;
  std::shuffle(written.begin(), written.end(), std::mt19937(7));
  std::vector<int> served;
  RunOnEventPoll([&] {
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    QEventLoop loop;
    for (int i = 0; i < kPairs; ++i) {
      pairs.push_back(std::make_unique<Pair>());
      Pair* const pair = pairs.back().get();
      notifiers.push_back(std::make_unique<QSocketNotifier>(pair->fd[1], QSocketNotifier::Read));
      QObject::connect(notifiers.back().get(), &QSocketNotifier::activated, [&, pair, i] {
        pair->Drain();
        served.push_back(i);
        if (served.size() == kPairs) loop.quit();
      });
    }
    // All of them before the loop first looks.
    for (const int i : written) pairs[static_cast<size_t>(i)]->Ring();
    ExecFor(loop, 5000);
  });
  EXPECT_EQ(served, written);
}

TEST(EventPoll, ASocketThatBecameReadyWhileOthersWereServedGoesBeforeThemWhenTheyAreReadyAgain) {
  // The kernel keeps a socket it reported where it was in its list, ahead of one that became
  // ready after the wait: served in that order, the late one would wait behind both again.
  std::vector<int> served;
  RunOnEventPoll([&] {
    Pair pairs[3];
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    QEventLoop loop;
    for (int i = 0; i < 3; ++i) {
      notifiers.push_back(std::make_unique<QSocketNotifier>(pairs[i].fd[1], QSocketNotifier::Read));
      QObject::connect(notifiers.back().get(), &QSocketNotifier::activated, [&, i] {
        pairs[i].Drain();
        served.push_back(i);
        // The first two are served: they are ready again, and the third is ready last.
        if (served.size() == 2) {
          for (const Pair& pair : pairs) pair.Ring();
        }
        if (served.size() == 5) loop.quit();
      });
    }
    pairs[0].Ring();
    pairs[1].Ring();
    ExecFor(loop, 5000);
  });
  ASSERT_EQ(served.size(), 5u);
  EXPECT_EQ(served[2], 2) << "the socket that waited went after those served before it";
  EXPECT_EQ(std::vector<int>(served.begin() + 3, served.end()),
            (std::vector<int>(served.begin(), served.begin() + 2)));
}

TEST(EventPoll, AListeningSocketGoesFirstInEveryPassItIsReadyIn) {
  // Served after the others, it would hold each browser that connects for a pass.
  std::vector<int> served;  // 0: the listening socket, 1 and 2: the pairs
  RunOnEventPoll([&] {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::vector<int> clients;
    const auto connectOne = [&] {
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      clients.push_back(client);
    };
    Pair pairs[2];
    QEventLoop loop;
    const auto markServed = [&](int which) {
      served.push_back(which);
      // The first pass is over: every one of them is ready again, the listening socket last.
      if (served.size() == 3) {
        pairs[0].Ring();
        pairs[1].Ring();
        connectOne();
      }
      if (served.size() == 6) loop.quit();
    };
    QSocketNotifier accepting(listener, QSocketNotifier::Read);
    QObject::connect(&accepting, &QSocketNotifier::activated, [&] {
      const int taken = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (taken >= 0) ::close(taken);
      markServed(0);
    });
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    for (int i = 0; i < 2; ++i) {
      notifiers.push_back(std::make_unique<QSocketNotifier>(pairs[i].fd[1], QSocketNotifier::Read));
      QObject::connect(notifiers.back().get(), &QSocketNotifier::activated, [&, i] {
        pairs[i].Drain();
        markServed(i + 1);
      });
    }
    pairs[0].Ring();
    pairs[1].Ring();
    connectOne();
    ExecFor(loop, 5000);
    for (const int client : clients) ::close(client);
    ::close(listener);
  });
  ASSERT_EQ(served.size(), 6u);
  EXPECT_EQ(served[3], 0) << "the listening socket waited behind sockets served before it";
}

TEST(EventPoll, SocketsThatComeAndGoOnAThreadEachWakeTheirOwnNotifierOnly) {
  // A watch's place is given back when its socket goes and taken by the next, whatever its
  // number: a place that kept the last socket's notifier, or a number that kept the place of
  // another, would wake the wrong handler or none. Some go with a note of their close, some
  // without; the count watched grows and shrinks, so that numbers and places mix.
  constexpr size_t kMost = 16;
  constexpr int kRounds = 400;
  int rounds = 0;
  int stray = 0;
  RunOnEventPoll([&] {
    struct Live {
      Pair pair;
      std::unique_ptr<QSocketNotifier> notifier;
      bool rung = false;
      bool woke = false;
    };
    std::vector<std::unique_ptr<Live>> live;
    QEventLoop* running = nullptr;
    int waiting = 0;
    const auto open = [&] {
      live.push_back(std::make_unique<Live>());
      Live* const one = live.back().get();
      one->notifier = std::make_unique<QSocketNotifier>(one->pair.fd[1], QSocketNotifier::Read);
      QObject::connect(one->notifier.get(), &QSocketNotifier::activated, [&, one] {
        one->pair.Drain();
        if (!one->rung || one->woke) {
          ++stray;
          return;
        }
        one->woke = true;
        if (--waiting == 0 && running != nullptr) running->quit();
      });
    };
    std::mt19937 random(11);
    for (int round = 0; round < kRounds; ++round) {
      if (live.size() < 2 || (live.size() < kMost && random() % 2 == 0)) {
        open();
      } else {
        const auto going = live.begin() + static_cast<std::ptrdiff_t>(random() % live.size());
        (*going)->notifier.reset();
        for (int& end : (*going)->pair.fd) {
          ::close(end);
          if (random() % 2 == 0) EventPoll::NoteClosed(end);
          end = -1;
        }
        live.erase(going);
      }
      waiting = 0;
      for (const auto& one : live) {
        one->rung = random() % 2 == 0 || waiting == 0;
        one->woke = false;
        if (!one->rung) continue;
        one->pair.Ring();
        ++waiting;
      }
      QEventLoop loop;
      running = &loop;
      ExecFor(loop, 5000);
      running = nullptr;
      if (waiting != 0) break;
      ++rounds;
    }
  });
  EXPECT_EQ(rounds, kRounds) << "a rung socket's notifier did not wake";
  EXPECT_EQ(stray, 0) << "a notifier woke for a socket that was not rung";
}

TEST(EventPoll, ANotifierThatAnEarlierHandlerOfThePassDeletesIsNotActivated) {
  int activations = 0;
  RunOnEventPoll([&] {
    Pair first;
    Pair second;
    auto a = std::make_unique<QSocketNotifier>(first.fd[1], QSocketNotifier::Read);
    auto b = std::make_unique<QSocketNotifier>(second.fd[1], QSocketNotifier::Read);
    // Whichever comes first deletes the other, both being ready in the same pass.
    QObject::connect(a.get(), &QSocketNotifier::activated, [&] {
      ++activations;
      first.Drain();
      b.reset();
    });
    QObject::connect(b.get(), &QSocketNotifier::activated, [&] {
      ++activations;
      second.Drain();
      a.reset();
    });
    first.Ring();
    second.Ring();
    QEventLoop loop;
    ExecFor(loop, 100);
  });
  EXPECT_EQ(activations, 1);
}

TEST(EventPoll, ASocketClosedUnderItsNotifierWhileAnotherHandleKeepsItOpenDoesNotSpinTheLoop) {
  int passes = -1;
  int activations = 0;
  RunOnEventPoll([&] {
    Pair pair;
    const int kept = ::dup(pair.fd[1]);  // the file outlives the number the notifier had
    ASSERT_GE(kept, 0);
    auto notifier = std::make_unique<QSocketNotifier>(pair.fd[1], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [&] {
      ++activations;
      // Closed before its notifier goes, with its byte unread: the file stays readable.
      ::close(pair.fd[1]);
      pair.fd[1] = -1;
      notifier.reset();
    });
    pair.Ring();
    int count = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                     [&] { ++count; });
    QEventLoop loop;
    ExecFor(loop, 300);
    passes = count;
    ::close(kept);
  });
  EXPECT_EQ(activations, 1);
  // Spinning on the stale entry would be many thousands of passes.
  EXPECT_LT(passes, 50);
}

TEST(EventPoll, ATimerNeverFiresInsideItsOwnHandlerAndOneStoppedByAnEarlierHandlerNeverFires) {
  int nestedEntries = 0;
  int maxDepth = 0;
  int entries = 0;
  int stoppedFired = 0;
  int remainingBefore = -2;
  RunOnEventPoll([&] {
    QTimer repeating;
    repeating.setInterval(5);
    int depth = 0;
    QObject::connect(&repeating, &QTimer::timeout, [&] {
      ++entries;
      maxDepth = std::max(maxDepth, ++depth);
      if (entries == 1) {
        // A nested loop that runs well past several intervals.
        QEventLoop nested;
        ExecFor(nested, 60);
        nestedEntries = entries;
      }
      --depth;
    });
    QTimer first;
    QTimer second;
    first.setSingleShot(true);
    second.setSingleShot(true);
    first.setTimerType(Qt::PreciseTimer);
    second.setTimerType(Qt::PreciseTimer);
    QObject::connect(&first, &QTimer::timeout, [&] { second.stop(); });
    QObject::connect(&second, &QTimer::timeout, [&] { ++stoppedFired; });
    first.start(5);
    second.start(6);
    remainingBefore = second.remainingTime();
    // Both are due when the loop first looks.
    QThread::msleep(20);
    repeating.start();
    QEventLoop loop;
    ExecFor(loop, 200);
  });
  EXPECT_EQ(nestedEntries, 1) << "the timer fired inside its own handler's nested loop";
  EXPECT_EQ(maxDepth, 1);
  EXPECT_GT(entries, 2) << "it fires again once its handler is over";
  EXPECT_EQ(stoppedFired, 0);
  EXPECT_GE(remainingBefore, 0);
  EXPECT_LE(remainingBefore, 6);
}

// What a loop's own thread posts runs before the loop waits again: posted from a socket's
// handler, and from what runs right before the wait. Nothing else would end the wait here
// but the watchdog.
TEST(EventPoll, APostFromTheLoopsOwnThreadRunsBeforeTheLoopWaitsAgain) {
  bool fromHandler = false;
  bool beforeWait = false;
  bool watchdog = false;
  RunOnEventPoll([&] {
    Pair pair;
    QObject target;
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, [&] {
      watchdog = true;
      loop.quit();
    });
    QSocketNotifier notifier(pair.fd[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
      pair.Drain();
      QMetaObject::invokeMethod(
          &target,
          [&] {
            fromHandler = true;
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(QAbstractEventDispatcher::instance(),
                                     &QAbstractEventDispatcher::aboutToBlock, &target, [&, once] {
                                       QObject::disconnect(*once);
                                       QMetaObject::invokeMethod(
                                           &target,
                                           [&] {
                                             beforeWait = true;
                                             loop.quit();
                                           },
                                           Qt::QueuedConnection);
                                     });
          },
          Qt::QueuedConnection);
    });
    pair.Ring();
    loop.exec();
  });
  EXPECT_TRUE(fromHandler);
  EXPECT_TRUE(beforeWait);
  EXPECT_FALSE(watchdog) << "a post from the loop's own thread waited for the watchdog";
}

TEST(EventPoll, APostFromAnotherThreadWakesTheWaitingLoopAndQuitEndsIt) {
  std::atomic<bool> ran{false};
  QObject* target = nullptr;
  std::atomic<bool> ready{false};
  std::unique_ptr<QThread> thread(QThread::create([&] {
    QObject object;
    target = &object;
    ready = true;
    QEventLoop loop;  // the thread's quit ends it
    loop.exec();
    target = nullptr;
  }));
  EventPoll* const poll = EventPoll::Create();
  ASSERT_NE(poll, nullptr);
  thread->setEventDispatcher(poll);
  thread->start();
  for (int i = 0; i < 10000 && !ready; ++i) QThread::msleep(1);
  ASSERT_TRUE(ready.load());
  // The thread waits with no timer due: only the wake-up brings the call in.
  QThread::msleep(50);
  QMetaObject::invokeMethod(
      target, [&] { ran = true; }, Qt::QueuedConnection);
  for (int i = 0; i < 10000 && !ran; ++i) QThread::msleep(1);
  EXPECT_TRUE(ran.load());
  thread->quit();
  EXPECT_TRUE(thread->wait(QDeadlineTimer(10000)));
}

}  // namespace
