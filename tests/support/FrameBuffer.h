#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One frame as the suite's TCP protocols send it: the payload's 32-bit little-endian length,
// then the payload.
inline std::string Frame(const std::string& payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 24)} +
         payload;
}

}  // namespace testsupport

// The manager's side of configuration frames on a plain socket: what has arrived, cut into
// frames (a 32-bit little-endian length, then the payload). Reading never blocks, so a test
// can read while the server it talks to runs on the same thread.
class FrameBuffer {
 public:
  explicit FrameBuffer(int fd = -1) : m_fd(fd) {}
  void SetFd(int fd) { m_fd = fd; }

  // Takes what is waiting on the socket now; notes the end of the stream or an error.
  void Fill() {
    char buffer[65536];
    for (int i = 0; i < 1024 && !m_ended; ++i) {
      const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (got > 0) {
        m_bytes.append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) m_ended = true;
      break;
    }
  }
  // Fills, then moves whole frames to `frames` until it holds `count`.
  void Take(std::vector<std::string>& frames, size_t count) {
    Fill();
    while (frames.size() < count && m_bytes.size() >= 4) {
      const auto* b = reinterpret_cast<const unsigned char*>(m_bytes.data());
      const uint32_t length = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
      if (m_bytes.size() - 4 < length) break;
      frames.push_back(m_bytes.substr(4, length));
      m_bytes.erase(0, 4 + static_cast<size_t>(length));
    }
  }

  size_t BufferedBytes() const { return m_bytes.size(); }
  bool Ended() const { return m_ended; }

 private:
  int m_fd;
  std::string m_bytes;
  bool m_ended = false;
};
