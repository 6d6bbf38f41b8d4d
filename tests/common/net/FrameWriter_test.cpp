#include "common/net/FrameWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/net/SocketError.h"
#include "tests/platform/net/NetTestSupport.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// A frame of `payloadSize` bytes; the bound counts a frame once for every push, so a shared
// frame fills the queue without the test holding that much memory.
CFrameWriter::Frame FrameOf(size_t payloadSize) {
  return CFrameWriter::MakeFrame(std::string(payloadSize, 'x'));
}

TEST(FrameWriter, FrameBytesArePrefixedWithTheLittleEndianLength) {
  struct Case {
    std::string payload;
    bool addZero;
    std::string expected;
  };
  const Case cases[] = {
      {"a", false, std::string("\x01\x00\x00\x00", 4) + "a"},
      {"12", true, std::string("\x03\x00\x00\x00", 4) + "12" + std::string(1, '\0')},
      {std::string(0x1234, 'z'), false, std::string("\x34\x12\x00\x00", 4) + std::string(0x1234, 'z')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CFrameWriter::FrameBytes(c.payload, c.addZero), c.expected) << c.payload.size();
    EXPECT_EQ(*CFrameWriter::MakeFrame(c.payload, c.addZero), c.expected);
  }
}

TEST(FrameWriter, QueueTakesFramesUpToTheBoundAndNoByteMore) {
  CFrameWriter writer;
  const CFrameWriter::Frame big = FrameOf(16 * kMiB);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.Push(big)) << i;
  const size_t used = 3 * big->size();
  EXPECT_EQ(writer.QueuedBytes(), used);

  // A fourth big frame would pass the bound: refused, nothing of it queued.
  EXPECT_FALSE(writer.Push(big));
  EXPECT_EQ(writer.QueuedBytes(), used);
  EXPECT_EQ(writer.QueuedFrames(), 3u);

  // A frame that fills the bound exactly fits; then not one more frame does.
  const size_t room = CFrameWriter::kMaxQueuedBytes - used;
  ASSERT_TRUE(writer.Push(FrameOf(room - 4)));
  EXPECT_EQ(writer.QueuedBytes(), CFrameWriter::kMaxQueuedBytes);
  EXPECT_FALSE(writer.Push(std::make_shared<const std::string>(1, 'y')));
  EXPECT_EQ(writer.QueuedFrames(), 4u);

  writer.Clear();
  EXPECT_EQ(writer.QueuedBytes(), 0u);
  EXPECT_TRUE(writer.Empty());
  EXPECT_TRUE(writer.Push(big));
}

TEST(FrameWriter, AWriterWithABoundOfItsOwnTakesNoByteMore) {
  CFrameWriter writer(100);
  ASSERT_TRUE(writer.Push(FrameOf(60)));
  EXPECT_FALSE(writer.Push(FrameOf(40)));
  ASSERT_TRUE(writer.Push(FrameOf(100 - 64 - 4)));
  EXPECT_EQ(writer.QueuedBytes(), 100u);
  EXPECT_FALSE(writer.Push(std::make_shared<const std::string>(1, 'y')));
}

TEST(FrameWriter, FlushWritesTheFramesInOrder) {
  nettest::ConnectedPair pair;
  pair.Open();
  CFrameWriter writer;
  ASSERT_TRUE(writer.Push(std::string_view("first")));
  ASSERT_TRUE(writer.Push(CFrameWriter::MakeFrame("2nd", true)));
  EXPECT_EQ(writer.Flush(pair.client), CFrameWriter::Result::kWritten);
  EXPECT_EQ(writer.QueuedBytes(), 0u);
  const std::string expected = CFrameWriter::FrameBytes("first") + CFrameWriter::FrameBytes("2nd", true);
  EXPECT_EQ(nettest::ReadBytes(pair.peer.Get(), expected.size()), expected);
}

TEST(FrameWriter, BoundCountsOnlyTheBytesNotYetWritten) {
  nettest::ConnectedPair pair;
  pair.Open();
  CFrameWriter writer;
  const CFrameWriter::Frame big = FrameOf(16 * kMiB);
  while (writer.Push(big)) {
  }
  // The peer reads nothing, so the socket takes what its buffers hold and then blocks.
  ASSERT_EQ(writer.Flush(pair.client), CFrameWriter::Result::kWouldBlock);
  const size_t queued = writer.QueuedBytes();
  ASSERT_GT(queued, 0u);
  ASSERT_LT(queued, 4 * big->size());

  // What the socket took is room again: a frame of exactly that room fits, then no more.
  const size_t room = CFrameWriter::kMaxQueuedBytes - queued;
  if (room > 4) {
    ASSERT_TRUE(writer.Push(FrameOf(room - 4)));
    EXPECT_EQ(writer.QueuedBytes(), CFrameWriter::kMaxQueuedBytes);
  }
  EXPECT_FALSE(writer.Push(std::make_shared<const std::string>(1, 'y')));
}

TEST(FrameWriter, FlushStopsAtItsBudgetAndOnAFailedSend) {
  nettest::ConnectedPair pair;
  pair.Open();
  CFrameWriter writer;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.Push(std::string(100, 'b')));
  EXPECT_EQ(writer.Flush(pair.client, 150), CFrameWriter::Result::kBudget);
  EXPECT_EQ(writer.QueuedFrames(), 1u);
  EXPECT_EQ(writer.QueuedBytes(), 104u);
  EXPECT_EQ(writer.Flush(pair.client, 150), CFrameWriter::Result::kWritten);
  EXPECT_EQ(nettest::ReadBytes(pair.peer.Get(), 312).size(), 312u);

  // A socket that was never made cannot send: the queue stays for the caller to drop.
  tz::AsyncSocket unmade;
  ASSERT_TRUE(writer.Push(std::string_view("kept")));
  EXPECT_EQ(writer.Flush(unmade), CFrameWriter::Result::kFailed);
  EXPECT_NE(unmade.GetLastError(), tz::kWsaeWouldBlock);
  EXPECT_EQ(writer.QueuedFrames(), 1u);
}

}  // namespace
