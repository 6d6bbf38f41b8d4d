// A full disk stops the engine's own fetches at once: a prefetch in progress through the
// started engine is closed, while a browser's request in progress goes on.
#include <poll.h>

#include <atomic>
#include <future>
#include <thread>

#include "engine/proxy/listeners/InternalPeers.h"
#include "engine/proxy/listeners/ProxyHost.h"
#include "tests/engine/control/protocol/OriginServer.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"

namespace {

using namespace protocoltest;

// A browser connection to the proxy; with `internal`, one of the engine's own fetch sockets
// (its port registered there).
int Connect(int32_t proxyPort, CInternalPeers* internal, unsigned* localPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  socklen_t length = sizeof(local);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  *localPort = ntohs(local.sin_port);
  if (internal != nullptr) internal->Add(*localPort);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(proxyPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  return fd;
}

// True when the stream ends within `boundMs` (after whatever data came first).
bool EndsWithin(int fd, int boundMs) {
  char buffer[4096];
  for (int waited = 0; waited < boundMs; waited += 10) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 10) != 1) continue;
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) return true;
  }
  return false;
}

class ProxyDiskFullTest : public ProtocolTest {};

TEST_F(ProxyDiskFullTest, AFullDiskClosesThePrefetchInProgressButNotTheBrowsersRequest) {
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + kSetupSection,
                                      "AcceptIP", "127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  LoopbackOrigin origin("the page", true);
  const std::string target = "127.0.0.1:" + std::to_string(origin.Port());
  // The registry that the started engine's proxy host checks its browsers against.
  auto* host = dynamic_cast<CProxyHost*>(App().GetProxyPart());
  ASSERT_NE(host, nullptr);
  CInternalPeers& peers = host->InternalPeers();
  unsigned prefetchPort = 0, userPort = 0;
  const int prefetch = Connect(m_proxyPort, &peers, &prefetchPort);
  const int user = Connect(m_proxyPort, nullptr, &userPort);
  const std::string prefetchRequest = "GET http://" + target + "/linked.html HTTP/1.0\r\nHost: " + target +
                                      "\r\nTz-Precache-Depth: 1\r\n\r\n";
  const std::string userRequest =
      "GET http://" + target + "/read.html HTTP/1.0\r\nHost: " + target + "\r\n\r\n";
  ::send(prefetch, prefetchRequest.data(), prefetchRequest.size(), MSG_NOSIGNAL);
  ::send(user, userRequest.data(), userRequest.size(), MSG_NOSIGNAL);
  // Both requests wait at the origin.
  ASSERT_TRUE(PumpEngine([&] { return origin.Requests() == 2; }));

  App().OnDiskFull();
  auto prefetchEnded = std::async(std::launch::async, [prefetch] { return EndsWithin(prefetch, 5000); });
  EXPECT_TRUE(PumpEngine(
      [&] { return prefetchEnded.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(prefetchEnded.get());
  auto userEnded = std::async(std::launch::async, [user] { return EndsWithin(user, 500); });
  EXPECT_TRUE(
      PumpEngine([&] { return userEnded.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_FALSE(userEnded.get()) << "the browser's own request was closed too";

  ::close(prefetch);
  ::close(user);
  peers.Remove(prefetchPort);
}

}  // namespace
