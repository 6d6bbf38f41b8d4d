#pragma once

// Plain HTTP on loopback for the tests of whole programs: a blocking connect with bounded
// waits, one GET through a proxy, and an origin server that answers by path and counts what
// it was asked for.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// A connected socket to 127.0.0.1:port whose reads and writes wait at most 10 s, or -1.
inline int ConnectLoopback(unsigned port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval bound{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The whole answer of the proxy on `proxyPort` to a GET of `url` (empty when it cannot be
// reached).
inline std::string GetThroughProxy(unsigned proxyPort, const std::string& url) {
  const int fd = ConnectLoopback(proxyPort);
  if (fd < 0) return std::string();
  const std::string request = "GET " + url + " HTTP/1.0\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (int i = 0; i < 4096; ++i) {
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return answer;
}

// An origin on a free port of 127.0.0.1: each request's path goes to `answer`, whose text is
// sent back before the connection closes.
class LoopbackOrigin {
 public:
  using Answer = std::function<std::string(const std::string& path)>;

  explicit LoopbackOrigin(Answer answer) : m_answer(std::move(answer)) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_ok =
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(m_fd, 16) == 0;
    socklen_t length = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~LoopbackOrigin() {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
  }
  LoopbackOrigin(const LoopbackOrigin&) = delete;
  LoopbackOrigin& operator=(const LoopbackOrigin&) = delete;

  bool Ok() const { return m_ok; }
  unsigned Port() const { return m_port; }
  int Count(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_counts[path];
  }

  // A 200 answer with `body` as html.
  static std::string Page(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

 private:
  void Serve() {
    while (!m_stop) {
      pollfd wait{m_fd, POLLIN, 0};
      if (::poll(&wait, 1, 20) <= 0) continue;
      const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval bound{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
      std::string request;
      char buffer[4096];
      for (int i = 0; i < 64 && request.find("\r\n\r\n") == std::string::npos; ++i) {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      const size_t space = request.find(' ');
      const std::string path = space == std::string::npos
                                   ? std::string()
                                   : request.substr(space + 1, request.find(' ', space + 1) - space - 1);
      {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_counts[path];
      }
      const std::string answer = m_answer(path);
      ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  Answer m_answer;
  int m_fd = -1;
  bool m_ok = false;
  unsigned m_port = 0;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  std::map<std::string, int> m_counts;
  std::thread m_thread;
};

}  // namespace testsupport
