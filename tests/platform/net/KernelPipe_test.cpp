/*
 * Moves bytes from one socket into a kernel pipe and on to another socket, and checks that none
 * are lost, reordered or left behind. The path is from.peer, from.client, pipe, to.client,
 * to.peer: ReceiveInto fills the pipe, SendFrom empties it, and Buffered tells how much is inside.
 * The tests cover a whole stream, a destination that is full, and one whose peer has gone.
 */
#include "platform/net/KernelPipe.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/net/AsyncSocket.h"
#include "tests/platform/net/NetTestSupport.h"

namespace {

using nettest::ConnectedPair;
using nettest::PumpUntil;
using tz::KernelPipe;

std::string Pattern(size_t size) {
  std::string bytes;
  bytes.reserve(size);
  for (size_t i = 0; bytes.size() < size; ++i) bytes += static_cast<char>((i * 131) >> 3);
  return bytes;
}

// Sees a signal only while it is blocked and waiting; an unblocked SIGPIPE would by default have
// ended the process already.
bool SignalPending(int number) {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, number) == 1;
}

// Two sockets, each connected to a plain peer the test drives, and a pipe between them.
class KernelPipeSplice : public ::testing::Test {
 protected:
  void SetUp() override {
    from.Open();
    to.Open();
    ASSERT_TRUE(pipe.Open());
  }

  ConnectedPair from;
  ConnectedPair to;
  KernelPipe pipe;
};

TEST_F(KernelPipeSplice, AStreamMovesFromSocketToSocketWholeAndInOrderThenEnds) {
  // Nothing has come yet.
  EXPECT_EQ(from.client.ReceiveInto(pipe, 65536), -1);
  EXPECT_EQ(from.client.GetLastError(), tz::kWsaeWouldBlock);

  const std::string payload = Pattern(6u << 20);
  // SendAll is one blocking send of 6 MiB, so it needs its own thread while the main thread moves
  // the data on. Closing the peer afterwards gives the stream its end.
  std::thread writer([&] {
    nettest::SendAll(from.peer.Get(), payload);
    from.peer.Reset();
  });
  std::string received;
  // Asking for one byte more than the payload makes the reader go on to the end of the stream and
  // would reveal a surplus byte.
  std::thread reader([&] { received = nettest::ReadBytes(to.peer.Get(), payload.size() + 1, 30000); });

  bool ended = false;
  size_t taken = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    // The pipe is emptied before it is refilled, so a would-block from ReceiveInto means that the
    // source has nothing, not that the pipe is full, and the end is met with no bytes left inside.
    if (pipe.Buffered() > 0) {
      if (to.client.SendFrom(pipe, static_cast<int>(pipe.Buffered())) < 0) {
        ASSERT_EQ(to.client.GetLastError(), tz::kWsaeWouldBlock);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      continue;
    }
    const int got = from.client.ReceiveInto(pipe, 1 << 20);
    if (got > 0) {
      taken += static_cast<size_t>(got);
    } else if (got == 0) {
      ended = true;
    } else {
      ASSERT_EQ(from.client.GetLastError(), tz::kWsaeWouldBlock);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  writer.join();
  // This has to come before the join below: the reader waits for the end of the stream or its 30
  // seconds.
  ASSERT_TRUE(to.client.ShutDown(tz::AsyncSocket::kSends));
  reader.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(taken, payload.size());
  EXPECT_EQ(pipe.Buffered(), 0u);
  EXPECT_TRUE(received == payload) << "received " << received.size() << " of " << payload.size();
}

TEST_F(KernelPipeSplice, AFullDestinationWouldBlockAndSaysWhenItTakesMoreAndDrainKeepsTheRest) {
  const size_t filled = nettest::FillUntilWouldBlock(to.client);
  ASSERT_GT(filled, 0u);

  nettest::SendAll(from.peer.Get(), "tail of the stream");
  ASSERT_TRUE(PumpUntil([&] { return from.client.receives > 0; }));
  ASSERT_EQ(from.client.ReceiveInto(pipe, 65536), 18);
  EXPECT_EQ(pipe.Buffered(), 18u);
  // A send that would block must leave all 18 bytes in the pipe, where Drain can still fetch them.
  EXPECT_EQ(to.client.SendFrom(pipe, 18), -1);
  EXPECT_EQ(to.client.GetLastError(), tz::kWsaeWouldBlock);
  EXPECT_EQ(pipe.Buffered(), 18u);

  // The would-block owes a send notice once the peer reads.
  const int sendsBefore = to.client.sends;
  size_t drained = 0;
  ASSERT_TRUE(PumpUntil([&] {
    drained += nettest::ReadAvailable(to.peer.Get()).size();
    return to.client.sends > sendsBefore;
  }));

  std::string rest;
  EXPECT_EQ(pipe.Drain(rest), 18u);
  EXPECT_EQ(rest, "tail of the stream");
  EXPECT_EQ(pipe.Buffered(), 0u);
}

TEST_F(KernelPipeSplice, SendingToAPeerThatIsGoneFailsWithoutABrokenPipeSignal) {
  to.peer.Reset();

  // The first bytes draw the peer's reset; a later send then meets a broken pipe, which
  // without care would end this process with SIGPIPE.
  int error = 0;
  for (int attempt = 0; attempt < 50 && error == 0; ++attempt) {
    // A send that succeeded may have emptied the pipe, so it is refilled to give the next attempt
    // something to send.
    if (pipe.Buffered() == 0) {
      nettest::SendAll(from.peer.Get(), "more bytes");
      ASSERT_TRUE(PumpUntil([&] { return from.client.ReceiveInto(pipe, 65536) > 0; }));
    }
    if (to.client.SendFrom(pipe, static_cast<int>(pipe.Buffered())) < 0) {
      error = to.client.GetLastError();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_EQ(error, tz::kWsaeConnReset);
  // Once the connection has failed, repeated sends must keep giving the same error code.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(to.client.SendFrom(pipe, static_cast<int>(pipe.Buffered())), -1);
    EXPECT_EQ(to.client.GetLastError(), tz::kWsaeConnReset);
  }
  EXPECT_FALSE(SignalPending(SIGPIPE));
}

}  // namespace
