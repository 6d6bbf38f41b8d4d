// The started engine's request path against its own site list: a site a manager bans is
// refused with the engine's 403 page, which carries the administrator's lines and the
// engine's version; a host the list does not ban is not refused.
#include <future>

#include "engine/control/shared/VersionText.h"
#include "engine/proxy/ProxyErrorPages.h"
#include "platform/thread/MessageThread.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"

namespace {

using namespace protocoltest;

// Runs the engine thread's events (this thread) until `done` holds or the bound passes.
bool PumpEngine(const std::function<bool()>& done, int boundMs = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > boundMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tz::MessageThread::PumpMessages();
  }
  return true;
}

// A browser on a worker thread: sends `request` to the proxy on 127.0.0.1:port and reads
// the answer to its end.
std::string FetchThroughProxy(int32_t port, const std::string& request) {
  auto browse = [port, request]() -> std::string {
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
      return {};
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string page;
    char buffer[4096];
    for (int i = 0; i < 1000; ++i) {
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      page.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return page;
  };
  auto result = std::async(std::launch::async, browse);
  EXPECT_TRUE(
      PumpEngine([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return result.get();
}

std::string Get(const std::string& hostPort) {
  return "GET http://" + hostPort + "/page.html HTTP/1.0\r\nHost: " + hostPort + "\r\n\r\n";
}

// A port on 127.0.0.1 that nothing listens on (bound, then let go).
int32_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class ProxyBannedSiteTest : public ProtocolTest {};

TEST_F(ProxyBannedSiteTest, ASiteBannedByAManagerGetsTheForbiddenPage) {
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + kSetupSection,
                                      "AcceptIP", "127.0.0.1"));
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + kSetupSection,
                                      "SysAdminLine1", "Ask Robin at desk 4"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  ASSERT_TRUE(App().IsProxyListening());

  auto manager = LoggedIn();
  manager->SendPayload(ObjectMessage(25, 0, '+', "CSite", SiteBytes(0, "banned", "banned.example", true)));
  const std::vector<std::string> added = manager->Read(1);
  ASSERT_EQ(added.size(), 1u);
  ASSERT_NE(HandleOf(added[0]), 0u);

  const std::string page = FetchThroughProxy(m_proxyPort, Get("banned.example"));
  EXPECT_EQ(page.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << page;
  EXPECT_NE(page.find(proxy_pages::kBannedSite), std::string::npos) << page;
  EXPECT_NE(page.find("Ask Robin at desk 4"), std::string::npos) << page;
  EXPECT_NE(page.find(GetVersionText()), std::string::npos) << page;

  // A host the list leaves alone is tried, not refused: nothing listens there, so the
  // engine says it could not connect.
  const std::string other = FetchThroughProxy(m_proxyPort, Get("127.0.0.1:" + std::to_string(ClosedPort())));
  EXPECT_EQ(other.rfind("HTTP/1.0 503 ", 0), 0u) << other;
  EXPECT_EQ(other.find(proxy_pages::kBannedSite), std::string::npos) << other;
}

}  // namespace
