/*
 * Drives AsyncSocket against plain blocking peers on loopback and counts the notices its virtual
 * handlers receive. The usual path is that a peer acts through the kernel, the test runs the event
 * loop with PumpUntil until a counter reaches its value, and PumpFor(kSettleMs) then gives a
 * surplus notice time to show up. Counters are cumulative: ConnectedPair::Open returns after the
 * first OnSend, so tests built on it start with one connect and one send already counted. Steps
 * placed before the first pump matter, because they set up the state that the first notice finds.
 */
#include "platform/net/AsyncSocket.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/net/NetTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using nettest::Fd;
using nettest::PumpFor;
using nettest::PumpUntil;
using nettest::RecordingSocket;
using tz::AsyncSocket;

// Long enough for a notice that is already due to be delivered.
constexpr int kSettleMs = 200;

using nettest::ConnectedPair;

// A listener whose OnAccept re-enters the event loop while its connection is still waiting, the
// moment at which a second or nested notice could slip in.
class ListenerThatPumps : public AsyncSocket {
 public:
  void OnAccept(int error) override {
    EXPECT_EQ(error, 0);
    ++notices;
    ++depth;
    // A nested OnAccept would enter with depth already 1, raise it to 2 and leave that in
    // maxDepth, so a final value of 1 proves that no call ran inside another.
    maxDepth = std::max(maxDepth, depth);
    // Whatever the handler does before it accepts may run the event loop.
    PumpFor(50);
    auto socket = std::make_unique<RecordingSocket>();
    // A failed Accept drops the new socket but the notice stays counted, so notices and
    // accepted.size() differ if a notice comes without a connection behind it.
    if (Accept(*socket)) accepted.push_back(std::move(socket));
    --depth;
  }

  int notices = 0;
  int depth = 0;
  int maxDepth = 0;
  std::vector<std::unique_ptr<RecordingSocket>> accepted;
};

TEST(AsyncSocketAccept, OneNoticePerWaitingConnectionEvenWhenTheHandlerPumps) {
  ListenerThatPumps listener;
  const unsigned port = nettest::ListenOnLoopback(listener);
  Fd first = nettest::RawConnect(port);
  // The kernel completes both connects from the listen backlog, so two connections are waiting
  // before the loop has delivered the first notice.
  Fd second = nettest::RawConnect(port);

  ASSERT_TRUE(PumpUntil([&] { return listener.accepted.size() == 2; }));
  // PumpUntil stops as soon as two sockets are accepted; only this extra time could reveal a third
  // notice.
  PumpFor(kSettleMs);
  EXPECT_EQ(listener.notices, 2);
  EXPECT_EQ(listener.maxDepth, 1);
  ASSERT_EQ(listener.accepted.size(), 2u);

  // Each accepted socket is writable once, and hears its own peer.
  ASSERT_TRUE(
      PumpUntil([&] { return listener.accepted[0]->sends == 1 && listener.accepted[1]->sends == 1; }));
  // Connections are accepted in the order they were made, so accepted[1] belongs to second and
  // accepted[0] must stay silent.
  nettest::SendAll(second.Get(), "2");
  ASSERT_TRUE(PumpUntil([&] { return listener.accepted[1]->receives == 1; }));
  char byte = 0;
  EXPECT_EQ(listener.accepted[1]->Receive(&byte, 1), 1);
  EXPECT_EQ(byte, '2');
  EXPECT_EQ(listener.accepted[0]->receives, 0);

  RecordingSocket extra;
  // With the queue empty, Accept fails with would-block and leaves the target without a handle.
  // The attempt must not produce a notice later either, which the counts below check.
  EXPECT_FALSE(listener.Accept(extra));
  EXPECT_EQ(listener.GetLastError(), tz::kWsaeWouldBlock);
  EXPECT_EQ(extra.Handle(), -1);
  PumpFor(kSettleMs);
  EXPECT_EQ(listener.notices, 2);
  EXPECT_EQ(listener.accepted[0]->sends, 1);
}

TEST(AsyncSocketAccept, AHandleTakenForAnotherSocketKeepsTheNoticesOfTheOwnerAndOfOtherThreads) {
  RecordingSocket listener;
  std::vector<int> handles;
  listener.onAccept = [&](RecordingSocket& self) {
    // AcceptHandle returns a bare descriptor that no object owns yet; the test has to attach or
    // wrap each one it collects.
    const int fd = self.AcceptHandle();
    if (fd >= 0) handles.push_back(fd);
  };
  const unsigned port = nettest::ListenOnLoopback(listener);
  Fd first = nettest::RawConnect(port);
  Fd second = nettest::RawConnect(port);
  ASSERT_TRUE(PumpUntil([&] { return handles.size() == 2; }));
  PumpFor(kSettleMs);
  EXPECT_EQ(listener.accepts, 2);

  // The handle is a connected socket that another object takes over whole.
  RecordingSocket served;
  // The served socket now owns handles[1], while handles[0] is put into an Fd further down so that
  // it is closed at the end of the test.
  ASSERT_TRUE(served.Attach(handles[1]));
  ASSERT_TRUE(PumpUntil([&] { return served.sends == 1; }));
  nettest::SendAll(second.Get(), "2");
  ASSERT_TRUE(PumpUntil([&] { return served.receives == 1; }));
  char byte = 0;
  EXPECT_EQ(served.Receive(&byte, 1), 1);
  EXPECT_EQ(byte, '2');
  Fd firstHandle(handles[0]);

  EXPECT_EQ(listener.AcceptHandle(), -1);
  EXPECT_EQ(listener.GetLastError(), tz::kWsaeWouldBlock);

  // Another thread takes a waiting connection while the owner does not pump; the owner is
  // told of nothing it could not take, and still of the next connection.
  Fd third = nettest::RawConnect(port);
  int taken = -1;
  // Joining at once keeps the main thread out of its event loop, so the owner cannot handle the
  // third connection first. The retries are bounded at 500 times 10 ms, about five seconds.
  std::thread([&] {
    for (int i = 0; i < 500 && taken < 0; ++i) {
      taken = listener.AcceptHandle();
      if (taken < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }).join();
  ASSERT_GE(taken, 0);
  Fd takenHandle(taken);
  // Nor does another thread's attempt that finds nothing touch the owner's last error.
  EXPECT_FALSE(listener.Connect("127.0.0.1", 1));
  ASSERT_EQ(listener.GetLastError(), tz::kWsaeInval);
  std::thread([&] { EXPECT_EQ(listener.AcceptHandle(), -1); }).join();
  EXPECT_EQ(listener.GetLastError(), tz::kWsaeInval);
  PumpFor(kSettleMs);
  // Still two: the third connection was taken elsewhere, so the owner hears nothing of it.
  EXPECT_EQ(listener.accepts, 2);
  Fd fourth = nettest::RawConnect(port);
  // The fourth connection shows that the accept by another thread did not leave the owner's
  // notices switched off.
  ASSERT_TRUE(PumpUntil([&] { return handles.size() == 3; }));
  EXPECT_EQ(listener.accepts, 3);
  Fd fourthHandle(handles[2]);
}

// An accepted handle handed over with the peer its accept found: writable once, the peer
// named without asking, and a send that fills the buffer before the first notice has run
// holds that notice back until there is room again.
TEST(AsyncSocketAccept, AnAcceptedHandleAttachedWithItsPeerIsWritableOnceAndNamesThePeer) {
  RecordingSocket listener;
  std::vector<std::pair<int, tz::PeerName>> handles;
  listener.onAccept = [&](RecordingSocket& self) {
    tz::PeerName peer;
    // The peer is filled in by the accept itself, and the pair is kept so that AttachAccepted can
    // be given both later.
    const int fd = self.AcceptHandle(&peer);
    if (fd >= 0) handles.emplace_back(fd, peer);
  };
  const unsigned port = nettest::ListenOnLoopback(listener);
  Fd quiet = nettest::RawConnect(port);
  Fd filled = nettest::RawConnect(port);
  ASSERT_TRUE(PumpUntil([&] { return handles.size() == 2; }));
  // INADDR_LOOPBACK is a host-order constant and PortOf converts with ntohs, so PeerName must hold
  // both values in host byte order.
  EXPECT_EQ(handles[0].second.address, INADDR_LOOPBACK);
  EXPECT_EQ(handles[0].second.port, nettest::PortOf(quiet.Get()));
  EXPECT_EQ(handles[1].second.port, nettest::PortOf(filled.Get()));

  RecordingSocket first;
  RecordingSocket second;
  ASSERT_TRUE(first.AttachAccepted(handles[0].first, handles[0].second));
  ASSERT_TRUE(second.AttachAccepted(handles[1].first, handles[1].second));
  // The refused call must leave the descriptor alone, since second already owns it and goes on
  // using it below.
  EXPECT_FALSE(first.AttachAccepted(handles[1].first, handles[1].second)) << "holds a handle already";
  std::string address;
  unsigned peerPort = 0;
  ASSERT_TRUE(first.GetPeerName(address, peerPort));
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(peerPort, nettest::PortOf(quiet.Get()));

  // The second fills its buffer before any notice has been delivered.
  EXPECT_GT(nettest::FillUntilWouldBlock(second), 0u);
  EXPECT_EQ(second.GetLastError(), tz::kWsaeWouldBlock);
  ASSERT_TRUE(PumpUntil([&] { return first.sends == 1; }));
  PumpFor(kSettleMs);
  EXPECT_EQ(first.sends, 1);
  EXPECT_EQ(second.sends, 0) << "no room yet";
  ASSERT_FALSE(nettest::ReadAvailable(filled.Get()).empty());
  // One read may not free enough room for the kernel to call the socket writable, so the condition
  // keeps draining the peer on each check.
  ASSERT_TRUE(PumpUntil([&] {
    nettest::ReadAvailable(filled.Get());
    return second.sends == 1;
  }));

  // Both still hear their peers as any socket does.
  nettest::SendAll(quiet.Get(), "q");
  ASSERT_TRUE(PumpUntil([&] { return first.receives == 1; }));
  char byte = 0;
  EXPECT_EQ(first.Receive(&byte, 1), 1);
  // Closing the peer after its byte has been read must lead to exactly one OnClose.
  quiet.Reset();
  ASSERT_TRUE(PumpUntil([&] { return first.closes == 1; }));
}

TEST(AsyncSocketSend, WritableOnceAfterConnectThenOnlyAfterWouldBlock) {
  ConnectedPair pair;
  pair.Open();
  PumpFor(kSettleMs);
  // The order counts as well as the number: OnConnect comes before the first OnSend.
  EXPECT_EQ(pair.client.Log(), (std::vector<std::string>{"connect:0", "send:0"}));

  // Sends that go through owe no notice.
  EXPECT_EQ(pair.client.Send("abc", 3), 3);
  EXPECT_EQ(nettest::ReadBytes(pair.peer.Get(), 3), "abc");
  PumpFor(kSettleMs);
  EXPECT_EQ(pair.client.sends, 1);

  // The send that fails with would-block is what makes the next OnSend due; the successful send
  // above owed nothing.
  const size_t filled = nettest::FillUntilWouldBlock(pair.client);
  EXPECT_EQ(pair.client.GetLastError(), tz::kWsaeWouldBlock);
  PumpFor(kSettleMs);
  EXPECT_EQ(pair.client.sends, 1) << "a full socket is not writable";

  size_t drained = 0;
  ASSERT_TRUE(PumpUntil([&] {
    drained += nettest::ReadAvailable(pair.peer.Get()).size();
    return pair.client.sends == 2;
  }));
  // The notice can come while bytes are still in transit. The remaining filled - drained bytes are
  // read here, so the totals match only if no byte was lost.
  drained += nettest::ReadBytes(pair.peer.Get(), filled - drained).size();
  EXPECT_EQ(drained, filled);
  PumpFor(kSettleMs);
  EXPECT_EQ(pair.client.sends, 2);
  EXPECT_EQ(pair.client.connects, 1);
}

// A range of a file goes from the file itself: what the peer reads is the range, in order,
// over as many sends as the socket takes, each would-block owing one notice; at the file's end
// a send moves nothing; a peer that is gone is an error, never a broken-pipe signal.
TEST(AsyncSocketSend, AFileRangeArrivesWholeAndAGonePeerIsAnErrorNotASignal) {
  testsupport::TempFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string content(16 * 1024 * 1024, '\0');
  // Neighbouring bytes differ by 16 or 17 modulo 256: indexes 1, 2 and 3 give 16, 32 and 49. A
  // range that starts one byte off therefore does not compare equal.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 3);
  const std::string path = folder / "file";
  {
    // The inner block closes the stream, which flushes the content before the file is opened for
    // reading.
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(file.Get(), 0);
  ConnectedPair pair;
  pair.Open();

  constexpr int64_t kStart = 1000;
  // The range skips 1000 bytes at the front and 5 at the back, leaving 16777216 - 1005 = 16776211,
  // so an ignored offset or length would show.
  const size_t length = content.size() - kStart - 5;
  size_t sent = 0;
  std::string arrived;
  int wouldBlock = 0;
  for (int round = 0; round < 10000 && sent < length; ++round) {
    // Each call resumes at kStart + sent, because a send may take only part of what is left.
    const int n = pair.client.SendFile(file.Get(), kStart + static_cast<int64_t>(sent),
                                       static_cast<int>(length - sent));
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    // A return of zero also ends up here and fails the test, since the range stops before the end
    // of the file.
    ASSERT_EQ(n, -1);
    ASSERT_EQ(pair.client.GetLastError(), tz::kWsaeWouldBlock);
    ++wouldBlock;
    // The count is compared with its value before the wait, so each would-block needs a fresh
    // notice before the next send.
    const int sendsBefore = pair.client.sends;
    ASSERT_TRUE(PumpUntil([&] {
      arrived += nettest::ReadAvailable(pair.peer.Get());
      return pair.client.sends > sendsBefore;
    }));
  }
  EXPECT_GT(wouldBlock, 0) << "the range fit the socket at once: nothing was shown of a partial send";
  arrived += nettest::ReadBytes(pair.peer.Get(), length - arrived.size());
  ASSERT_EQ(arrived.size(), length);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 16 MB.
  EXPECT_TRUE(arrived == content.substr(kStart, length));
  // An offset equal to the file size is the end of the file: the result is 0, not an error.
  EXPECT_EQ(pair.client.SendFile(file.Get(), static_cast<int64_t>(content.size()), 10), 0);

  pair.peer.Reset();
  int error = 0;
  // The first sends after the close can still succeed, because the kernel learns of the missing
  // peer only when its reset comes back. The loop allows 50 tries 5 ms apart.
  for (int attempt = 0; attempt < 50 && error == 0; ++attempt) {
    if (pair.client.SendFile(file.Get(), 0, 4096) < 0) {
      error = pair.client.GetLastError();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_EQ(error, tz::kWsaeConnReset);
  EXPECT_EQ(pair.client.SendFile(file.Get(), 0, 4096), -1);
  sigset_t pending;
  sigemptyset(&pending);
  // An unblocked SIGPIPE would have ended the process by default before this point; this check
  // finds one that was blocked and left pending.
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// The one notice owed after an attach comes when the handle has room, however full it is
// when it is taken over.
TEST(AsyncSocketSend, AHandleAttachedFullIsToldOnceWhenRoomComes) {
  nettest::RawListener listener;
  // The connection is made with plain sockets so that it can be filled before an AsyncSocket has
  // seen the handle.
  Fd connected = nettest::RawConnect(listener.Port());
  Fd peer = listener.AcceptOne();
  ASSERT_GE(peer.Get(), 0);
  // Without O_NONBLOCK the send that finds the buffer full would wait forever, as nobody reads the
  // peer yet.
  ASSERT_EQ(::fcntl(connected.Get(), F_SETFL, ::fcntl(connected.Get(), F_GETFL) | O_NONBLOCK), 0);
  const std::string chunk(65536, 'x');
  size_t filled = 0;
  for (int i = 0; i < 8192; ++i) {
    const ssize_t n = ::send(connected.Get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n < 0) break;
    filled += static_cast<size_t>(n);
  }
  // Confirms that the loop stopped on a full buffer and not on another error or on its limit of
  // 8192 chunks.
  ASSERT_EQ(errno, EAGAIN);

  RecordingSocket served;
  // The duplicate shares one open socket with connected, and so its full send buffer, while each
  // descriptor is closed by its own holder.
  ASSERT_TRUE(served.Attach(::dup(connected.Get())));
  // The hook is set before the first pump, so it is in place for the single notice, and its send
  // must fit into the room just reported.
  served.onSend = [](RecordingSocket& socket) { EXPECT_EQ(socket.Send("end", 3), 3); };
  PumpFor(kSettleMs);
  EXPECT_EQ(served.sends, 0) << "a full socket is not writable";

  std::string got;
  ASSERT_TRUE(PumpUntil([&] {
    got += nettest::ReadAvailable(peer.Get());
    return served.sends == 1;
  }));
  // The peer must get the filling bytes and then the 3 from the handler; got already holds what
  // was drained while waiting.
  got += nettest::ReadBytes(peer.Get(), filled + 3 - got.size());
  ASSERT_EQ(got.size(), filled + 3);
  EXPECT_EQ(got.substr(filled), "end");
  PumpFor(kSettleMs);
  EXPECT_EQ(served.sends, 1);
}

// An OnSend owed while the write notice is not selected stays owed until it is again.
TEST(AsyncSocketSend, TheNoticeOwedAfterAnAttachWaitsForItsSelection) {
  nettest::RawListener listener;
  Fd connected = nettest::RawConnect(listener.Port());
  Fd peer = listener.AcceptOne();
  ASSERT_GE(peer.Get(), 0);
  RecordingSocket served;
  ASSERT_TRUE(served.Attach(::dup(connected.Get())));
  // The write notice is deselected before the loop has run, so the one owed by Attach has not been
  // delivered yet.
  ASSERT_TRUE(served.AsyncSelect(AsyncSocket::kAllEvents & ~AsyncSocket::kFdWrite));
  PumpFor(kSettleMs);
  EXPECT_EQ(served.sends, 0);

  // Selecting writes again releases the owed notice, once. Where nothing is owed, selecting again
  // gives no OnSend, as the receive tests check.
  ASSERT_TRUE(served.AsyncSelect(AsyncSocket::kAllEvents));
  ASSERT_TRUE(PumpUntil([&] { return served.sends == 1; }));
  PumpFor(kSettleMs);
  EXPECT_EQ(served.sends, 1);
}

TEST(AsyncSocketConnect, RefusedConnectReports10061AndNothingElse) {
  unsigned port = 0;
  {
    // A port that was just in use and is now closed.
    Fd bound(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = nettest::Loopback(0);
    // Port 0 lets the kernel pick a free port, read back by PortOf. The socket never listens and
    // is closed at the end of the block, so a connect there is refused.
    ASSERT_EQ(::bind(bound.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    port = nettest::PortOf(bound.Get());
  }
  RecordingSocket client;
  ASSERT_TRUE(client.Create());
  if (client.Connect("127.0.0.1", port)) FAIL() << "connected to a closed port";
  // The refusal may come at once from Connect or later through OnConnect; both are accepted, but
  // the error code has to be the same.
  if (client.GetLastError() == tz::kWsaeWouldBlock) {
    ASSERT_TRUE(PumpUntil([&] { return client.connects == 1; }));
    EXPECT_EQ(client.connectError, tz::kWsaeConnRefused);
  } else {
    EXPECT_EQ(client.GetLastError(), tz::kWsaeConnRefused);
  }
  PumpFor(kSettleMs);
  // At most one rather than exactly one, because an immediate refusal may give no OnConnect.
  EXPECT_LE(client.connects, 1);
  EXPECT_EQ(client.sends + client.receives + client.closes, 0);
}

TEST(AsyncSocketConnect, AddressesAreDottedTextOnly) {
  AsyncSocket socket;
  // Host names are not looked up. This failure and the port above 65535 below must leave the
  // object without a handle, or the plain Create after them would fail.
  EXPECT_FALSE(socket.Create(0, "localhost"));
  EXPECT_EQ(socket.GetLastError(), tz::kWsaeInval);
  EXPECT_FALSE(socket.Create(70000));
  EXPECT_EQ(socket.GetLastError(), tz::kWsaeInval);
  ASSERT_TRUE(socket.Create());
  EXPECT_FALSE(socket.Connect("127.0.0.1.5", 80));
  EXPECT_EQ(socket.GetLastError(), tz::kWsaeInval);
  // This address is well formed, so it gets a different error from the text with five parts.
  EXPECT_FALSE(socket.Connect("0.0.0.0", 80));
  EXPECT_EQ(socket.GetLastError(), tz::kWsaeAddrNotAvail);
  EXPECT_FALSE(socket.Create());
  EXPECT_EQ(socket.GetLastError(), tz::kWsaeInval) << "a second handle for the same object";
}

TEST(AsyncSocketCreate, NamesAndAPortInUse) {
  AsyncSocket listener;
  const unsigned port = nettest::ListenOnLoopback(listener);
  std::string address;
  unsigned boundPort = 0;
  ASSERT_TRUE(listener.GetSockName(address, boundPort));
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(boundPort, port);

  AsyncSocket second;
  EXPECT_FALSE(second.Create(port, "127.0.0.1"));
  EXPECT_EQ(second.GetLastError(), tz::kWsaeAddrInUse);

  RecordingSocket client;
  ASSERT_TRUE(client.Create(0, "127.0.0.1"));
  // The result is ignored because the connect may still be in progress; the OnConnect awaited
  // below settles it. The listener never accepts, since the backlog is enough to complete the
  // connection.
  client.Connect("127.0.0.1", port);
  ASSERT_TRUE(PumpUntil([&] { return client.connects == 1; }));
  unsigned peerPort = 0;
  ASSERT_TRUE(client.GetPeerName(address, peerPort));
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(peerPort, port);
  // A socket that was never created has no handle, which is reported as kWsaeNotSock.
  AsyncSocket unconnected;
  EXPECT_FALSE(unconnected.GetPeerName(address, peerPort));
  EXPECT_EQ(unconnected.GetLastError(), tz::kWsaeNotSock);
}

TEST(AsyncSocketReceive, NoticesRepeatWhileDataWaitsAndStopWhenDrained) {
  ConnectedPair pair;
  std::string received;
  // The handler takes at most 3 bytes per notice, so each read that leaves data behind has to
  // bring another notice.
  pair.client.onReceive = [&](RecordingSocket& socket) {
    char buffer[3];
    const int got = socket.Receive(buffer, sizeof(buffer));
    if (got > 0) received.append(buffer, static_cast<size_t>(got));
  };
  pair.Open();
  nettest::SendAll(pair.peer.Get(), "0123456789");
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 10; }));
  PumpFor(kSettleMs);
  EXPECT_EQ(received, "0123456789");
  // Ten bytes are read as 3, 3, 3 and 1, which makes four notices and none after the data is gone.
  EXPECT_EQ(pair.client.receives, 4);
  EXPECT_EQ(pair.client.closes, 0);
}

TEST(AsyncSocketReceive, AHandlerThatDoesNotReadIsToldOnceUntilItReads) {
  ConnectedPair pair;
  pair.Open();
  nettest::SendAll(pair.peer.Get(), "hello");
  ASSERT_TRUE(PumpUntil([&] { return pair.client.receives == 1; }));
  PumpFor(kSettleMs);
  EXPECT_EQ(pair.client.receives, 1);

  char buffer[8];
  // Reading 2 of the 5 bytes re-arms the notice; "llo" still waits, so a second OnReceive follows
  // and then silence until the next read.
  ASSERT_EQ(pair.client.Receive(buffer, 2), 2);
  ASSERT_TRUE(PumpUntil([&] { return pair.client.receives == 2; }));
  PumpFor(kSettleMs);
  EXPECT_EQ(pair.client.receives, 2);

  // A re-selection reports the data that still waits.
  ASSERT_TRUE(pair.client.AsyncSelect(AsyncSocket::kAllEvents));
  ASSERT_TRUE(PumpUntil([&] { return pair.client.receives == 3; }));
  ASSERT_EQ(pair.client.Receive(buffer, sizeof(buffer)), 3);
  EXPECT_EQ(std::string(buffer, 3), "llo");
  PumpFor(kSettleMs);
  EXPECT_EQ(pair.client.receives, 3);
  EXPECT_EQ(pair.client.sends, 1) << "re-selecting owes no writable notice";
}

TEST(AsyncSocketReceive, FionreadAndPeek) {
  ConnectedPair pair;
  pair.Open();
  // The odd starting value shows that IOCtl really wrote the zero.
  unsigned long waiting = 99;
  ASSERT_TRUE(pair.client.IOCtl(FIONREAD, &waiting));
  EXPECT_EQ(waiting, 0u);

  nettest::SendAll(pair.peer.Get(), "hello");
  ASSERT_TRUE(PumpUntil([&] { return pair.client.receives == 1; }));
  ASSERT_TRUE(pair.client.IOCtl(FIONREAD, &waiting));
  EXPECT_EQ(waiting, 5u);
  char buffer[8] = {};
  ASSERT_EQ(pair.client.Receive(buffer, 2, MSG_PEEK), 2);
  EXPECT_EQ(std::string(buffer, 2), "he");
  ASSERT_TRUE(pair.client.IOCtl(FIONREAD, &waiting));
  EXPECT_EQ(waiting, 5u);
  // A peek leaves the data waiting, so it re-arms the notice like any receive.
  ASSERT_TRUE(PumpUntil([&] { return pair.client.receives == 2; }));

  ASSERT_EQ(pair.client.Receive(buffer, sizeof(buffer)), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  ASSERT_TRUE(pair.client.IOCtl(FIONREAD, &waiting));
  EXPECT_EQ(waiting, 0u);
  // An empty but open connection gives -1 with would-block; 0 is kept for the end of the stream.
  EXPECT_EQ(pair.client.Receive(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(pair.client.GetLastError(), tz::kWsaeWouldBlock);

  // Blocking mode needs the notifications stopped first.
  unsigned long blocking = 0;
  // The client still has its notices selected, so turning non-blocking mode off is refused.
  EXPECT_FALSE(pair.client.IOCtl(FIONBIO, &blocking));
  EXPECT_EQ(pair.client.GetLastError(), tz::kWsaeInval);
  EXPECT_FALSE(pair.client.IOCtl(0x7fff, &blocking));
}

// One way for the peer to end the connection, with the error OnClose must then carry.
struct PeerEnd {
  const char* name;
  bool reset;
  int expectedError;
  bool receiveFirst = false;  // the handler reads before the notice has looked
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of PeerEnd;
// failures then show the name instead of raw bytes.
void PrintTo(const PeerEnd& end, std::ostream* out) {
  *out << end.name;
}

// Only the TEST_P uses this fixture. The plain tests with the same suite name derive from
// testing::Test, and the parameterised ones run under the prefix Ends/.
class AsyncSocketClose : public ::testing::TestWithParam<PeerEnd> {};

TEST_P(AsyncSocketClose, PeerCloseIsReportedOnceAfterItsDataIsRead) {
  const PeerEnd& end = GetParam();
  ConnectedPair pair;
  pair.Open();
  if (end.reset) {
    // Lingering switched on with a time of zero makes the close send a reset instead of an orderly
    // end, so it must be set before the peer is closed.
    const linger abort{1, 0};
    ASSERT_EQ(::setsockopt(pair.peer.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort)), 0);
  } else {
    nettest::SendAll(pair.peer.Get(), "bye");
  }
  pair.peer.Reset();
  if (end.receiveFirst) {
    // The reset reaches the handle before the read meets it.
    char buffer[8];
    int got = 0;
    for (int i = 0; i < 200; ++i) {
      // Nothing pumps here, so the read meets the reset before a notice can. Linux hands a pending
      // socket error over once, yet the OnClose expected below must still carry it.
      got = pair.client.Receive(buffer, sizeof(buffer));
      if (got >= 0 || pair.client.GetLastError() != tz::kWsaeWouldBlock) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(got, -1);
    ASSERT_EQ(pair.client.GetLastError(), tz::kWsaeConnReset);
  }

  if (!end.reset) {
    ASSERT_TRUE(PumpUntil([&] { return pair.client.receives == 1; }));
    PumpFor(kSettleMs);
    EXPECT_EQ(pair.client.closes, 0) << "the close waits for the data before it";
    char buffer[8];
    ASSERT_EQ(pair.client.Receive(buffer, sizeof(buffer)), 3);
  }
  // In the orderly case this is reached only after "bye" was read; that read is what lets the
  // waiting close through.
  ASSERT_TRUE(PumpUntil([&] { return pair.client.closes == 1; }));
  EXPECT_EQ(pair.client.closeError, end.expectedError);
  PumpFor(kSettleMs);
  EXPECT_EQ(pair.client.closes, 1);
  char buffer[8];
  // Either 0 for an orderly end or -1 after a reset is right here; only data would be wrong.
  EXPECT_LE(pair.client.Receive(buffer, sizeof(buffer)), 0);
  PumpFor(kSettleMs);
  EXPECT_EQ(pair.client.closes, 1) << "a receive after the close does not report it again";
}

INSTANTIATE_TEST_SUITE_P(Ends, AsyncSocketClose,
                         ::testing::Values(PeerEnd{"Orderly", false, 0},
                                           PeerEnd{"Reset", true, tz::kWsaeConnReset},
                                           PeerEnd{"ResetTakenByAReceive", true, tz::kWsaeConnReset, true}),
                         [](const ::testing::TestParamInfo<PeerEnd>& info) {
                           // The name becomes the last part of the test's name, so it must be
                           // unique and made of letters, digits or underscores.
                           return std::string(info.param.name);
                         });

// An owner that reads on each notice until a read comes up short gets its notices without
// the probe: what came is read first, and the end or the reset that a read meets is reported
// once, as the close, with the reset's error.
TEST(AsyncSocketClose, WithoutTheProbeTheEndAReadMeetsIsReportedOnceAsTheCloseAfterTheData) {
  struct Case {
    const char* name;
    std::string data;
    bool reset;
    int expectedError;
  };
  const Case cases[] = {
      {"orderly after data", "bye", false, 0},
      {"orderly", "", false, 0},
      {"reset", "", true, tz::kWsaeConnReset},
      {"orderly after more than one read", std::string(300, 'x'), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectedPair pair;
    // The mode is chosen before Open creates the handle, so it covers every notice of the
    // connection.
    pair.client.ReceiveWithoutProbe();
    std::string read;
    int endsMet = 0;
    pair.client.onReceive = [&](RecordingSocket& socket) {
      char buffer[64];
      for (;;) {
        const int got = socket.Receive(buffer, sizeof(buffer));
        if (got > 0) read.append(buffer, static_cast<size_t>(got));
        // Counts reads that met the end (0) or a real error; would-block only means that there is
        // nothing more for now.
        if (got == 0 || (got < 0 && socket.GetLastError() != tz::kWsaeWouldBlock)) ++endsMet;
        // A short read ends the round, which is the condition for going without the probe. The 300
        // bytes, if all there, are read as four times 64 and then 44, and the end is met in a
        // later round.
        if (got < static_cast<int>(sizeof(buffer))) break;
      }
    };
    pair.Open();
    if (c.reset) {
      const linger abort{1, 0};
      ASSERT_EQ(::setsockopt(pair.peer.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort)), 0);
    } else if (!c.data.empty()) {
      nettest::SendAll(pair.peer.Get(), c.data);
    }
    pair.peer.Reset();
    ASSERT_TRUE(PumpUntil([&] { return pair.client.closes == 1; }));
    EXPECT_EQ(read, c.data);
    EXPECT_EQ(pair.client.closeError, c.expectedError);
    EXPECT_EQ(endsMet, 1);
    PumpFor(kSettleMs);
    EXPECT_EQ(pair.client.closes, 1);
    const std::vector<std::string> log = pair.client.Log();
    ASSERT_FALSE(log.empty());
    // The close must also be the last entry, so no receive notice may follow it.
    EXPECT_EQ(log.back(), "close:" + std::to_string(c.expectedError));
  }
}

TEST(AsyncSocketClose, AHandlerMayCloseOrDeleteItsOwnSocket) {
  nettest::RawListener listener;
  auto deleting = std::make_unique<RecordingSocket>();
  RecordingSocket closing;
  // The flag lives outside the socket, so the test can see the destruction without touching the
  // deleted object.
  std::atomic<QThread*> destroyedOn{nullptr};
  deleting->destroyedOn = &destroyedOn;
  // Each reads first: a handle closed over unread data ends with a reset, not a close.
  deleting->onReceive = [&](RecordingSocket& socket) {
    char byte = 0;
    EXPECT_EQ(socket.Receive(&byte, 1), 1);
    deleting.reset();
  };
  closing.onReceive = [](RecordingSocket& socket) {
    char byte = 0;
    EXPECT_EQ(socket.Receive(&byte, 1), 1);
    socket.Close();
  };

  // Connecting in this order makes the first AcceptOne return the peer of the deleting socket. No
  // handler runs until the pump further down.
  for (RecordingSocket* socket : {deleting.get(), &closing}) {
    ASSERT_TRUE(socket->Create());
    socket->Connect("127.0.0.1", listener.Port());
  }
  Fd deletingPeer = listener.AcceptOne();
  Fd closingPeer = listener.AcceptOne();
  nettest::SendAll(deletingPeer.Get(), "x");
  nettest::SendAll(closingPeer.Get(), "x");
  ASSERT_TRUE(PumpUntil([&] { return destroyedOn != nullptr && closing.Handle() < 0; }));
  EXPECT_TRUE(nettest::SeesEndOfStream(deletingPeer.Get()));
  EXPECT_TRUE(nettest::SeesEndOfStream(closingPeer.Get()));
  PumpFor(kSettleMs);
  EXPECT_EQ(closing.receives, 1);
  // Closing a socket locally does not bring it an OnClose of its own.
  EXPECT_EQ(closing.closes, 0);
}

TEST(AsyncSocketClose, LocalShutDownOfSendsEndsThePeersStreamOnly) {
  ConnectedPair pair;
  pair.Open();
  // Only the sending half is closed: the peer reads the end of the stream, while its own bytes
  // still reach the client and no close is reported.
  ASSERT_TRUE(pair.client.ShutDown(AsyncSocket::kSends));
  EXPECT_TRUE(nettest::SeesEndOfStream(pair.peer.Get()));
  EXPECT_EQ(pair.client.Send("x", 1), -1);
  EXPECT_EQ(pair.client.GetLastError(), tz::kWsaeShutdown);
  nettest::SendAll(pair.peer.Get(), "still");
  ASSERT_TRUE(PumpUntil([&] { return pair.client.receives == 1; }));
  EXPECT_EQ(pair.client.closes, 0);
}

}  // namespace
