/*
 * Feeds a config server raw bytes and checks how it cuts them into frames of a four-byte length
 * and a payload. Bytes are held per connection until a frame is complete, then the payload goes to
 * the owner. The server works on the test's own thread, so it gets on only while the test pumps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/net/ConfigTestSupport.h"

namespace {

using configtest::Frame;
using configtest::FrameReader;
using configtest::LengthBytes;
using configtest::PumpFor;
using configtest::PumpUntil;
using configtest::ServerFixture;
using configtest::Text;

TEST(ConfigServerFraming, FramesThatArriveTogetherAreEachHandedOnInOrder) {
  ServerFixture fixture;
  fixture.Open();
  auto peer = fixture.Connect();
  // The explicit length keeps the zero byte in the middle, where a plain literal would end after
  // the a.
  const std::string binary("a\0b", 3);
  // Three frames in one segment; the third is cut off and completed by a second write.
  const std::string third = Frame(Text("third"));
  nettest::SendAll(peer.Get(), Frame(Text("24 ")) + Frame(binary) + third.substr(0, third.size() - 2));
  ASSERT_TRUE(PumpUntil([&] { return fixture.owner.messages.size() == 2; }));
  PumpFor(configtest::kSettleMs);
  EXPECT_EQ(fixture.owner.messages, (std::vector<std::string>{Text("24 "), binary}));
  // All that came of the cut frame is held, its length prefix included.
  EXPECT_EQ(fixture.Client(0).HeldBytes(), third.size() - 2);

  nettest::SendAll(peer.Get(), third.substr(third.size() - 2));
  ASSERT_TRUE(PumpUntil([&] { return fixture.owner.messages.size() == 3; }));
  EXPECT_EQ(fixture.owner.messages.back(), Text("third"));
  EXPECT_EQ(fixture.owner.missingZero, 0) << "every payload is followed by a zero byte";
  EXPECT_EQ(fixture.Client(0).HeldBytes(), 0u);
}

TEST(ConfigServerFraming, ALengthPrefixSplitAcrossWritesIsReassembled) {
  ServerFixture fixture;
  fixture.Open();
  const std::string frame = Frame(Text("40 1Port"));
  for (size_t split = 1; split <= 3; ++split) {
    SCOPED_TRACE(split);
    fixture.owner.messages.clear();
    auto peer = fixture.Connect();
    CConfigClientSocket& client = *fixture.owner.clients.back();
    nettest::SendAll(peer.Get(), frame.substr(0, split));
    // The server has read the first bytes before the others are written.
    ASSERT_TRUE(PumpUntil([&] { return client.HeldBytes() == split; }));
    // Completes the prefix and adds 3 payload bytes: with split 1 that is 3 + 3 = 6 bytes, so 7
    // are held each time and no message may come yet.
    nettest::SendAll(peer.Get(), frame.substr(split, 4 - split + 3));
    ASSERT_TRUE(PumpUntil([&] { return client.HeldBytes() == 7; }));
    EXPECT_TRUE(fixture.owner.messages.empty());
    nettest::SendAll(peer.Get(), frame.substr(7));
    ASSERT_TRUE(PumpUntil([&] { return fixture.owner.messages.size() == 1; }));
    EXPECT_EQ(fixture.owner.messages[0], Text("40 1Port"));
  }
}

TEST(ConfigServerFraming, ALengthOfZeroOrAbove16MiBClosesTheConnection) {
  // Zero, the first value above the limit, and one that would be -1 if it were read as signed.
  const uint32_t badLengths[] = {0, CConfigClientSocket::kMaxPayload + 1, 0xFFFFFFFFu};
  for (uint32_t length : badLengths) {
    SCOPED_TRACE(length);
    ServerFixture fixture;
    fixture.Open();
    auto peer = fixture.Connect();
    nettest::SendAll(peer.Get(),
                     Frame(Text("before")) + LengthBytes(length) + "more bytes" + Frame(Text("after")));
    FrameReader reader(peer.Get());
    EXPECT_TRUE(reader.WaitForEnd());
    ASSERT_EQ(fixture.owner.closed.size(), 1u);
    EXPECT_EQ(fixture.owner.closed[0].error, tz::kWsaeMsgSize);
    // The frame before the bad length is handed on; what follows is not, since no further frame
    // boundary is known.
    EXPECT_EQ(fixture.owner.messages, std::vector<std::string>{Text("before")});
    EXPECT_EQ(fixture.server->ClientCount(), 0u);
  }
}

TEST(ConfigServerFraming, APayloadOfExactly16MiBIsTaken) {
  ServerFixture fixture;
  fixture.Open();
  auto peer = fixture.Connect();
  std::string payload(CConfigClientSocket::kMaxPayload, 'p');
  // Marked ends show up a shifted payload.
  payload.front() = 'F';
  payload.back() = 'L';
  // Written by another thread: the server reads on this one.
  std::thread writer([&] { nettest::SendAll(peer.Get(), Frame(payload) + Frame(Text("next"))); });
  // The result is stored and checked after the join: leaving the test with the writer still
  // joinable would end the program.
  const bool arrived = PumpUntil([&] { return fixture.owner.messages.size() == 2; }, 60000);
  writer.join();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(fixture.owner.messages[0].size(), payload.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print 16 MiB.
  EXPECT_TRUE(fixture.owner.messages[0] == payload);
  EXPECT_EQ(fixture.owner.messages[1], Text("next"));
  EXPECT_TRUE(fixture.owner.closed.empty());
}

}  // namespace
