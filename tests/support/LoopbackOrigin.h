#pragma once

// The far end of the proxy road for tests: an origin server on a port of its own on a
// loopback address, each connection on a thread of its own. A connection's request header
// block is read (bounded), noted, and answered with what the test's responder makes of it,
// optionally only once the test lets the answers go; then the connection closes.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackServer.h"

namespace testsupport {

class LoopbackOrigin {
 public:
  // The whole response to a request (its header block as received); "" answers nothing.
  using Responder = std::function<std::string(const std::string& request)>;

  struct Options {
    const char* address = "127.0.0.1";  // another loopback address makes a second origin
    uint16_t port = 0;                  // 0: one the kernel picks
    bool hold = false;                  // each answer waits for Release (at most 20 s)
  };

  // A 200 answer with `body` and its length.
  static std::string Page(const std::string& body, const std::string& type = "text/html") {
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  // The path (or absolute URL) of a request's first line.
  static std::string PathOf(const std::string& request) {
    const size_t space = request.find(' ');
    if (space == std::string::npos) return std::string();
    const size_t end = request.find_first_of(" \r\n", space + 1);
    return request.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
  }

  // Every request gets `body` as an html page.
  explicit LoopbackOrigin(std::string body, bool hold = false)
      : LoopbackOrigin([page = Page(body)](const std::string&) { return page; },
                       Options{"127.0.0.1", 0, hold}) {}
  explicit LoopbackOrigin(Responder responder, bool hold = false, const char* address = "127.0.0.1")
      : LoopbackOrigin(std::move(responder), Options{address, 0, hold}) {}
  LoopbackOrigin(Responder responder, Options options)
      : m_responder(std::move(responder)),
        m_released(!options.hold),
        m_server([this](int fd) { Answer(fd); }, LoopbackServer::Options{options.address, options.port}) {}
  LoopbackOrigin(const LoopbackOrigin&) = delete;
  LoopbackOrigin& operator=(const LoopbackOrigin&) = delete;

  bool Ok() const { return m_server.Ok(); }
  int32_t Port() const { return m_server.Port(); }
  std::string HostPort(const std::string& host = "127.0.0.1") const {
    return host + ":" + std::to_string(Port());
  }
  // Requests whose header block has arrived, and those that were answered.
  size_t Requests() const { return m_requests; }
  int Served() const { return m_served; }
  void Release() { m_released = true; }
  // How often a path was asked for; the first lines of every request, in order.
  int Count(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_counts[path];
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
  }

 private:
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
      {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_counts[PathOf(request)];
        m_lines.push_back(request.substr(0, request.find("\r\n")));
      }
      ++m_requests;
      for (int i = 0; i < 2000 && !m_released && !m_server.Stopping(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::string response = m_responder(request);
      if (!response.empty()) {
        ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
        ++m_served;
      }
    }
  }

  const Responder m_responder;
  std::atomic<bool> m_released;
  std::atomic<int> m_served{0};
  std::atomic<size_t> m_requests{0};
  std::mutex m_lock;
  std::map<std::string, int> m_counts;
  std::vector<std::string> m_lines;
  LoopbackServer m_server;  // last: it stops before what its connections use goes
};

}  // namespace testsupport
