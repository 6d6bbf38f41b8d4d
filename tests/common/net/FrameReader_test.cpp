// The shared frame reader: payloads handed on once each and in order however the bytes
// were cut, a bad length, a judge that refuses a frame by its first bytes, a handler that
// stops the read, and reads taken in turns.
#include "common/net/FrameReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/net/AsyncSocket.h"

namespace {

std::string Frame(const std::string& payload) {
  std::string frame;
  const uint32_t length = static_cast<uint32_t>(payload.size());
  for (int shift = 0; shift < 32; shift += 8) frame += static_cast<char>((length >> shift) & 0xFF);
  return frame + payload;
}

// Feeds `bytes` in pieces of `step` bytes and returns the payloads handed on.
std::vector<std::string> FeedInSteps(const std::string& bytes, size_t step, CFrameReader& reader) {
  std::vector<std::string> got;
  for (size_t at = 0; at < bytes.size(); at += step) {
    const CFrameReader::Result result = reader.Feed(bytes.substr(at, step), [&](std::string_view payload) {
      // The byte behind the payload reads as a zero during the call.
      EXPECT_EQ(payload.data()[payload.size()], '\0');
      got.emplace_back(payload);
      return true;
    });
    EXPECT_EQ(result, CFrameReader::Result::kDrained);
  }
  return got;
}

TEST(FrameReader, EveryCutOfTheBytesGivesTheSamePayloadsInOrder) {
  const std::vector<std::string> payloads{"1", std::string("3\0", 2), std::string(70000, 'x'), "4 6"};
  std::string bytes;
  for (const std::string& payload : payloads) bytes += Frame(payload);
  for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{4096}, bytes.size()}) {
    CFrameReader reader;
    EXPECT_EQ(FeedInSteps(bytes, step, reader), payloads) << "pieces of " << step;
    EXPECT_EQ(reader.HeldBytes(), 0u);
  }
}

TEST(FrameReader, APartialPrefixIsHeldUntilItIsComplete) {
  CFrameReader reader;
  const std::string frame = Frame("abc");
  EXPECT_TRUE(FeedInSteps(frame.substr(0, 3), 3, reader).empty());
  EXPECT_EQ(reader.HeldBytes(), 3u);
  EXPECT_EQ(FeedInSteps(frame.substr(3), 10, reader), std::vector<std::string>{"abc"});
}

TEST(FrameReader, ABadLengthDropsWhatIsHeld) {
  const std::string tooLong("\x01\x00\x00\x01", 4);  // 16 MiB + 1
  for (const std::string& bad : {std::string(4, '\0'), tooLong}) {
    CFrameReader reader;
    int handled = 0;
    const CFrameReader::Result result =
        reader.Feed(Frame("ok") + bad + Frame("never"), [&](std::string_view) {
          ++handled;
          return true;
        });
    EXPECT_EQ(result, CFrameReader::Result::kBadFrame);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(reader.HeldBytes(), 0u);
  }
}

TEST(FrameReader, AReaderWithABoundOfItsOwnRefusesALongerFrameAtItsLength) {
  CFrameReader reader(300);
  std::vector<std::string> got;
  const auto keep = [&](std::string_view payload) {
    got.emplace_back(payload);
    return true;
  };
  EXPECT_EQ(reader.Feed(Frame(std::string(300, 'a')), keep), CFrameReader::Result::kDrained);
  EXPECT_EQ(got, std::vector<std::string>{std::string(300, 'a')});
  // The length alone is enough: none of the payload needs to come, and nothing is held.
  EXPECT_EQ(reader.Feed(Frame(std::string(301, 'b')).substr(0, 4), keep), CFrameReader::Result::kBadFrame);
  EXPECT_EQ(reader.HeldBytes(), 0u);
  EXPECT_EQ(got.size(), 1u);
}

TEST(FrameReader, AJudgeSeesTheFrameAsItComesAndItsRefusalDropsItAtOnce) {
  CFrameReader reader;
  std::vector<std::pair<std::string, uint32_t>> judged;
  // Frames whose payload starts with "9" may be 8 bytes at most.
  reader.SetJudge([&](std::string_view head, uint32_t length) {
    judged.emplace_back(head, length);
    return head.empty() || head[0] != '9' || length <= 8;
  });
  std::vector<std::string> got;
  const auto keep = [&](std::string_view payload) {
    got.emplace_back(payload);
    return true;
  };
  EXPECT_EQ(reader.Feed(Frame("9 short") + Frame("1 longer than eight"), keep),
            CFrameReader::Result::kDrained);
  EXPECT_EQ(got, (std::vector<std::string>{"9 short", "1 longer than eight"}));

  judged.clear();
  const std::string refused = Frame("9 longer than eight");
  EXPECT_EQ(reader.Feed(refused.substr(0, 4), keep), CFrameReader::Result::kDrained);
  EXPECT_EQ(reader.HeldBytes(), 4u);
  // Its first payload byte tells: nothing more of it is kept.
  EXPECT_EQ(reader.Feed(refused.substr(4, 1), keep), CFrameReader::Result::kBadFrame);
  EXPECT_EQ(reader.HeldBytes(), 0u);
  EXPECT_EQ(judged, (std::vector<std::pair<std::string, uint32_t>>{{"", 19}, {"9", 19}}));
  EXPECT_EQ(got.size(), 2u);
}

TEST(FrameReader, ATurnHandsOnAtMostItsFramesAndTheNextStartsWithThoseHeld) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::string bytes;
  std::vector<std::string> sent;
  for (int i = 0; i < 150; ++i) {
    sent.push_back(std::to_string(i));
    bytes += Frame(sent.back());
  }
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
  tz::AsyncSocket socket;
  ASSERT_TRUE(socket.Attach(fds[0], 0));

  CFrameReader reader;
  std::vector<std::string> got;
  const auto keep = [&](std::string_view payload) {
    got.emplace_back(payload);
    return true;
  };
  // The first turn reads everything and hands on 64; the second hands on 64 of those held,
  // with nothing waiting on the socket; the third the rest, and finds nothing more.
  EXPECT_EQ(reader.ReadTurn(socket, keep, 64), CFrameReader::Result::kPaused);
  EXPECT_EQ(got.size(), 64u);
  EXPECT_GT(reader.HeldBytes(), 0u);
  EXPECT_EQ(reader.ReadTurn(socket, keep, 64), CFrameReader::Result::kPaused);
  EXPECT_EQ(got.size(), 128u);
  EXPECT_EQ(reader.ReadTurn(socket, keep, 64), CFrameReader::Result::kDrained);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(reader.HeldBytes(), 0u);
  socket.Close();
  ::close(fds[1]);
}

TEST(FrameReader, AHandlerThatStopsEndsTheRead) {
  CFrameReader reader;
  std::vector<std::string> got;
  const CFrameReader::Result result =
      reader.Feed(Frame("a") + Frame("b") + Frame("c"), [&](std::string_view payload) {
        got.emplace_back(payload);
        return payload != "b";
      });
  EXPECT_EQ(result, CFrameReader::Result::kStopped);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reader.HeldBytes(), 0u);
}

}  // namespace
