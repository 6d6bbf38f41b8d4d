// The server-side socket on its own: an owner of the test's in place of a browser connection,
// a plain listening socket on 127.0.0.1 in place of the origin.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "engine/proxy/connection/HttpServerSocket.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;

// Records what the socket tells its owner.
struct RecordingOwner final : CHttpServerSocket::Owner {
  void OnServerConnected(CHttpServerSocket&, int error) override {
    connected = true;
    connectError = error;
  }
  // Bytes may come in several pieces, split anywhere, so they are joined by the given length and
  // compared only once the close has been reported.
  void OnServerData(CHttpServerSocket&, const char* data, int length) override {
    received.append(data, length);
  }
  void OnServerClosed(CHttpServerSocket&, int) override { closed = true; }
  void OnServerSendFailed(CHttpServerSocket&, int) override { sendFailed = true; }
  void OnServerSwept(CHttpServerSocket&) override {}
  bool IsSplicedFromBrowser() const override { return false; }
  bool IsSplicedToBrowser() const override { return false; }
  bool OnBulkFromServer() override { return false; }
  void PumpToBrowser() override {}
  void PumpToServer() override {}

  bool connected = false;
  // Starts at -1 so that a 0 seen later can only have come from OnServerConnected.
  int connectError = -1;
  std::string received;
  bool closed = false;
  bool sendFailed = false;
};

// An origin that takes one connection.
class Origin {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
  // back. If bind or listen fails, m_port stays 0.
  Origin() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_listen, 1) != 0)
      return;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
  }
  ~Origin() {
    if (m_peer >= 0) ::close(m_peer);
    ::close(m_listen);
  }
  unsigned Port() const { return m_port; }
  bool Accept() {
    // The flags apply to the accepted socket only. The listening socket still blocks, so this
    // waits for the client's connect.
    m_peer = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return m_peer >= 0;
  }
  void Send(const std::string& bytes) {
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(::send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // What has arrived so far, without waiting.
  std::string Read() {
    char buffer[256];
    const ssize_t got = ::recv(m_peer, buffer, sizeof buffer, MSG_DONTWAIT);
    // Nothing arrived yet, an error and the peer's close all come back as an empty string.
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }
  void Close() {
    ::close(m_peer);
    // Keeps the destructor from closing the same number again, which could by then belong to
    // another socket.
    m_peer = -1;
  }

 private:
  int m_listen = -1;
  int m_peer = -1;
  unsigned m_port = 0;
};

TEST(HttpServerSocketTest, TellsItsOwnerOfTheConnectEveryByteAndTheClose) {
  Origin origin;
  ASSERT_NE(origin.Port(), 0u);
  RecordingOwner owner;
  // Declared after the owner, so it is destroyed before the owner it refers to.
  CHttpServerSocket socket(CLiveSocketList::Managed(), owner);
  // Starts true, so the check below shows that Start cleared it.
  bool createFailed = true;
  ASSERT_EQ(socket.Start("127.0.0.1", origin.Port(), &createFailed), 0);
  EXPECT_FALSE(createFailed);
  ASSERT_TRUE(origin.Accept());
  ASSERT_TRUE(testsupport::PumpUntil([&] { return owner.connected; }, 5s));
  EXPECT_EQ(owner.connectError, 0);

  ASSERT_TRUE(socket.SendBytes("GET / HTTP/1.0\r\n\r\n"));
  std::string request;
  ASSERT_TRUE(testsupport::PumpUntil(
      [&] {
        request += origin.Read();
        // The request is 18 bytes: 14 of "GET / HTTP/1.0" and two line ends of 2 each. It may take
        // several reads.
        return request.size() >= 18;
      },
      5s));
  EXPECT_EQ(request, "GET / HTTP/1.0\r\n\r\n");

  origin.Send("HTTP/1.0 200 OK\r\n\r\nbody");
  // The request has been read in full by now; closing with unread input could reset the connection
  // and lose the answer.
  origin.Close();
  ASSERT_TRUE(testsupport::PumpUntil([&] { return owner.closed; }, 5s));
  EXPECT_EQ(owner.received, "HTTP/1.0 200 OK\r\n\r\nbody");
  EXPECT_FALSE(owner.sendFailed);
}

TEST(HttpServerSocketTest, AnOwnerLetGoOfHearsNothingMore) {
  Origin origin;
  RecordingOwner owner;
  CHttpServerSocket socket(CLiveSocketList::Managed(), owner);
  bool createFailed = true;
  ASSERT_EQ(socket.Start("127.0.0.1", origin.Port(), &createFailed), 0);
  ASSERT_TRUE(origin.Accept());
  ASSERT_TRUE(testsupport::PumpUntil([&] { return owner.connected; }, 5s));
  // Let go of only after the connect was reported, so that the data and the close are what remain
  // to be withheld.
  socket.ForgetConnection();
  origin.Send("late");
  origin.Close();
  // Nothing is to come: the wait runs to its bound.
  testsupport::PumpFor(300ms);
  EXPECT_TRUE(owner.received.empty());
  EXPECT_FALSE(owner.closed);
}

}  // namespace
