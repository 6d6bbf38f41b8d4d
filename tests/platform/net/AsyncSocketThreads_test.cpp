#include "platform/net/AsyncSocket.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/thread/EventPoll.h"
#include "tests/platform/net/NetTestSupport.h"

namespace {

using nettest::Fd;
using nettest::PumpFor;
using nettest::PumpUntil;
using nettest::RecordingSocket;
using nettest::Worker;
using tz::AsyncSocket;

constexpr int kSettleMs = 200;

// Answers "pong" to every "ping" it reads.
void ServePing(RecordingSocket& socket) {
  char buffer[16];
  const int got = socket.Receive(buffer, sizeof(buffer));
  if (got == 4 && std::string(buffer, 4) == "ping") socket.Send("pong", 4);
}

// A browser whose connection the listener here detaches and `worker` attaches as `served`,
// which answers pings; open once its first ping is answered.
struct HandedOverPing {
  explicit HandedOverPing(QAbstractEventDispatcher* dispatcher = nullptr) : worker(dispatcher) {}

  void Open() {
    listener.onAccept = [this](RecordingSocket& self) {
      AsyncSocket handover;
      ASSERT_TRUE(self.Accept(handover));
      const int fd = handover.Detach();
      ASSERT_GE(fd, 0);
      EXPECT_EQ(handover.Handle(), -1);
      worker.Post([this, fd] {
        served = std::make_unique<RecordingSocket>();
        served->onReceive = ServePing;
        EXPECT_TRUE(served->Attach(fd));
      });
    };
    browser = nettest::RawConnect(nettest::ListenOnLoopback(listener));
    nettest::SendAll(browser.Get(), "ping");
    ASSERT_TRUE(PumpUntil([&] { return listener.accepts == 1; }));
    ASSERT_EQ(nettest::ReadBytes(browser.Get(), 4), "pong");
  }

  Worker worker;
  std::unique_ptr<RecordingSocket> served;  // lives on the worker
  RecordingSocket listener;
  Fd browser;
};

TEST(AsyncSocketThreads, AHandleDetachedOnOneThreadIsServedOnTheThreadThatAttachesIt) {
  HandedOverPing ping;
  ASSERT_NO_FATAL_FAILURE(ping.Open());
  Worker& worker = ping.worker;
  std::unique_ptr<RecordingSocket>& served = ping.served;
  RecordingSocket& listener = ping.listener;
  Fd& browser = ping.browser;

  worker.Run([&] {
    ASSERT_TRUE(served);
    EXPECT_EQ(served->receives, 1);
    EXPECT_EQ(served->sends, 1);
    EXPECT_EQ(served->lastThread, worker.Thread());
    EXPECT_TRUE(served->IsOwnerThread());
  });
  EXPECT_EQ(listener.lastThread, QThread::currentThread());

  browser.Reset();
  worker.Run([&] { EXPECT_TRUE(PumpUntil([&] { return served->closes == 1; })); });
  worker.Run([&] {
    EXPECT_EQ(served->lastThread, worker.Thread());
    served.reset();
  });
  PumpFor(kSettleMs);
  EXPECT_EQ(listener.accepts, 1);
}

TEST(AsyncSocketThreads, AcceptOnAnotherThreadGivesThatThreadTheSocketAndRearmsTheListener) {
  Worker worker;
  RecordingSocket listener;  // owned by this thread, never accepts here
  const unsigned port = nettest::ListenOnLoopback(listener);
  std::unique_ptr<RecordingSocket> first;
  std::unique_ptr<RecordingSocket> second;

  Fd one = nettest::RawConnect(port);
  ASSERT_TRUE(PumpUntil([&] { return listener.accepts == 1; }));
  PumpFor(kSettleMs);
  EXPECT_EQ(listener.accepts, 1);

  worker.Run([&] {
    first = std::make_unique<RecordingSocket>();
    first->onReceive = ServePing;
    EXPECT_TRUE(listener.Accept(*first));
  });
  Fd two = nettest::RawConnect(port);
  ASSERT_TRUE(PumpUntil([&] { return listener.accepts == 2; }));
  worker.Run([&] {
    second = std::make_unique<RecordingSocket>();
    EXPECT_TRUE(listener.Accept(*second));
  });
  PumpFor(kSettleMs);
  EXPECT_EQ(listener.accepts, 2);

  nettest::SendAll(one.Get(), "ping");
  EXPECT_EQ(nettest::ReadBytes(one.Get(), 4), "pong");
  worker.Run([&] {
    EXPECT_EQ(first->lastThread, worker.Thread());
    EXPECT_EQ(first->OwnerThread(), worker.Thread());
    first.reset();
    second.reset();
  });
}

// Browsers that leave after one answer come and go under the numbers the last ones had: the
// socket that gets a number its thread's poll set watched until a close must be added to the
// set with one change, not after a change that fails.
TEST(AsyncSocketThreads, ASocketUnderTheNumberOfOneClosedOnItsThreadCostsThePollSetOneChange) {
  tz::EventPoll* const poll = tz::EventPoll::Create();
  ASSERT_NE(poll, nullptr);
  Worker worker(poll);
  RecordingSocket listener;
  std::unique_ptr<RecordingSocket> served;  // lives on the worker
  // Every browser is served under this number, which the last one's close has freed.
  constexpr int kNumber = 600;
  listener.onAccept = [&](RecordingSocket& self) {
    AsyncSocket handover;
    ASSERT_TRUE(self.Accept(handover));
    const int fd = handover.Detach();
    ASSERT_EQ(::dup2(fd, kNumber), kNumber);
    ::close(fd);
    worker.Post([&] {
      served = std::make_unique<RecordingSocket>();
      served->onReceive = ServePing;
      EXPECT_TRUE(served->Attach(kNumber));
    });
  };
  const unsigned port = nettest::ListenOnLoopback(listener);
  constexpr int kBrowsers = 20;
  uint64_t before = 0;
  for (int i = 0; i < kBrowsers; ++i) {
    // From the second on: the first is the number's first in the set.
    if (i == 1) worker.Run([&] { before = poll->SetChanges(); });
    Fd browser = nettest::RawConnect(port);
    nettest::SendAll(browser.Get(), "ping");
    ASSERT_TRUE(PumpUntil([&] { return listener.accepts == i + 1; }));
    ASSERT_EQ(nettest::ReadBytes(browser.Get(), 4), "pong") << "browser " << i;
    worker.Run([&] {
      ASSERT_TRUE(served);
      EXPECT_EQ(served->Handle(), kNumber);
      served.reset();
    });
  }
  uint64_t after = 0;
  worker.Run([&] { after = poll->SetChanges(); });
  EXPECT_LE(after - before, static_cast<uint64_t>(kBrowsers - 1))
      << "the poll set changed " << (after - before) << " times for " << (kBrowsers - 1) << " browsers";
}

// A browser kept alive sends request after request on one socket of a thread that serves
// many: each read and answer must leave the thread's poll set as it is, since every change
// of it is a system call of its own.
TEST(AsyncSocketThreads, AKeptConnectionsRequestsLeaveItsThreadsPollSetAsItIs) {
  tz::EventPoll* const poll = tz::EventPoll::Create();
  ASSERT_NE(poll, nullptr);
  HandedOverPing ping(poll);
  ASSERT_NO_FATAL_FAILURE(ping.Open());
  Worker& worker = ping.worker;
  std::unique_ptr<RecordingSocket>& served = ping.served;
  Fd& browser = ping.browser;

  uint64_t before = 0;
  worker.Run([&] { before = poll->SetChanges(); });
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    nettest::SendAll(browser.Get(), "ping");
    ASSERT_EQ(nettest::ReadBytes(browser.Get(), 4), "pong") << "round " << round;
  }
  uint64_t after = 0;
  worker.Run([&] {
    after = poll->SetChanges();
    EXPECT_EQ(served->receives, kRounds + 1);
  });
  EXPECT_LE(after - before, 2u) << "the poll set changed " << (after - before) << " times in " << kRounds
                                << " requests";

  // A handler that leaves the data waiting is told once, and its loop rests, until it reads.
  std::atomic<int> passes{0};
  worker.Run([&] {
    served->onReceive = nullptr;
    QObject::connect(poll, &QAbstractEventDispatcher::awake, [&passes] { ++passes; });
  });
  nettest::SendAll(browser.Get(), "ping");
  worker.Run([&] { EXPECT_TRUE(PumpUntil([&] { return served->receives == kRounds + 2; })); });
  passes = 0;
  PumpFor(kSettleMs);
  worker.Run([&] {
    EXPECT_EQ(served->receives, kRounds + 2);
    served->onReceive = ServePing;
    ServePing(*served);
  });
  EXPECT_LT(passes, 20) << "the loop spun on the waiting data";
  EXPECT_EQ(nettest::ReadBytes(browser.Get(), 4), "pong");
  nettest::SendAll(browser.Get(), "ping");
  EXPECT_EQ(nettest::ReadBytes(browser.Get(), 4), "pong");
  worker.Run([&] {
    EXPECT_EQ(served->receives, kRounds + 3);
    served.reset();
  });
}

TEST(AsyncSocketThreads, SendFromAnotherThreadAndItsWritableNoticeOnTheOwner) {
  nettest::RawListener rawListener;
  RecordingSocket client;
  ASSERT_TRUE(client.Create());
  client.Connect("127.0.0.1", rawListener.Port());
  Fd peer = rawListener.AcceptOne();
  ASSERT_TRUE(PumpUntil([&] { return client.sends == 1; }));

  int sent = 0;
  std::thread([&] { sent = client.Send("xyz", 3); }).join();
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(nettest::ReadBytes(peer.Get(), 3), "xyz");

  size_t filled = 0;
  int error = 0;
  std::thread([&] {
    filled = nettest::FillUntilWouldBlock(client);
    error = client.GetLastError();
  }).join();
  EXPECT_EQ(error, tz::kWsaeWouldBlock);
  PumpFor(kSettleMs);
  EXPECT_EQ(client.sends, 1);

  size_t drained = 0;
  ASSERT_TRUE(PumpUntil([&] {
    drained += nettest::ReadAvailable(peer.Get()).size();
    return client.sends == 2;
  }));
  EXPECT_EQ(client.lastThread, QThread::currentThread());
  drained += nettest::ReadBytes(peer.Get(), filled - drained).size();
  EXPECT_EQ(drained, filled);
}

TEST(AsyncSocketThreads, PostDeleteAndPostCloseRunOnTheOwnerThread) {
  Worker worker;
  nettest::RawListener rawListener;
  RecordingSocket* deleted = nullptr;  // owned by its pending PostDelete once posted
  std::unique_ptr<RecordingSocket> closed;
  std::unique_ptr<RecordingSocket> closedDirectly;
  std::atomic<QThread*> destroyedOn{nullptr};
  worker.Run([&] {
    auto socket = std::make_unique<RecordingSocket>();
    socket->destroyedOn = &destroyedOn;
    closed = std::make_unique<RecordingSocket>();
    closedDirectly = std::make_unique<RecordingSocket>();
    for (RecordingSocket* each : {socket.get(), closed.get(), closedDirectly.get()}) {
      EXPECT_TRUE(each->Create());
      each->Connect("127.0.0.1", rawListener.Port());
    }
    deleted = socket.release();
  });
  Fd deletedPeer = rawListener.AcceptOne();
  Fd closedPeer = rawListener.AcceptOne();
  Fd closedDirectlyPeer = rawListener.AcceptOne();

  deleted->PostDelete();
  closed->PostClose();
  closedDirectly->Close();  // not the owner: posted as well
  EXPECT_TRUE(nettest::SeesEndOfStream(deletedPeer.Get()));
  EXPECT_TRUE(nettest::SeesEndOfStream(closedPeer.Get()));
  EXPECT_TRUE(nettest::SeesEndOfStream(closedDirectlyPeer.Get()));
  ASSERT_TRUE(PumpUntil([&] { return destroyedOn != nullptr; }));
  EXPECT_EQ(destroyedOn, worker.Thread());
  EXPECT_EQ(closed->Handle(), -1);
  EXPECT_EQ(closedDirectly->Handle(), -1);
  worker.Run([&] {
    closed.reset();
    closedDirectly.reset();
  });
}

}  // namespace
