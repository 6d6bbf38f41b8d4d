/*
 * Checks how a config server sends: frames go into a queue per connection and leave it in order as
 * the peer's socket takes them. Sends and broadcasts may come from the server's thread or another
 * and do not wait for a peer, so one that stops reading costs only its own queue, up to a bound
 * past which it is dropped. Who gets a broadcast, the form of object messages and refused payloads
 * are checked as well.
 */
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/records/ObjectMessage.h"
#include "common/records/Performance.h"
#include "tests/common/net/ConfigTestSupport.h"

namespace {

using configtest::Frame;
using configtest::FrameReader;
using configtest::PumpFor;
using configtest::PumpUntil;
using configtest::ServerFixture;
using configtest::Text;

constexpr size_t kMiB = 1024 * 1024;

// A zero timeout makes poll answer at once: 1 if the descriptor has something to report now, 0 if
// not.
bool Readable(int fd) {
  pollfd waiting{fd, POLLIN, 0};
  return ::poll(&waiting, 1, 0) == 1;
}

// A payload that tells which one it is, of `size` bytes.
std::string Numbered(int n, size_t size) {
  std::string payload = "#" + std::to_string(n) + ";";
  // For n = 27 the fill is 'b', as 27 % 26 = 1, giving "#27;bbb...". A size below the length of
  // the number part would cut that part off.
  payload.resize(size, static_cast<char>('a' + n % 26));
  return payload;
}

TEST(ConfigServerSend, WhatIsSentBeforeTheFirstWritableReportGoesOutFirstAndInOrder) {
  ServerFixture fixture;
  fixture.Open();
  int peerFd = -1;
  const std::string early = Numbered(0, 8 * kMiB);  // more than the socket takes at once
  // Runs while the server admits the connection, before the writable report, so whatever is sent
  // here has to wait in the queue.
  fixture.owner.admit = [&](CConfigClientSocket& client, const std::string&) {
    EXPECT_FALSE(client.IsWritable());
    EXPECT_EQ(client.Send(early), static_cast<int>(early.size()));
    // The queue counts the four-byte length prefix along with the payload.
    EXPECT_EQ(client.QueuedBytes(), early.size() + 4);
    EXPECT_FALSE(Readable(peerFd)) << "nothing is written before the writable report";
    return true;
  };
  fixture.owner.onFirstWritable = [&](CConfigClientSocket& client) {
    EXPECT_TRUE(client.IsWritable());
    client.Send(Text("greeting"));
  };

  auto peer = configtest::ConnectFrom(fixture.server->Port());
  // Set before the first pump, since the admit callback looks at this descriptor.
  peerFd = peer.Get();
  ASSERT_TRUE(PumpUntil([&] { return fixture.owner.firstWritable == 1; }));
  CConfigClientSocket& client = fixture.Client(0);
  EXPECT_EQ(fixture.server->SendText(&client, "same thread"), 1);
  std::thread other([&] {
    fixture.server->BroadcastText("other thread 1");
    fixture.server->BroadcastText("other thread 2");
  });
  // Joined before the reading starts, so both broadcasts are queued behind the text sent on this
  // thread and the order of the five frames is fixed.
  other.join();

  FrameReader reader(peer.Get());
  const std::vector<std::string> frames = reader.Read(5);
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_TRUE(frames[0] == early);
  EXPECT_EQ(frames[1], Text("greeting"));
  EXPECT_EQ(frames[2], Text("same thread"));
  EXPECT_EQ(frames[3], Text("other thread 1"));
  EXPECT_EQ(frames[4], Text("other thread 2"));
  EXPECT_EQ(fixture.owner.firstWritable, 1);
  EXPECT_EQ(client.QueuedBytes(), 0u);
}

TEST(ConfigServerSend, AManagerThatStopsReadingDoesNotHoldUpTheOthers) {
  ServerFixture fixture;
  fixture.Open();
  auto slow = fixture.Connect();
  auto fast = fixture.Connect();
  ASSERT_TRUE(PumpUntil([&] { return fixture.owner.firstWritable == 2; }));

  constexpr int kCount = 24;  // 24 MiB: far more than the slow peer's socket takes
  // Half from the server's own thread, half from another: neither may wait for the slow
  // peer, which never reads.
  for (int n = 0; n < kCount / 2; ++n) {
    // The result counts both connections, the slow one too: having its frame queued is enough.
    EXPECT_EQ(fixture.server->Broadcast(Numbered(n, kMiB)), 2);
  }
  std::atomic<bool> broadcasterDone{false};
  std::thread broadcaster([&] {
    for (int n = kCount / 2; n < kCount; ++n) fixture.server->Broadcast(Numbered(n, kMiB));
    broadcasterDone = true;
  });
  // From the first broadcast to here nothing pumps the server or reads, so the join returns only
  // if broadcasting does not wait for a peer.
  broadcaster.join();
  EXPECT_TRUE(broadcasterDone);

  FrameReader fastReader(fast.Get());
  for (int n = 0; n < kCount; n += 4) {
    const std::vector<std::string> frames = fastReader.Read(4);
    ASSERT_EQ(frames.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(frames[i] == Numbered(n + i, kMiB)) << n + i;
  }
  EXPECT_EQ(fixture.Client(1).QueuedBytes(), 0u);
  EXPECT_GT(fixture.Client(0).QueuedBytes(), 0u) << "the slow peer's frames wait in its queue";
  EXPECT_TRUE(fixture.owner.closed.empty());

  // The slow peer still gets every frame, in order, once it reads.
  FrameReader slowReader(slow.Get());
  for (int n = 0; n < kCount; n += 4) {
    const std::vector<std::string> frames = slowReader.Read(4);
    ASSERT_EQ(frames.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(frames[i] == Numbered(n + i, kMiB)) << n + i;
  }
}

TEST(ConfigServerSend, APeerWhoseQueuePasses64MiBIsDropped) {
  ServerFixture fixture;
  fixture.Open();
  auto slow = fixture.Connect();
  auto fast = fixture.Connect();
  ASSERT_TRUE(PumpUntil([&] { return fixture.owner.firstWritable == 2; }));

  // 96 MiB: past the 64 MiB bound even after the socket buffers took their share.
  constexpr int kCount = 96;
  FrameReader fastReader(fast.Get());
  int fastFrames = 0;
  for (int n = 0; n < kCount; ++n) {
    fixture.server->Broadcast(Numbered(n, kMiB));
    // The fast peer keeps up, so only the slow one's queue grows.
    for (const std::string& frame : fastReader.Read(1)) {
      EXPECT_TRUE(frame == Numbered(fastFrames, kMiB)) << fastFrames;
      ++fastFrames;
    }
  }
  EXPECT_EQ(fastFrames, kCount);
  ASSERT_TRUE(PumpUntil([&] { return !fixture.owner.closed.empty(); }));
  ASSERT_EQ(fixture.owner.closed.size(), 1u);
  // The drop is reported as a lack of buffer space and leaves one client, so the broadcast below
  // counts 1.
  EXPECT_EQ(fixture.owner.closed[0].error, tz::kWsaeNoBufs);
  EXPECT_EQ(fixture.server->ClientCount(), 1u);
  FrameReader slowReader(slow.Get());
  EXPECT_TRUE(slowReader.WaitForEnd());
  EXPECT_EQ(fixture.server->Broadcast("still there"), 1);
  EXPECT_EQ(fastReader.Read(1), std::vector<std::string>{"still there"});
}

TEST(ConfigServerSend, ABroadcastReachesOnlyTheConnectionsThatMayReceiveIt) {
  ServerFixture fixture;
  // Applies to broadcasts, in addition to a filter passed with the call itself.
  fixture.owner.mayReceive = [](const CConfigClientSocket& client) { return client.IsLoggedIn(); };
  fixture.Open();
  std::vector<nettest::Fd> peers;
  for (int i = 0; i < 3; ++i) peers.push_back(fixture.Connect());
  ASSERT_TRUE(PumpUntil([&] { return fixture.owner.firstWritable == 3; }));
  fixture.Client(0).SetLoggedIn(true);
  fixture.Client(2).SetLoggedIn(true);
  fixture.Client(1).SetWantsRequests(true);  // subscribed, but not logged in
  fixture.Client(2).SetWantsRequests(true);

  // Clients 0 and 2 are logged in, which gives 2. In the next call the filter lets 1 and 2
  // through, but 1 is not logged in, so only 2 is left.
  EXPECT_EQ(fixture.server->BroadcastText("to all"), 2);
  EXPECT_EQ(fixture.server->BroadcastText(
                "to subscribers", [](const CConfigClientSocket& client) { return client.WantsRequests(); }),
            1);
  // A reply names its connection and reaches it whatever its state.
  EXPECT_EQ(fixture.server->SendText(&fixture.Client(1), "reply"), 1);

  FrameReader first(peers[0].Get());
  FrameReader second(peers[1].Get());
  FrameReader third(peers[2].Get());
  EXPECT_EQ(first.Read(1), std::vector<std::string>{Text("to all")});
  EXPECT_EQ(second.Read(1), std::vector<std::string>{Text("reply")});
  EXPECT_EQ(third.Read(2), (std::vector<std::string>{Text("to all"), Text("to subscribers")}));
  // Gives a stray frame time to arrive; after another fill the buffers must still be empty.
  PumpFor(configtest::kSettleMs);
  first.Fill();
  second.Fill();
  EXPECT_EQ(first.BufferedBytes(), 0u);
  EXPECT_EQ(second.BufferedBytes(), 0u);
}

TEST(ConfigServerSend, ObjectMessagesAndDeletionNoticesOnTheWire) {
  ServerFixture fixture;
  fixture.Open();
  auto peer = fixture.Connect();
  ASSERT_TRUE(PumpUntil([&] { return fixture.owner.firstWritable == 1; }));
  CPerformance record;
  record.SetObjectId(7);
  record.m_ads = 3;
  // The header reads number, object id, sign and class name; the sign is + here and '-' where the
  // next call passes it.
  EXPECT_EQ(fixture.server->SendObject(&fixture.Client(0), record, 4), 1);
  EXPECT_EQ(fixture.server->BroadcastObject(record, 39, '-'), 1);
  // With null in place of a connection the notice still goes out to the connected peer and counts
  // 1. The largest 32-bit id must print as unsigned.
  EXPECT_EQ(fixture.server->SendDeletion(nullptr, 41, 4294967295u, "CIPMask"), 1);

  const std::vector<std::string> frames = FrameReader(peer.Get()).Read(3);
  ASSERT_EQ(frames.size(), 3u);
  // The zero byte ends the text header and the record's bytes follow. It is added as a char, since
  // a string literal would lose it.
  EXPECT_EQ(frames[0], std::string("4 7 + CPerformance ") + '\0' + record.ToBytes());
  EXPECT_EQ(frames[1], std::string("39 7 - CPerformance ") + '\0' + record.ToBytes());
  EXPECT_EQ(frames[2], Text("41 4294967295 - CIPMask "));
  // And what the frame carries reads back as the record.
  auto back = CConfigListenSocket::ReceiveObject<CPerformance>(frames[0]);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetObjectId(), 7u);
  EXPECT_EQ(back->m_ads, 3);
}

TEST(ConfigServerSend, PayloadsTheFrameCannotCarryAreRefused) {
  ServerFixture fixture;
  fixture.Open();
  auto peer = fixture.Connect();
  ASSERT_TRUE(PumpUntil([&] { return fixture.owner.firstWritable == 1; }));
  CConfigClientSocket& client = fixture.Client(0);
  EXPECT_EQ(client.Send(""), -1);
  EXPECT_EQ(client.Send(std::string(CConfigClientSocket::kMaxPayload + 1, 'x')), -1);
  // The text form adds to its characters, so a text of kMaxPayload is already over the limit. The
  // answer is 0 connections reached, not the -1 of Send.
  EXPECT_EQ(fixture.server->SendText(&client, std::string(CConfigClientSocket::kMaxPayload, 'x')), 0);
  // A refused payload leaves no part of itself in the queue and does not close the connection.
  EXPECT_EQ(client.QueuedBytes(), 0u);
  EXPECT_TRUE(fixture.owner.closed.empty());
}

}  // namespace
