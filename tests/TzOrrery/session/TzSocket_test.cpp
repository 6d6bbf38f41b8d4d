// The client end of the message layer against an engine played by the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/client/TzMessage.h"
#include "common/client/TzSocket.h"
#include "tests/TzOrrery/OrreryTestSupport.h"

namespace {

using namespace orrery_test;

// The two notices tell the cases apart: kLost is for a connection that had been made and then
// ended, kUnableToConnect for one that was never made.
const std::string kLost = "Connection with Corvantile engine has been closed.";
const std::string kUnableToConnect = "Unable to connect to the Corvantile engine.";

// Plays the owner of the socket. The text and the code of a message go in at the same index of
// their lists, so texts[i] belongs to codes[i]. Unless a test sets maxOf, each code may use the
// full kMaxPayload.
class Recorder : public CTzSocketOwner {
 public:
  void OnSocketMessage(CTzMessage& message) override {
    texts.push_back(message.GetText());
    codes.push_back(message.GetCode());
    if (onMessage) onMessage(message);
  }
  uint32_t MaxPayloadOf(int32_t code) const override { return maxOf ? maxOf(code) : CTzSocket::kMaxPayload; }
  std::function<uint32_t(int32_t)> maxOf;
  std::vector<std::string> texts;
  std::vector<int32_t> codes;
  std::function<void(CTzMessage&)> onMessage;
};

class TzSocketTest : public testing::Test {
 protected:
  void Connect() {
    socket = std::make_unique<CTzSocket>(owner, "127.0.0.1", peer.Port());
    // Both ends have to be ready: the peer must have accepted before it can send, and the client
    // must be writable before a test counts what its queue holds.
    ASSERT_TRUE(PumpUntil([&] { return peer.Connected() && socket->IsWritable(); }));
  }
  BoxRecorder boxes;
  ScriptedPeer peer;
  Recorder owner;
  // Declared last and so destroyed first, while the owner it was given, the peer and the box
  // recorder still exist.
  std::unique_ptr<CTzSocket> socket;
};

TEST_F(TzSocketTest, ALengthPrefixSplitOverReadsIsReassembledAndHandedOnOnce) {
  Connect();
  const std::string frame = Frame(Text("6 1 + Port 1913"));
  // Two of the four prefix bytes do not give a length yet, so the socket has to keep them and
  // wait.
  peer.SendRaw(frame.substr(0, 2));
  ASSERT_TRUE(PumpUntil([&] { return socket->HeldBytes() == 2; }));
  peer.SendRaw(frame.substr(2, 2));  // the read ends exactly after the prefix
  ASSERT_TRUE(PumpUntil([&] { return socket->HeldBytes() == 4; }));
  EXPECT_TRUE(owner.codes.empty());
  peer.SendRaw(frame.substr(4));
  ASSERT_TRUE(PumpUntil([&] { return owner.codes.size() == 1; }));
  EXPECT_EQ(owner.texts[0], "Port 1913");
  // Runs the loop on after the message has arrived, so that a second delivery of the same frame
  // would show.
  PumpFor(50ms);
  EXPECT_EQ(owner.codes.size(), 1u);
  EXPECT_EQ(socket->HeldBytes(), 0u);
}

TEST_F(TzSocketTest, ThreeFramesAndAPartialOneInOneReadGoOnInOrderAndThePartialIsKept) {
  Connect();
  const std::string fourth = Frame(Text("11 1 + PrefetchEnabled 0"));
  // Nine bytes of the fourth frame are its four-byte prefix and "11 1 ". The code can be read
  // already, but the frame is not whole, so nothing of it may reach the owner.
  peer.SendRaw(Frame(Text("6 1 + Port 1")) + Frame(Text("12 1 + Server x")) + Frame(Text("19 1 + Size 5")) +
               fourth.substr(0, 9));
  ASSERT_TRUE(PumpUntil([&] { return owner.codes.size() == 3; }));
  EXPECT_EQ(owner.codes, (std::vector<int32_t>{6, 12, 19}));
  EXPECT_EQ(socket->HeldBytes(), 9u);
  peer.SendRaw(fourth.substr(9));
  ASSERT_TRUE(PumpUntil([&] { return owner.codes.size() == 4; }));
  EXPECT_EQ(owner.texts[3], "PrefetchEnabled 0");
}

TEST_F(TzSocketTest, ALengthOfZeroOrAbove16MiBClosesTheConnectionAsLost) {
  // 0 lies just below the accepted range and 16777217 just above it. Sent low byte first, the
  // second is 01 00 00 01.
  for (const uint32_t length : {0u, (16u << 20) + 1}) {
    boxes.boxes.clear();
    ScriptedPeer engine;
    Recorder recorder;
    CTzSocket client(recorder, "127.0.0.1", engine.Port());
    ASSERT_TRUE(PumpUntil([&] { return engine.Connected() && client.IsWritable(); }));
    std::string prefix;
    for (int i = 0; i < 4; ++i) prefix += static_cast<char>((length >> (8 * i)) & 0xFF);
    // The bytes after the bad prefix must not be taken for a message, which the check for empty
    // codes below confirms.
    engine.SendRaw(prefix + "abc");
    ASSERT_TRUE(PumpUntil([&] { return client.IsClosed(); })) << length;
    EXPECT_TRUE(PumpUntil([&] { return engine.Ended(); })) << "the engine's end was not closed";
    PumpFor(20ms);
    EXPECT_EQ(boxes.Count(kLost), 1u) << length;
    EXPECT_TRUE(recorder.codes.empty());
    EXPECT_EQ(client.Send("x"), -1);
  }
}

// The owner's bound depends on the code, and the code stands at the start of the payload. An
// overlong frame can therefore be dropped as soon as the code is certain, without waiting for the
// rest to arrive.
TEST_F(TzSocketTest, AFrameLongerThanItsOwnerTakesForItsCodeIsLostOnceItsCodeIsRead) {
  const auto prefix = [](uint32_t length) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<std::string> sends;  // in turn, each once the socket has taken the one before
    bool lost;                       // after the last
    size_t lostAfter;                // the send after which it is lost
  };
  // The leading zeros make the number long but leave its value at 6, so the bound of 24 still
  // applies to the frame of 40 bytes.
  const std::string digits = "0000000000000000006 1 + x";  // code 6, told only by the whole
  // With a bound of 24 for code 6, a frame of 1000 is lost once "6 " has come. A lone "6" decides
  // nothing, since it may go on to be 60, a code that takes the full payload; that is why the
  // fourth case is lost only at its second send.
  const Case cases[] = {
      {"within the bound", {Frame(Text("6 1 + Port 1913"))}, false, 0},
      {"its first bytes tell the code", {prefix(1000) + "6 1 + ", std::string(994, 'v')}, true, 0},
      {"another code", {prefix(1000) + "60 1 + " + std::string(993, 'v')}, false, 0},
      {"the code ends in the next read", {prefix(1000) + "6", " 1 + "}, true, 1},
      {"a long run of digits", {prefix(40) + digits, std::string(40 - digits.size(), 'v')}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.boxes.clear();
    ScriptedPeer engine;
    Recorder recorder;
    recorder.maxOf = [](int32_t code) { return code == 6 ? 24u : CTzSocket::kMaxPayload; };
    CTzSocket client(recorder, "127.0.0.1", engine.Port());
    ASSERT_TRUE(PumpUntil([&] { return engine.Connected() && client.IsWritable(); }));
    // Counts prefix and payload bytes together, as HeldBytes does. The wait below thus ends when
    // the socket has taken the whole send, has delivered a message or has closed.
    size_t taken = 0;
    for (size_t i = 0; i < c.sends.size(); ++i) {
      if (client.IsClosed()) break;
      taken += c.sends[i].size();
      engine.SendRaw(c.sends[i]);
      PumpUntil([&] { return client.IsClosed() || !recorder.codes.empty() || client.HeldBytes() == taken; });
      // Also checks that the connection is not lost too early: before send lostAfter it must still
      // be open.
      EXPECT_EQ(client.IsClosed(), c.lost && i >= c.lostAfter) << "after send " << i;
    }
    if (c.lost) {
      EXPECT_EQ(client.HeldBytes(), 0u);
      EXPECT_TRUE(recorder.codes.empty());
      PumpFor(20ms);
      EXPECT_EQ(boxes.Count(kLost), 1u);
    } else {
      ASSERT_TRUE(PumpUntil([&] { return recorder.codes.size() == 1; }));
      EXPECT_FALSE(client.IsClosed());
    }
  }
}

TEST_F(TzSocketTest, FramesWrittenBeforeTheConnectionIsWritableGoOutInOrder) {
  socket = std::make_unique<CTzSocket>(owner, "127.0.0.1", peer.Port());
  // Construction returns before the connection is ready, so the three frames below have to wait in
  // the queue.
  EXPECT_FALSE(socket->IsWritable());
  // The result counts the payload with one byte beyond the visible text and leaves out the prefix:
  // "42 " has three characters and gives 4, "67" gives 3.
  EXPECT_EQ(socket->SendText("42 "), 4);
  EXPECT_EQ(socket->SendCode(67), 3);
  EXPECT_EQ(socket->RequestSetting(34, true, "Port"), 9);
  ASSERT_TRUE(PumpUntil([&] { return peer.frames.size() == 3; }));
  // A 1 before the value marks a number and a 0 marks text, so 8080 goes out as "18080" and
  // proxy.lan as "0proxy.lan".
  EXPECT_EQ(socket->SendSetting(35, "Port", 8080), 14);
  EXPECT_EQ(socket->SendSetting(8, "Server", std::string_view("proxy.lan")), 20);
  ASSERT_TRUE(PumpUntil([&] { return peer.frames.size() == 5; }));
  EXPECT_EQ(peer.frames, (std::vector<std::string>{Text("42 "), Text("67"), Text("34 1Port"),
                                                   Text("35 Port 18080"), Text("8 Server 0proxy.lan")}));
}

TEST_F(TzSocketTest, ABlockedSendIsQueuedForTheWritableReportAndAQueuePast64MiBCloses) {
  Connect();
  peer.StopReading();
  const std::string chunk(4u << 20, 'x');
  // Fills the kernel's buffers; the rest waits in the queue without the thread waiting.
  int sent = 0;
  for (; sent < 4 && socket->QueuedBytes() == 0; ++sent)
    ASSERT_EQ(socket->Send(chunk), static_cast<int>(chunk.size()));
  ASSERT_GT(socket->QueuedBytes(), 0u);
  peer.ResumeReading();
  ASSERT_TRUE(PumpUntil([&] { return socket->QueuedBytes() == 0; }, 20s));
  // Each chunk arrives with its four-byte prefix, so the total shows that nothing was lost or sent
  // twice while the queue drained.
  ASSERT_TRUE(PumpUntil([&] { return peer.bytesReceived == sent * (chunk.size() + 4); }, 20s));

  peer.StopReading();
  int result = 0;
  // Forty chunks of 4 MiB make 160 MiB, far more than the 64 MiB the queue may hold, so the loop
  // reaches the refusal and stops at the first -1. Closing also empties the queue.
  for (int i = 0; i < 40 && result >= 0; ++i) result = socket->Send(chunk);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(socket->IsClosed());
  EXPECT_EQ(socket->QueuedBytes(), 0u);
  PumpFor(20ms);
  EXPECT_EQ(boxes.Count(kLost), 1u);
}

TEST_F(TzSocketTest, QueuedFramesCountsTheFramesNotYetWhollySent) {
  socket = std::make_unique<CTzSocket>(owner, "127.0.0.1", peer.Port());
  EXPECT_EQ(socket->QueuedFrames(), 0u);
  socket->SendCode(1001);
  socket->SendCode(1005);
  EXPECT_EQ(socket->QueuedFrames(), 2u) << "both wait for the connection";
  ASSERT_TRUE(PumpUntil([&] { return peer.frames.size() == 2; }));
  EXPECT_EQ(socket->QueuedFrames(), 0u);

  // Blocks that back up behind a peer that reads nothing: each one counts once, the one
  // partly sent included, and the count returns to 0 once the peer reads again.
  peer.StopReading();
  const std::string block(256u << 10, 'x');
  int sent = 0;
  for (; sent < 400 && socket->QueuedFrames() < 3; ++sent) ASSERT_GT(socket->Send(block), 0);
  ASSERT_EQ(socket->QueuedFrames(), 3u);
  // Three frames are counted but the first may be partly sent. The bytes left therefore lie above
  // two whole frames, 524296, and at most at three, 786444.
  EXPECT_GT(socket->QueuedBytes(), 2 * (block.size() + 4));
  EXPECT_LE(socket->QueuedBytes(), 3 * (block.size() + 4));
  peer.ResumeReading();
  ASSERT_TRUE(PumpUntil([&] { return socket->QueuedFrames() == 0; }, 20s));
  // The 2 stands for the code frames sent at the start, which the peer's list still holds.
  ASSERT_TRUE(PumpUntil([&] { return peer.frames.size() == 2u + sent; }, 20s));
}

TEST_F(TzSocketTest, AConnectThatFailsTellsTheUserOnceAndLater) {
  // A port on which nothing listens makes the connection fail at once; the empty address covers a
  // failure of another kind.
  const unsigned port = static_cast<unsigned>(testsupport::FreeLoopbackPort());
  for (const std::string& address : {std::string("127.0.0.1"), std::string("")}) {
    boxes.boxes.clear();
    CTzSocket client(owner, address, port);
    ASSERT_TRUE(PumpUntil([&] { return client.IsClosed(); })) << address;
    // Done means that the attempt is over, whether or not it succeeded.
    EXPECT_TRUE(client.IsConnectDone());
    EXPECT_TRUE(boxes.boxes.empty()) << "a box shown inside the notice";
    // The box is shown from the event loop after the socket has closed, so it takes another run of
    // the loop to appear.
    PumpFor(20ms);
    EXPECT_EQ(boxes.Count(kUnableToConnect), 1u) << address;
  }
}

}  // namespace
