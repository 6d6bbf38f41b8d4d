#pragma once

// A monitor on a plain socket for tests that run the link engine in their own process: its
// frames are read while the engine's events run on the test's thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/FrameBuffer.h"
#include "tests/support/Wait.h"

namespace lnm_test {

using namespace std::chrono_literals;

// Runs the engine's events until `done` or the bound.
using testsupport::PumpFor;
using testsupport::PumpUntil;

// A local monitor; its frames are read while the engine's events run on this thread.
class Monitor {
 public:
  // `from`: the local address the monitor binds first (another loopback address stands for a
  // peer on the network).
  explicit Monitor(unsigned port, const char* from = nullptr) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    m_frames.SetFd(m_fd);
  }
  ~Monitor() { ::close(m_fd); }

  bool Connected() const { return m_connected; }
  void Send(const std::string& payload) {
    const auto n = static_cast<uint32_t>(payload.size());
    std::string frame{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                      static_cast<char>(n >> 24)};
    frame += payload;
    ASSERT_EQ(::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  }
  void SendText(const std::string& text) { Send(text + std::string(1, '\0')); }

  // Every frame so far, after running the engine until `done` holds for them.
  const std::vector<std::string>& Until(const std::function<bool(const std::vector<std::string>&)>& done,
                                        std::chrono::milliseconds limit = 10s) {
    PumpUntil(
        [&] {
          m_frames.Take(m_all, SIZE_MAX);
          return done(m_all);
        },
        limit);
    return m_all;
  }
  std::vector<std::string> Codes(const std::string& code) {
    m_frames.Take(m_all, SIZE_MAX);
    std::vector<std::string> found;
    for (const std::string& frame : m_all)
      if (frame.rfind(code + " ", 0) == 0) found.push_back(frame);
    return found;
  }
  // A text frame arrives within the bound.
  bool Has(const std::string& text, std::chrono::milliseconds limit = 5s) {
    const std::string payload = text + std::string(1, '\0');
    const auto found = [&](const std::vector<std::string>& all) {
      for (const std::string& frame : all)
        if (frame == payload) return true;
      return false;
    };
    return found(Until(found, limit));
  }
  // The last status announced to this monitor.
  std::string LastStatus() {
    const std::vector<std::string> statuses = Codes("2001");
    return statuses.empty() ? "" : statuses.back();
  }
  void Clear() {
    m_frames.Take(m_all, SIZE_MAX);
    m_all.clear();
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
  FrameBuffer m_frames;
  std::vector<std::string> m_all;
};

}  // namespace lnm_test
