#pragma once

// Shared by the message-server tests: an owner that records what the server tells it, and a
// plain POSIX peer that writes and reads frames byte by byte, so that the server's framing
// is checked against the wire form and not against itself.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/FrameBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/ConfigClientSocket.h"
#include "common/net/ConfigListenSocket.h"
#include "common/net/ConfigServerOwner.h"
#include "tests/platform/net/NetTestSupport.h"

namespace configtest {

using nettest::Fd;
using nettest::PumpFor;
using nettest::PumpUntil;

// Long enough for a notice that is already due to be delivered.
constexpr int kSettleMs = 200;

// Records the hooks on the server's thread; each behaviour can be replaced.
class RecordingOwner : public CConfigServerOwner {
 public:
  struct Closed {
    std::string peer;
    int error;
  };

  std::function<bool(CConfigClientSocket&, const std::string&)> admit;
  std::function<void(CConfigClientSocket&, std::string_view)> onMessage;
  std::function<void(CConfigClientSocket&)> onFirstWritable;
  std::function<bool(const CConfigClientSocket&)> mayReceive;

  std::vector<std::string> messages;          // every payload, in order of arrival
  std::vector<std::string> admittedPeers;     // addresses AdmitPeer saw
  std::vector<Closed> closed;                 // OnClientClosed, in order
  std::vector<CConfigClientSocket*> clients;  // admitted and not yet closed
  int missingZero = 0;                        // payloads not followed by a zero byte
  int firstWritable = 0;

  bool AdmitPeer(CConfigClientSocket& client, const std::string& peerAddress) override {
    admittedPeers.push_back(peerAddress);
    const bool yes = admit ? admit(client, peerAddress) : true;
    if (yes) clients.push_back(&client);
    return yes;
  }
  void OnMessage(CConfigClientSocket& from, std::string_view payload) override {
    if (payload.data()[payload.size()] != '\0') ++missingZero;
    messages.emplace_back(payload);
    if (onMessage) onMessage(from, payload);
  }
  bool MayReceiveBroadcast(const CConfigClientSocket& client) override {
    return mayReceive ? mayReceive(client) : true;
  }
  void OnFirstWritable(CConfigClientSocket& client) override {
    ++firstWritable;
    if (onFirstWritable) onFirstWritable(client);
  }
  void OnClientClosed(CConfigClientSocket& client, int error) override {
    closed.push_back({client.PeerAddress(), error});
    std::erase(clients, &client);
  }
};

inline std::string LengthBytes(uint32_t length) {
  std::string bytes;
  bytes += static_cast<char>(length & 0xFF);
  bytes += static_cast<char>((length >> 8) & 0xFF);
  bytes += static_cast<char>((length >> 16) & 0xFF);
  bytes += static_cast<char>((length >> 24) & 0xFF);
  return bytes;
}

inline std::string Frame(std::string_view payload) {
  return LengthBytes(static_cast<uint32_t>(payload.size())) + std::string(payload);
}

inline std::string Text(std::string_view text) {
  return std::string(text) + '\0';
}

// Connects a plain socket to 127.0.0.1:port, bound first to `source` when given. Empty
// when the bind or the connect fails.
inline Fd ConnectFrom(unsigned port, const char* source = nullptr) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (source != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
        ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      return Fd();
    }
  }
  sockaddr_in address = nettest::Loopback(port);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return Fd();
  return fd;
}

// Reads frames off a plain socket while the calling thread's loop runs (the server lives
// on it, so reading must not block it).
class FrameReader {
 public:
  explicit FrameReader(int fd) : m_frames(fd) {}

  // Pumps until `count` more frames have arrived or the bound passes; returns those that
  // came.
  std::vector<std::string> Read(size_t count, int boundMs = 20000) {
    std::vector<std::string> frames;
    PumpUntil(
        [&] {
          m_frames.Take(frames, count);
          return frames.size() >= count || m_frames.Ended();
        },
        boundMs);
    m_frames.Take(frames, count);
    return frames;
  }

  // Pumps until the server has closed the connection (all data before it read).
  bool WaitForEnd(int boundMs = 20000) {
    PumpUntil(
        [&] {
          m_frames.Fill();
          return m_frames.Ended();
        },
        boundMs);
    return m_frames.Ended();
  }

  // Reads what is waiting now, without pumping.
  void Fill() { m_frames.Fill(); }

  size_t BufferedBytes() const { return m_frames.BufferedBytes(); }
  bool Ended() const { return m_frames.Ended(); }

 private:
  FrameBuffer m_frames;
};

// A server on 127.0.0.1 and a free port, with a recording owner.
struct ServerFixture {
  RecordingOwner owner;
  std::unique_ptr<CConfigListenSocket> server;

  unsigned Open() {
    server = std::make_unique<CConfigListenSocket>(owner, "127.0.0.1", 0);
    EXPECT_TRUE(server->IsListening());
    return server->Port();
  }

  // Connects a plain peer and waits until the server admitted it and it is writable.
  Fd Connect(const char* source = nullptr) {
    const size_t before = owner.admittedPeers.size();
    Fd fd = ConnectFrom(server->Port(), source);
    EXPECT_GE(fd.Get(), 0);
    EXPECT_TRUE(PumpUntil([&] { return owner.admittedPeers.size() > before; }));
    return fd;
  }

  // The connection of the n-th admitted peer still open.
  CConfigClientSocket& Client(size_t n) { return *owner.clients.at(n); }
};

}  // namespace configtest
