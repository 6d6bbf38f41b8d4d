/*
 * Lets one process hold a window class name on a listening socket while others probe for it or
 * hand it a short request. The sender connects, checks the peer's user, writes its bytes and shuts
 * down its write side; that end of stream is the only message boundary. The holder drains its
 * queue in ProcessPending, answers each complete request with one byte, and runs the handler only
 * after the accept loop. Both ends use non-blocking sockets and wait in poll against a deadline.
 */
#include "platform/named/WindowMarker.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/core/ScopedFd.h"
#include "platform/named/NamedSocket.h"

namespace tz {
namespace {

constexpr int kBacklog = 16;
constexpr int kMaxAcceptsPerCall = 64;
constexpr int kPeerReadMs = 500;
constexpr char kAnswer = '+';

using Clock = std::chrono::steady_clock;

// Root, or the user this process runs as.
bool PeerIsTrusted(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials))
    return false;
  return credentials.uid == 0 || credentials.uid == geteuid();
}

// Clamped at zero because poll takes a negative timeout as "wait forever"; a part of a millisecond
// rounds down to 0, which polls without blocking.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int ready = poll(&entry, 1, RemainingMs(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

enum class PeerResult { kProbe, kRequest, kRefused };

// Reads a peer's whole request: the bytes up to its end of stream, at most the limit.
PeerResult ReadRequest(int fd, std::string* request) {
  // One deadline covers all waits for this peer, so pauses between its bytes do not add up beyond
  // it.
  auto deadline = Clock::now() + std::chrono::milliseconds(kPeerReadMs);
  char buffer[WindowMarker::kMaxRequestBytes + 1];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n > 0) {
      request->append(buffer, static_cast<size_t>(n));
      // Exactly 256 bytes pass and 257 are refused, so the string never outgrows 256 + 257 bytes.
      if (request->size() > WindowMarker::kMaxRequestBytes) return PeerResult::kRefused;
      continue;
    }
    if (n == 0) return request->empty() ? PeerResult::kProbe : PeerResult::kRequest;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return request->empty() ? PeerResult::kProbe : PeerResult::kRefused;
    if (!WaitFor(fd, POLLIN, deadline)) return PeerResult::kRefused;
  }
}

}  // namespace

WindowMarker::WindowMarker(int fd) : m_fd(fd) {}

WindowMarker::~WindowMarker() {
  // The notifier goes first, so that Qt never watches a closed descriptor.
  m_notifier.reset();
  if (m_fd >= 0) close(m_fd);
}

std::unique_ptr<WindowMarker> WindowMarker::Create(const std::string& className, int* error) {
  int failure = 0;
  int fd = NamedSocket::Listen(NamedSocket::Kind::kWindow, className, kBacklog, &failure);
  if (error) *error = failure;
  if (fd < 0) return nullptr;
  return std::unique_ptr<WindowMarker>(new WindowMarker(fd));
}

bool WindowMarker::Exists(const std::string& className) {
  return NamedSocket::Exists(NamedSocket::Kind::kWindow, className);
}

bool WindowMarker::SendRequest(const std::string& className, const std::string& request, int timeoutMs) {
  if (request.empty() || request.size() > kMaxRequestBytes) return false;
  // Connecting, sending and waiting for the answer share this deadline: 1500 ms spent on a full
  // queue leaves 500 of 2000.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int connected = -1;
  for (;;) {
    connected = NamedSocket::Connect(NamedSocket::Kind::kWindow, className);
    if (connected >= 0 || errno != EAGAIN || RemainingMs(deadline) == 0) break;
    // The holder's queue is full for now: it is busy, not gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ScopedFd fd(connected);
  if (fd.Get() < 0 || !PeerIsTrusted(fd.Get())) return false;
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = send(fd.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!WaitFor(fd.Get(), POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  // Without this end of stream the holder would keep waiting for more bytes, run into its read
  // limit and refuse the request.
  shutdown(fd.Get(), SHUT_WR);
  for (;;) {
    char answer = 0;
    ssize_t n = recv(fd.Get(), &answer, 1, 0);
    if (n == 1) return answer == kAnswer;
    // The holder closed without answering, which is how it turns a request down.
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !WaitFor(fd.Get(), POLLIN, deadline)) return false;
  }
}

int WindowMarker::ProcessPending() {
  std::vector<std::string> requests;
  // Probes and failed accepts use up turns too; connections beyond the cap stay queued and keep
  // the descriptor readable for the next call.
  for (int i = 0; i < kMaxAcceptsPerCall; ++i) {
    int accepted = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // EAGAIN: nothing more waits
    }
    ScopedFd peer(accepted);
    if (!PeerIsTrusted(peer.Get())) continue;
    std::string request;
    if (ReadRequest(peer.Get(), &request) != PeerResult::kRequest) continue;
    // Sent before the handler runs, so the sender learns that the request was taken, not that it
    // was handled. A failed send does not drop the request.
    send(peer.Get(), &kAnswer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    requests.push_back(std::move(request));
  }
  // The handler may destroy this marker, so nothing below touches members.
  RequestHandler handler = m_handler;
  if (handler)
    for (const std::string& request : requests) handler(request);
  return static_cast<int>(requests.size());
}

void WindowMarker::WatchOnThisThread() {
  m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { ProcessPending(); });
}

}  // namespace tz
