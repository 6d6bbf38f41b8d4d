#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>

namespace testsupport {

// True when this machine lets a socket bind `dotted` (a loopback address other than
// 127.0.0.1, say) on `port` (0: any port) just now.
inline bool CanBind(const std::string& dotted, uint16_t port = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1) {
    ::close(fd);
    return false;
  }
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

namespace detail {

inline bool CanBindLoopback(uint16_t port) {
  return CanBind("127.0.0.1", port);
}

// Claims a port for this process's lifetime against every other test process: a port found
// free is released before the engine under test binds it, and a parallel test that found
// the same port free in that gap would take it. The claim is a lock on a file named after
// the port, which the kernel drops when the process ends, however it ends.
inline bool ClaimPort(int port) {
  static const std::string folder = [] {
    std::string path = "/tmp/tz-test-ports-" + std::to_string(::getuid());
    ::mkdir(path.c_str(), 0700);
    return path;
  }();
  const std::string path = folder + "/" + std::to_string(port);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;  // no claims possible here: fall back to the bind test alone
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open, and with it the claim, until the process ends
}

// The lowest port the kernel hands out for outgoing connections.
inline int EphemeralLow() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768;
  if (!(range >> low) || low < 2048) low = 32768;
  return low;
}

}  // namespace detail

// A port on 127.0.0.1 that nothing listens on just now (bound once, then released). It is
// taken below the kernel's range for outgoing connections: a port from that range, once
// released, may become the local end of any connection this or a parallel test makes before
// the test binds it. Each process starts at its own random place and goes on from there.
inline int32_t FreeLoopbackPort() {
  const int high = detail::EphemeralLow();
  const int low = high > 12000 ? high - 10000 : 1024;
  const int span = high - low;
  static std::atomic<int> next{[span] {
    std::random_device seed;
    return static_cast<int>(seed() % static_cast<unsigned>(span));
  }()};
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int port = low + next.fetch_add(1) % span;
    if (detail::CanBindLoopback(static_cast<uint16_t>(port)) && detail::ClaimPort(port)) return port;
  }
  // Everything tried was taken: let the kernel choose.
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

// `count` consecutive ports on 127.0.0.1 that nothing listens on just now, each claimed as
// FreeLoopbackPort claims one (for a test that stands a range of ports in for a program's
// own); 0 when no such run was found. Runs are tried in steps of `count` from a random one,
// so one busy port costs one run, not every start before it.
inline int32_t FreeLoopbackPortRun(int count) {
  const int high = detail::EphemeralLow();
  const int low = high > 12000 ? high - 10000 : 1024;
  const int runs = (high - low) / count;
  if (count <= 0 || runs <= 0) return 0;
  std::random_device seed;
  const int start = static_cast<int>(seed() % static_cast<unsigned>(runs));
  for (int attempt = 0; attempt < runs; ++attempt) {
    const int base = low + ((start + attempt) % runs) * count;
    bool all = true;
    for (int port = base; all && port < base + count; ++port) {
      all = detail::CanBindLoopback(static_cast<uint16_t>(port));
    }
    // A claim that fails part way leaves the run's first claims held: they are only unused.
    for (int port = base; all && port < base + count; ++port) all = detail::ClaimPort(port);
    if (all) return base;
  }
  return 0;
}

}  // namespace testsupport
