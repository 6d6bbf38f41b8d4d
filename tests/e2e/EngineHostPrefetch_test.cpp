// The engine host as shipped, with prefetch on: a page a user reads through the proxy has
// its links fetched by the engine itself, through its own proxy port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/registry/Registry.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

// An origin on a free port of 127.0.0.1 that serves a page linking two others, and counts
// the paths it is asked for.
class LinkingOrigin {
 public:
  LinkingOrigin() {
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
  ~LinkingOrigin() {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
  }
  bool Ok() const { return m_ok; }
  unsigned Port() const { return m_port; }
  int Count(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_counts[path];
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
      const std::string body = path == "/page.html"
                                   ? "<html><a href=\"/one.html\">1</a> <a href=\"two.html\">2</a></html>"
                                   : "<p>x</p>";
      const std::string answer =
          "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n" + body;
      ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  int m_fd = -1;
  bool m_ok = false;
  unsigned m_port = 0;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  std::map<std::string, int> m_counts;
  std::thread m_thread;
};

std::string GetThroughProxy(unsigned proxyPort, const std::string& url) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval bound{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(proxyPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string request = "GET " + url + " HTTP/1.0\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, got);
  }
  ::close(fd);
  return answer;
}

TEST(EngineHostPrefetch, TheLinksOfAReadPageAreFetchedByTheEngine) {
  E2eEnvironment env;
  const std::string base = ".DEFAULT\\Software\\Brambleworks\\Corvantile\\";
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, base + "HTTP\\Setup", "AcceptIP", "127.0.0.1"));
  for (const auto& [name, value] : {std::pair<const char*, uint32_t>{"PrefetchEnabled", 1},
                                    {"OkayToPrefetchAfter", 0},
                                    {"PrecacheDepth", 1}})
    ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, base + "HTTP Prefetch", name, value));
  LinkingOrigin origin;
  ASSERT_TRUE(origin.Ok());
  ChildProcess host({TZ_HOST_PROGRAM});
  ASSERT_TRUE(host.WaitForLine("status 138: Accepting Connections", 60s));

  const std::string page =
      GetThroughProxy(env.ProxyPort(), "http://127.0.0.1:" + std::to_string(origin.Port()) + "/page.html");
  EXPECT_EQ(page.rfind("HTTP/1.0 200 OK", 0), 0u) << page.substr(0, 200);
  for (int i = 0; i < 300 && (origin.Count("/one.html") == 0 || origin.Count("/two.html") == 0); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(origin.Count("/one.html"), 1);
  EXPECT_EQ(origin.Count("/two.html"), 1);
  EXPECT_EQ(origin.Count("/page.html"), 1);

  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitForExit(20s).value_or(-1), 0);
}

}  // namespace
