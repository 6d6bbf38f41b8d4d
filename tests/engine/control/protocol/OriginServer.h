#pragma once

// The far end of the proxy road for tests through the engine: an origin server on a free
// port of 127.0.0.1 that answers every request with one small html page (or what the test's
// responder makes of the request), optionally only once the test lets the answers go, and
// browsers that run on their own threads while the test pumps the engine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/control/protocol/ProtocolTestSupport.h"

namespace protocoltest {

class OriginServer {
 public:
  // The whole response to a request (its header block as received); "" answers nothing.
  using Responder = std::function<std::string(const std::string& request)>;

  // An html page with its length.
  static std::string Page(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  // With `hold`, each answer waits for Release (at most 20 s).
  explicit OriginServer(std::string body, bool hold = false)
      : OriginServer([page = Page(body)](const std::string&) { return page; }, hold) {}
  // `bindAddress` is a loopback address of its own, so that two origins are two servers.
  explicit OriginServer(Responder responder, bool hold = false, const char* bindAddress = "127.0.0.1")
      : m_responder(std::move(responder)), m_released(!hold) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, bindAddress, &address.sin_addr);
    const bool bound =
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(m_fd, 16) == 0;
    EXPECT_TRUE(bound) << "origin server cannot listen";
    m_ok = bound;
    socklen_t length = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
  }
  ~OriginServer() {
    m_stop = true;
    m_acceptor.join();
    for (std::thread& answer : m_answers) answer.join();
    ::close(m_fd);
  }
  OriginServer(const OriginServer&) = delete;
  OriginServer& operator=(const OriginServer&) = delete;

  bool Ok() const { return m_ok; }
  int32_t Port() const { return m_port; }
  // Requests whose header block has arrived, and those that were answered.
  size_t Requests() const { return m_requests; }
  int Served() const { return m_served; }
  void Release() { m_released = true; }

 private:
  void Accept() {
    while (!m_stop) {
      pollfd wait{m_fd, POLLIN, 0};
      if (::poll(&wait, 1, 20) <= 0) continue;
      const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      m_answers.emplace_back([this, fd] { Answer(fd); });
    }
  }

  void Answer(int fd) {
    timeval bound{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    std::string request;
    char buffer[4096];
    for (int i = 0; i < 256 && request.find("\r\n\r\n") == std::string::npos; ++i) {
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    if (request.find("\r\n\r\n") != std::string::npos) {
      ++m_requests;
      for (int i = 0; i < 2000 && !m_released && !m_stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::string response = m_responder(request);
      if (!response.empty()) {
        ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
        ++m_served;
      }
    }
    ::close(fd);
  }

  const Responder m_responder;
  bool m_ok = false;
  std::atomic<bool> m_released;
  std::atomic<int> m_served{0};
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_requests{0};
  int m_fd = -1;
  int32_t m_port = 0;
  std::thread m_acceptor;
  std::vector<std::thread> m_answers;  // the acceptor's alone until it has ended
};

// A browser on its own thread; the test pumps the engine while it waits for the result.
inline std::future<std::string> BrowseAsync(int32_t port, std::string request) {
  return std::async(std::launch::async, [port, request] { return Browse(port, request); });
}

inline bool IsReady(const std::future<std::string>& result) {
  return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

inline std::string ProxyGet(const std::string& hostPort, const std::string& path = "/page.html") {
  return "GET http://" + hostPort + path + " HTTP/1.0\r\nHost: " + hostPort + "\r\n\r\n";
}

}  // namespace protocoltest
