#pragma once

// Plain HTTP on loopback for the tests of whole programs: a blocking connect with bounded
// waits and one GET through a proxy, beside the origin server of LoopbackOrigin.h.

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

#include "tests/support/LoopbackOrigin.h"

namespace testsupport {

// A connected socket to 127.0.0.1:port whose reads and writes wait at most `boundSeconds`,
// or -1. A `receiveBuffer` other than 0 is set before the connect, so that the window scale
// fits it.
inline int ConnectLoopback(unsigned port, int receiveBuffer = 0, int boundSeconds = 10) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  timeval bound{boundSeconds, 0};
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

}  // namespace testsupport
