#pragma once

// A listening socket on a loopback address for the far ends that tests play (origin servers,
// servers that hold or misbehave): each accepted connection is served by the test's own
// function, on a thread of its own or one at a time, and closed when that function returns.
// Whatever the function uses must outlive the server: hold it as the last member of its
// user, so that it stops (and waits for every connection it serves) first.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace testsupport {

class LoopbackServer {
 public:
  using Serve = std::function<void(int fd)>;

  struct Options {
    const char* address = "127.0.0.1";  // another loopback address makes a second server
    uint16_t port = 0;                  // 0: one the kernel picks
    bool oneAtATime = false;            // serve on the accepting thread, in order
    int backlog = 64;
  };

  explicit LoopbackServer(Serve serve) : LoopbackServer(std::move(serve), Options{}) {}
  LoopbackServer(Serve serve, Options options) : m_serve(std::move(serve)), m_oneAtATime(options.oneAtATime) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (options.port != 0) {
      const int on = 1;
      ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    ::inet_pton(AF_INET, options.address, &address.sin_addr);
    m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
           ::listen(m_fd, options.backlog) == 0;
    EXPECT_TRUE(m_ok) << "the test's server cannot listen on " << options.address;
    socklen_t length = sizeof(address);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
  }
  ~LoopbackServer() {
    m_stop = true;
    m_acceptor.join();
    for (Serving& serving : m_serving) serving.thread.join();
    ::close(m_fd);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool Ok() const { return m_ok; }
  int32_t Port() const { return m_port; }
  int Accepted() const { return m_accepted; }
  // True once the server is going: a serving function that waits ends its wait.
  bool Stopping() const { return m_stop; }

 private:
  struct Serving {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void Accept() {
    // Bounded: ten minutes at the most, far beyond any test's own bound.
    for (int round = 0; round < 30000 && !m_stop; ++round) {
      pollfd waiting{m_fd, POLLIN, 0};
      if (::poll(&waiting, 1, 20) != 1) continue;
      const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++m_accepted;
      if (m_oneAtATime) {
        m_serve(fd);
        ::close(fd);
        continue;
      }
      // Connections that have ended give their threads back, so a long test does not
      // gather them.
      for (auto it = m_serving.begin(); it != m_serving.end();) {
        if (!*it->done) {
          ++it;
          continue;
        }
        it->thread.join();
        it = m_serving.erase(it);
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      m_serving.push_back({std::thread([this, fd, done] {
                             m_serve(fd);
                             ::close(fd);
                             *done = true;
                           }),
                           done});
    }
  }

  const Serve m_serve;
  const bool m_oneAtATime;
  bool m_ok = false;
  int m_fd = -1;
  int32_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  std::thread m_acceptor;
  std::list<Serving> m_serving;  // the acceptor's alone until it has ended
};

}  // namespace testsupport
