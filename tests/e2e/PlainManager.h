/*
 * Connects to a loopback TCP port and exchanges frames, each a four-byte length followed by that
 * many payload bytes. Sending writes a frame straight out, while all reading goes through one loop
 * that cuts whole frames out of a buffer kept between calls. Reading a value and logging in both
 * send text and then wait for a reply by its prefix. Frames passed over during a wait are dropped,
 * so replies must be awaited in the order they arrive.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/settings/PasswordText.h"

// Another manager of the same engine: a blocking socket that speaks the protocol by hand.
class PlainManager {
 public:
  explicit PlainManager(unsigned port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~PlainManager() { ::close(m_fd); }
  PlainManager(const PlainManager&) = delete;
  PlainManager& operator=(const PlainManager&) = delete;
  bool Connected() const { return m_connected; }
  void Send(const std::string& payload) {
    std::string frame;
    // The length goes lowest byte first and leaves out these four bytes: a payload of 300 gives 2C
    // 01 00 00.
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
    frame += payload;
    ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  }
  void SendText(const std::string& text) { Send(text + '\0'); }
  // The next frame whose text starts with `prefix`, skipping others; none after `limit`.
  std::optional<std::string> NextStartingWith(const std::string& prefix,
                                              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Fixed once, so a stream of skipped frames cannot prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (m_bytes.size() >= 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(m_bytes.data());
        // The top byte is widened first, since 128 or more shifted by 24 would not fit an int.
        const uint32_t length = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        if (m_bytes.size() - 4 < length) break;
        std::string payload = m_bytes.substr(4, length);
        m_bytes.erase(0, 4 + static_cast<size_t>(length));
        // The frame has already left the buffer, so one that doesn't match is lost to later calls.
        // An empty prefix takes any frame.
        if (payload.rfind(prefix, 0) == 0) return payload;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd waiting{m_fd, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the deadline check above.
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
      if (got <= 0) return std::nullopt;
      m_bytes.append(buffer, static_cast<size_t>(got));
    }
  }
  // The engine's value as a manager reads it ("<get> <T><name>" -> "<reply> 1 + <name> <value>");
  // none when no answer came.
  std::optional<std::string> Read(int get, int reply, const std::string& typedName) {
    const std::string name = typedName.substr(1);
    SendText(std::to_string(get) + " " + typedName);
    const auto answer = NextStartingWith(std::to_string(reply) + " 1 + " + name + " ");
    if (!answer) return std::nullopt;
    // The 6 covers " 1 + " and the space after the name: for "5 1 + Port 80" the value starts at 1
    // + 6 + 4 = 11.
    std::string value = answer->substr(std::to_string(reply).size() + 6 + name.size());
    if (!value.empty() && value.back() == '\0') value.pop_back();
    return value;
  }
  bool LogIn(const std::string& userId = "", const std::string& password = "") {
    SendText("42 " + userId);
    SendText("43 " + EncodePasswordText("BirchlaneTorrent", password));
    // Waits for any "36 " reply, so a refusal returns false at once instead of running out the
    // time limit.
    const std::optional<std::string> reply = NextStartingWith("36 ");
    return reply && reply->rfind("36 1 + 1 ", 0) == 0;
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
  std::string m_bytes;
};
