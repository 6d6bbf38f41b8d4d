/*
 * Exercises the configuration server over real loopback sockets: who is let in, who gives way when
 * the slots are full, and how connections and the server end. A ServerFixture holds the server and
 * a recording owner that collects admitted peers, messages and closes, while plain client sockets
 * send frames and read the answers. The server makes progress only while the thread's messages are
 * pumped, so results are awaited with PumpUntil and not read right after a send. Several tests
 * turn on one rule: a connection closed from inside a handler or a walk is freed only after that
 * handler or walk has finished.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/records/ErrorSink.h"
#include "engine/control/config/ConfigAdmission.h"
#include "engine/seams/EngineStrings.h"
#include "tests/common/net/ConfigTestSupport.h"
#include "tests/common/records/RecordingSink.h"

namespace {

using configtest::ConnectFrom;
using configtest::Frame;
using configtest::FrameReader;
using configtest::PumpFor;
using configtest::PumpUntil;
using configtest::ServerFixture;
using configtest::Text;

// The first three fields are the input and admitted is the expected verdict. The cases follow one
// rule: the masks must admit the peer, and a peer that is not local also needs remote
// configuration.
struct AdmissionCase {
  const char* peer;
  bool allowRemoteConfig;
  bool ipMasksAdmit;
  bool admitted;
};

// Used by the trace message in CheckAdmission. It prints the input only, with the flags as 0 or 1.
std::ostream& operator<<(std::ostream& out, const AdmissionCase& c) {
  return out << c.peer << " remote=" << c.allowRemoteConfig << " masks=" << c.ipMasksAdmit;
}

// Runs one peer through a server whose owner admits with the engine's rule, where only
// `localAddress` counts as this machine.
void CheckAdmission(const AdmissionCase& c, const std::string& localAddress) {
  SCOPED_TRACE(testing::Message() << c << " local=" << localAddress);
  // The three callbacks answer, in this order, whether remote configuration is on, whether an
  // address is this machine, and whether the masks admit it. The object is declared before the
  // fixture and so outlives the server whose owner calls it.
  CConfigAdmission admission([&] { return c.allowRemoteConfig; },
                             [&](const std::string& dotted) { return dotted == localAddress; },
                             [&](const std::string&) { return c.ipMasksAdmit; });
  ServerFixture fixture;
  fixture.owner.admit = [&](CConfigClientSocket&, const std::string& peer) { return admission.Admit(peer); };
  fixture.Open();
  const bool fromOtherAddress = std::string(c.peer) != "127.0.0.1";
  auto peer = ConnectFrom(fixture.server->Port(), fromOtherAddress ? c.peer : nullptr);
  ASSERT_GE(peer.Get(), 0);
  // Sent without waiting for the verdict. A refused peer thus has a message under way, which must
  // never reach the owner.
  nettest::SendAll(peer.Get(), Frame(Text("42 user")));
  ASSERT_TRUE(PumpUntil([&] { return fixture.owner.admittedPeers.size() == 1; }));
  EXPECT_EQ(fixture.owner.admittedPeers[0], c.peer);
  if (c.admitted) {
    ASSERT_TRUE(PumpUntil([&] { return fixture.owner.messages.size() == 1; }));
    EXPECT_TRUE(fixture.owner.closed.empty());
    EXPECT_EQ(fixture.server->ClientCount(), 1u);
  } else {
    // A refused peer sees its connection end, and the owner is told of the close with the refusal
    // as its error.
    FrameReader reader(peer.Get());
    EXPECT_TRUE(reader.WaitForEnd());
    ASSERT_EQ(fixture.owner.closed.size(), 1u);
    EXPECT_EQ(fixture.owner.closed[0].error, tz::kWsaeConnRefused);
    EXPECT_EQ(fixture.owner.closed[0].peer, c.peer);
    // A message wrongly let through could still arrive late, so the server gets more time before
    // the list is checked for being empty.
    PumpFor(configtest::kSettleMs);
    EXPECT_TRUE(fixture.owner.messages.empty()) << "a refused peer is never heard";
    EXPECT_EQ(fixture.server->ClientCount(), 0u);
  }
}

TEST(ConfigServerAdmission, APeerOnAnotherMachineNeedsRemoteConfigurationEvenWhenTheMasksAdmitIt) {
  // The peer that is not this machine comes from 127.0.0.2, which the injected test does
  // not count as local.
  {
    ServerFixture probe;
    probe.Open();
    if (ConnectFrom(probe.server->Port(), "127.0.0.2").Get() < 0) GTEST_SKIP() << "no 127.0.0.2 here";
  }
  const AdmissionCase cases[] = {
      {"127.0.0.2", false, true, false},  {"127.0.0.2", true, true, true},
      {"127.0.0.2", true, false, false},  {"127.0.0.1", false, true, true},
      {"127.0.0.1", false, false, false},
  };
  for (const AdmissionCase& c : cases) CheckAdmission(c, "127.0.0.1");
}

TEST(ConfigServerAdmission, TheLocalAddressTestDecidesWhatCountsAsThisMachine) {
  // Without a second loopback address: the same peer is local or not as the test says.
  CheckAdmission({"127.0.0.1", false, true, false}, "192.0.2.1");
  CheckAdmission({"127.0.0.1", true, true, true}, "192.0.2.1");
}

// Calling an empty std::function throws, so Admit has to notice the missing tests itself and
// answer no.
TEST(ConfigServerAdmission, AnAdmissionWithoutItsTestsRefuses) {
  const CConfigAdmission missing({}, {}, {});
  EXPECT_FALSE(missing.Admit("127.0.0.1"));
}

// GivingWay gets the connections oldest first and returns the index of the one to drop, or
// nothing. The three Peer flags say whether the connection is from this computer, whether it
// shares the newcomer's address, and whether it has logged in.
TEST(ConfigServerAdmission, TheOldestConnectionThatHasNotLoggedInAndWhoseGoingMakesRoomGivesWay) {
  using Peer = CConfigAdmission::Peer;
  const Peer managerHere{true, false, true};
  const Peer idleHere{true, false, false};
  const Peer managerThere{false, false, true};
  const Peer idleThere{false, false, false};
  const Peer idleAtNewcomers{false, true, false};
  const Peer managerAtNewcomers{false, true, true};
  struct Case {
    const char* what;
    bool local;               // the newcomer
    std::vector<Peer> first;  // the oldest connections
    Peer rest;                // the others, up to `count`
    size_t count;
    std::optional<size_t> giving;
  };
  constexpr size_t kAll = CConfigAdmission::kMaxManagers;
  // The slots open to the network: the total less those kept for this computer.
  const size_t kNetwork = kAll - CConfigAdmission::kLocalOnlySlots;
  // In the case expecting 2, index 0 is idle but local and index 1 has logged in, so index 2 is
  // the first that may go. In the case expecting 4, the newcomer's address holds four of the five
  // connections, and dropping the older idle one at index 0 would not free any of that share.
  const Case cases[] = {
      {"every one has logged in", true, {}, managerHere, kAll, std::nullopt},
      {"the oldest idle one, of the network", true, {managerHere, idleThere, idleHere}, managerHere, kAll, 1},
      {"the network never pushes out this computer", false, {idleHere}, managerHere, kAll, std::nullopt},
      {"the network's own idle one", false, {idleHere, managerThere, idleThere}, managerHere, kAll, 2},
      {"only one of the newcomer's address frees its share",
       false,
       {idleThere, managerAtNewcomers, managerAtNewcomers, managerAtNewcomers, idleAtNewcomers},
       managerHere,
       5,
       4},
      {"a full share of the network needs one of the network",
       false,
       {idleHere, idleThere},
       managerThere,
       kNetwork + 1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Peer> others = c.first;
    // Fills the list up to count with copies of rest. The case with count 5 already lists five
    // peers, so nothing is added there.
    others.resize(c.count, c.rest);
    // GivingWay is only of interest when the newcomer has no free slot, so each case must first
    // prove that it is full.
    ASSERT_FALSE(CConfigAdmission::HasSlot(c.local, CConfigAdmission::CountOf(others)));
    EXPECT_EQ(CConfigAdmission::GivingWay(c.local, others), c.giving);
  }
}

TEST(ConfigServerLifecycle, StartReportsGoToTheErrorSink) {
  // The reports are compared by their full text, so the engine's strings are registered before the
  // first socket can report.
  engine_strings::Register();
  RecordingSink sink;
  configtest::RecordingOwner owner;
  // Port 0 lets the system pick a free port. The real number comes from Port() and is needed for
  // the expected texts.
  CConfigListenSocket first(owner, "127.0.0.1", 0, &sink);
  ASSERT_TRUE(first.IsListening());
  const std::string port = std::to_string(first.Port());
  ASSERT_EQ(sink.reports.size(), 2u);
  EXPECT_EQ(sink.reports[0].kind, kErrorListenSocket);
  EXPECT_EQ(sink.reports[0].text, "Listen socket created on port " + port + ".");
  EXPECT_EQ(sink.reports[1].kind, kErrorListenSocket);
  EXPECT_EQ(sink.reports[1].text, "Listening on port " + port + ".");

  // A second server on the same port cannot be made; it stays, reaching nobody.
  sink.reports.clear();
  // The first server still holds the port, so this one fails with "address in use". The
  // constructor still leaves a usable object that reports the failure and broadcasts to 0 clients.
  CConfigListenSocket second(owner, "127.0.0.1", first.Port(), &sink);
  EXPECT_FALSE(second.IsListening());
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0].kind, kErrorCannotCreateListen);
  EXPECT_EQ(sink.reports[0].code, tz::kWsaeAddrInUse);
  EXPECT_EQ(sink.reports[0].text, "Unable to create listen socket on port " + port + ".");
  EXPECT_EQ(second.BroadcastText("nobody"), 0);
}

TEST(ConfigServerLifecycle, APeerThatClosesLeavesTheArrayAndTellsTheOwner) {
  ServerFixture fixture;
  fixture.Open();
  auto first = fixture.Connect();
  auto second = fixture.Connect();
  EXPECT_EQ(fixture.server->ClientCount(), 2u);
  // Copied before the close, because the client object is no longer there to be asked afterwards.
  const std::string closedPeer = fixture.Client(0).PeerAddress();
  first.Reset();
  ASSERT_TRUE(PumpUntil([&] { return fixture.owner.closed.size() == 1; }));
  EXPECT_EQ(fixture.owner.closed[0].error, 0);
  EXPECT_EQ(fixture.owner.closed[0].peer, closedPeer);
  EXPECT_EQ(fixture.server->ClientCount(), 1u);
  // BroadcastText returns how many clients it reached, here only the second one.
  EXPECT_EQ(fixture.server->BroadcastText("left"), 1);
  EXPECT_EQ(FrameReader(second.Get()).Read(1), std::vector<std::string>{Text("left")});
}

TEST(ConfigServerLifecycle, AHandlerMayCloseItsConnectionAndNothingAfterItIsHandled) {
  ServerFixture fixture;
  fixture.owner.onMessage = [&](CConfigClientSocket& from, std::string_view payload) {
    if (payload == Text("reply")) fixture.server->SendText(&from, "answer");
    if (payload == Text("close")) from.CloseLater(tz::kWsaeConnAborted);
  };
  fixture.Open();
  auto peer = fixture.Connect();
  // All three frames go out in one send, so "ignored" may already be in the server's buffer when
  // "close" is handled. It must be dropped there, while the answer to "reply" still has to reach
  // the peer.
  nettest::SendAll(peer.Get(), Frame(Text("reply")) + Frame(Text("close")) + Frame(Text("ignored")));
  FrameReader reader(peer.Get());
  EXPECT_EQ(reader.Read(1), std::vector<std::string>{Text("answer")});
  EXPECT_TRUE(reader.WaitForEnd());
  EXPECT_EQ(fixture.owner.messages, (std::vector<std::string>{Text("reply"), Text("close")}));
  ASSERT_EQ(fixture.owner.closed.size(), 1u);
  EXPECT_EQ(fixture.owner.closed[0].error, tz::kWsaeConnAborted);
}

TEST(ConfigServerLifecycle, AHandlerThatPumpsIsNotReenteredAndOutlivesAPeerThatCloses) {
  ServerFixture fixture;
  // Declared outside the handler so that the handler can send through it and close it. It is
  // connected only after the server has been opened.
  nettest::Fd peer;
  int depth = 0;
  int maxDepth = 0;
  fixture.owner.onMessage = [&](CConfigClientSocket&, std::string_view payload) {
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    if (payload == Text("wait")) {
      // The peer sends more and closes while this handler waits for something with the
      // thread's messages dispatched, as a handler that asks another thread does.
      nettest::SendAll(peer.Get(), Frame(Text("after")));
      // The close reaches the server while its handler is still running. The connection must last
      // until the handler returns, and "after" must still be delivered before the owner hears of
      // the close.
      peer.Reset();
      PumpFor(300);
    }
    --depth;
  };
  fixture.Open();
  peer = fixture.Connect();
  nettest::SendAll(peer.Get(), Frame(Text("wait")));
  ASSERT_TRUE(PumpUntil([&] { return fixture.owner.closed.size() == 1; }));
  // A depth of 2 would mean that "after" was handled inside the handler for "wait".
  EXPECT_EQ(maxDepth, 1);
  EXPECT_EQ(fixture.owner.messages, (std::vector<std::string>{Text("wait"), Text("after")}));
  EXPECT_EQ(fixture.owner.closed[0].error, 0);
  EXPECT_EQ(fixture.server->ClientCount(), 0u);
}

TEST(ConfigServerLifecycle, AConnectionClosedWhileItsHandlerPumpsIsFreedOnlyAfterTheHandler) {
  ServerFixture fixture;
  bool handlerDone = false;
  fixture.owner.onMessage = [&](CConfigClientSocket& from, std::string_view) {
    // CloseLater only marks and posts. The object has to stay valid for the rest of the handler,
    // which goes on to read its state and address.
    from.CloseLater(tz::kWsaeConnAborted);
    PumpFor(100);  // the posted close runs in here
    EXPECT_TRUE(from.IsClosing());
    EXPECT_EQ(from.PeerAddress(), "127.0.0.1");
    EXPECT_TRUE(fixture.owner.closed.empty()) << "not gone while its handler runs";
    handlerDone = true;
  };
  fixture.Open();
  auto peer = fixture.Connect();
  nettest::SendAll(peer.Get(), Frame(Text("one")) + Frame(Text("two")));
  EXPECT_TRUE(FrameReader(peer.Get()).WaitForEnd());
  EXPECT_TRUE(handlerDone);
  ASSERT_EQ(fixture.owner.closed.size(), 1u);
  EXPECT_EQ(fixture.owner.closed[0].error, tz::kWsaeConnAborted);
  // "two" was sent together with "one", but the connection was already closing when its turn came.
  EXPECT_EQ(fixture.owner.messages, std::vector<std::string>{Text("one")});
}

TEST(ConfigServerLifecycle, AConnectionClosedDuringAWalkOfTheArrayGoesAfterTheWalk) {
  ServerFixture fixture;
  fixture.Open();
  auto first = fixture.Connect();
  auto second = fixture.Connect();
  int visited = 0;
  fixture.server->ForEachClient([&](CConfigClientSocket& client) {
    ++visited;
    // Closing the first client in mid-walk must not shift the array under the loop. If it were
    // removed at once, the walk could skip the second client, and visited would stay at 1.
    if (visited == 1) client.OnClose(tz::kWsaeConnAborted);
  });
  EXPECT_EQ(visited, 2);
  ASSERT_TRUE(PumpUntil([&] { return fixture.owner.closed.size() == 1; }));
  EXPECT_EQ(fixture.owner.closed[0].error, tz::kWsaeConnAborted);
  EXPECT_EQ(fixture.server->ClientCount(), 1u);
  EXPECT_TRUE(FrameReader(first.Get()).WaitForEnd());
}

TEST(ConfigServerLifecycle, DeletingTheServerClosesEveryConnectionWithoutTheOwner) {
  ServerFixture fixture;
  fixture.Open();
  auto first = fixture.Connect();
  auto second = fixture.Connect();
  fixture.server->BroadcastText("queued or sent");
  // Destroying the server ends both connections, yet the owner gets no close report for either.
  fixture.server.reset();
  EXPECT_TRUE(FrameReader(first.Get()).WaitForEnd());
  EXPECT_TRUE(FrameReader(second.Get()).WaitForEnd());
  EXPECT_TRUE(fixture.owner.closed.empty());
}

TEST(ConfigServerLifecycle, AHandlerMayDeleteTheServer) {
  ServerFixture fixture;
  fixture.owner.onMessage = [&](CConfigClientSocket& from, std::string_view payload) {
    if (payload != Text("stop")) return;
    // The server goes while one of its connections is still in this handler. That connection must
    // survive until the handler returns, with no server to point to and with sends failing as -1.
    fixture.server.reset();
    EXPECT_EQ(from.Server(), nullptr);
    EXPECT_EQ(from.Send("late"), -1);
  };
  fixture.Open();
  auto peer = fixture.Connect();
  auto other = fixture.Connect();
  nettest::SendAll(peer.Get(), Frame(Text("stop")) + Frame(Text("never")));
  EXPECT_TRUE(FrameReader(peer.Get()).WaitForEnd());
  EXPECT_TRUE(FrameReader(other.Get()).WaitForEnd());
  EXPECT_EQ(fixture.owner.messages, std::vector<std::string>{Text("stop")});
  // Leaves time for whatever was put off until after the handler, so that a late event reaching
  // for the deleted server shows up within this test.
  PumpFor(configtest::kSettleMs);
}

}  // namespace
