#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/FrameBuffer.h"
#include "tests/support/FreePort.h"

// The link monitor's side of its tray-menu extension, as a test drives it: one listening
// socket on 127.0.0.1 and the one client that connected last, spoken to in real frames.
// Nothing blocks, so the engine it talks to can run on the same thread between the calls.
class FakeTrayExtServer {
 public:
  FakeTrayExtServer() = default;
  ~FakeTrayExtServer() {
    DropClient();
    StopListening();
  }
  FakeTrayExtServer(const FakeTrayExtServer&) = delete;
  FakeTrayExtServer& operator=(const FakeTrayExtServer&) = delete;

  // Listens on `port`, or on a free port when 0 (another one when a parallel test took it
  // meanwhile). False when nothing could be bound.
  bool Listen(int port = 0) {
    StopListening();
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int tryPort = port != 0 ? port : testsupport::FreeLoopbackPort();
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      const int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(tryPort));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 5) == 0) {
        m_listen = fd;
        m_port = tryPort;
        return true;
      }
      ::close(fd);
      if (port != 0) return false;
    }
    return false;
  }
  int Port() const { return m_port; }

  // Takes a waiting connection, which replaces the current client. True when a client is
  // connected now.
  bool Accept() {
    if (m_listen >= 0) {
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        DropClient();
        m_client = fd;
        m_reader = FrameBuffer(fd);
        m_texts.clear();
        ++m_accepted;
      }
    }
    return m_client >= 0;
  }
  int AcceptedCount() const { return m_accepted; }

  // The texts the client sent so far (each without its terminating zero).
  const std::vector<std::string>& Texts() {
    if (m_client >= 0) {
      std::vector<std::string> frames;
      m_reader.Take(frames, SIZE_MAX);
      for (std::string& frame : frames) {
        if (!frame.empty() && frame.back() == '\0') frame.pop_back();
        m_texts.push_back(std::move(frame));
      }
    }
    return m_texts;
  }
  // The client closed its end.
  bool ClientEnded() {
    Texts();
    return m_client >= 0 && m_reader.Ended();
  }

  // A request as the monitor frames it: the text with its zero.
  static std::string Frame(const std::string& text) {
    const uint32_t length = static_cast<uint32_t>(text.size() + 1);
    std::string frame;
    for (int shift = 0; shift < 32; shift += 8) frame += static_cast<char>((length >> shift) & 0xFF);
    frame += text;
    frame += '\0';
    return frame;
  }
  // Bytes as they stand, in one write.
  bool SendRaw(const std::string& bytes) {
    if (m_client < 0) return false;
    size_t sent = 0;
    for (int attempt = 0; attempt < 1000 && sent < bytes.size(); ++attempt) {
      const ssize_t n = ::send(m_client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0)
        sent += static_cast<size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        return false;
    }
    return sent == bytes.size();
  }
  bool SendText(const std::string& text) { return SendRaw(Frame(text)); }

  void DropClient() {
    if (m_client >= 0) ::close(m_client);
    m_client = -1;
  }
  void StopListening() {
    if (m_listen >= 0) ::close(m_listen);
    m_listen = -1;
  }

 private:
  int m_listen = -1;
  int m_port = 0;
  int m_client = -1;
  int m_accepted = 0;
  FrameBuffer m_reader;
  std::vector<std::string> m_texts;
};
