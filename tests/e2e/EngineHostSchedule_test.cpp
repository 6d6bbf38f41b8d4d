// The engine host as shipped, started with a schedule file that holds an overdue item: the
// engine fetches the item's page from a local origin through its own proxy on its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/control/shared/SchedulerItem.h"
#include "platform/archive/Archive.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

// An origin on a free port of 127.0.0.1 that answers every request with a small page and
// keeps the request lines it saw.
class Origin {
 public:
  Origin() {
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
  ~Origin() {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
  }
  bool Ok() const { return m_ok; }
  unsigned Port() const { return m_port; }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
  }

 private:
  void Serve() {
    const std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 6\r\n\r\norigin";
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
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.push_back(request.substr(0, request.find("\r\n")));
      }
      ::send(fd, page.data(), page.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  int m_fd = -1;
  bool m_ok = false;
  unsigned m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

TEST(EngineHostSchedule, FetchesTheOverduePageOfItsScheduleFile) {
  E2eEnvironment env;
  Origin origin;
  ASSERT_TRUE(origin.Ok());
  // A quiet line is not waited for: nothing else runs.
  tz::Registry::SetDword(tz::RegRoot::kUsers, ".DEFAULT\\Software\\Brambleworks\\Corvantile\\HTTP Prefetch",
                         "OkayToPrefetchAfter", 0);
  const std::string folder = env.Root() + "/machine/Data";
  std::filesystem::create_directories(folder);
  {
    CSchedulerItem item;
    item.m_name = "overdue";
    item.m_depth = 1;
    item.m_url = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/scheduled/page.html";
    item.m_start = static_cast<int64_t>(std::time(nullptr)) - 3600;
    item.m_nextRun = item.m_start;
    tz::Archive ar = tz::Archive::CreateFile(folder + "/Corvantile.SCH");
    WriteRecordList(ar, 1, std::vector<const CSchedulerItem*>{&item});
    ar.Close();
  }
  ChildProcess host({TZ_HOST_PROGRAM});
  ASSERT_TRUE(host.WaitForLine("status 138: Accepting Connections", 60s));
  bool fetched = false;
  for (int i = 0; i < 600 && !fetched; ++i) {
    for (const std::string& line : origin.Lines())
      fetched = fetched || line.find("/scheduled/page.html HTTP/1.0") != std::string::npos;
    if (!fetched) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(fetched) << "the origin saw " << origin.Lines().size() << " requests";
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitForExit(15s).value_or(-1), 0);
}

}  // namespace
