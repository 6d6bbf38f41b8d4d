// The shared frame reader: payloads handed on once each and in order however the bytes
// were cut, a bad length, and a handler that stops the read.
#include "common/net/FrameReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
