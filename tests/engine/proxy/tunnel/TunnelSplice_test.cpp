/*
 * Checks CTunnelSplice, which moves bytes from a source socket through a pipe to a destination, by
 * pumping it between two connected pairs whose far ends the test drives. The Wait that Pump
 * returns tells what holds it up: the source, the destination, the source's end or a failed
 * destination. Waiting for the event loop comes before a pump, since sent bytes take a while to
 * arrive.
 */
#include "engine/proxy/tunnel/TunnelSplice.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/net/AsyncSocket.h"
#include "tests/platform/net/NetTestSupport.h"

namespace {

using nettest::ConnectedPair;
using nettest::PumpUntil;
using Wait = CTunnelSplice::Wait;

// A source and a destination socket, each with the plain peer the test drives.
struct Road {
  ConnectedPair source;
  ConnectedPair destination;
  CTunnelSplice splice;
  uint64_t moved = 0;
  int error = 0;

  void Open() {
    source.Open();
    destination.Open();
    ASSERT_TRUE(splice.Open());
  }
  Wait Pump() { return splice.Pump(source.client, destination.client, &moved, &error); }
};

TEST(TunnelSplicePump, MovesWhatWaitsAndThenWaitsForTheSourceUntilItsEnd) {
  Road road;
  road.Open();
  EXPECT_EQ(road.Pump(), Wait::kSource);
  EXPECT_EQ(road.moved, 0u);

  nettest::SendAll(road.source.peer.Get(), "first bytes");
  ASSERT_TRUE(PumpUntil([&] { return road.source.client.receives > 0; }));
  EXPECT_EQ(road.Pump(), Wait::kSource);
  // Pump adds to moved and does not restart it: 11 bytes here, 15 after "last".
  EXPECT_EQ(road.moved, 11u);
  EXPECT_EQ(road.splice.Buffered(), 0u);
  EXPECT_EQ(nettest::ReadBytes(road.destination.peer.Get(), 11), "first bytes");

  nettest::SendAll(road.source.peer.Get(), "last");
  road.source.peer.Reset();
  Wait wait = Wait::kSource;
  ASSERT_TRUE(PumpUntil([&] {
    wait = road.Pump();
    return wait != Wait::kSource;
  }));
  EXPECT_EQ(wait, Wait::kSourceEnded);
  EXPECT_EQ(road.moved, 15u);
  EXPECT_EQ(nettest::ReadBytes(road.destination.peer.Get(), 4), "last");
}

TEST(TunnelSplicePump, AFullDestinationKeepsTheRestInThePipeAndTheSourceUnread) {
  Road road;
  road.Open();
  ASSERT_GT(nettest::FillUntilWouldBlock(road.destination.client), 0u);
  nettest::SendAll(road.source.peer.Get(), "held back");
  ASSERT_TRUE(PumpUntil([&] { return road.source.client.receives > 0; }));
  EXPECT_EQ(road.Pump(), Wait::kDestination);
  EXPECT_EQ(road.splice.Buffered(), 9u);

  // More from the source stays in the source while the pipe holds bytes.
  nettest::SendAll(road.source.peer.Get(), "later");
  EXPECT_EQ(road.Pump(), Wait::kDestination);
  // Bytes count as moved once they leave the source, although these 9 are still in the pipe.
  EXPECT_EQ(road.moved, 9u);

  std::string rest;
  EXPECT_EQ(road.splice.Drain(rest), 9u);
  EXPECT_EQ(rest, "held back");
}

TEST(TunnelSplicePump, ADestinationThatIsGoneIsAFailureWithItsError) {
  Road road;
  road.Open();
  road.destination.peer.Reset();
  Wait wait = Wait::kSource;
  // The first writes after the peer has closed can still succeed, because the reset comes back
  // later; hence the repeated attempts.
  for (int attempt = 0; attempt < 50 && wait != Wait::kDestinationFailed; ++attempt) {
    nettest::SendAll(road.source.peer.Get(), "to nobody");
    ASSERT_TRUE(PumpUntil([&] {
      wait = road.Pump();
      return road.moved > 0 || wait == Wait::kDestinationFailed;
    }));
    // Reset so that the next attempt waits for its own bytes instead of stopping at the earlier
    // count.
    road.moved = 0;
  }
  EXPECT_EQ(wait, Wait::kDestinationFailed);
  EXPECT_EQ(road.error, tz::kWsaeConnReset);
}

}  // namespace
