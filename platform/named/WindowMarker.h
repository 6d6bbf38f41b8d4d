#pragma once

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace tz {

// Marks that a program's main window of a given class exists, so that a second start of
// the program can find the first and ask it to come forward instead of running twice.
//
// The holder listens on the class's named socket. A second instance connects, sends a
// short request and waits for a one-byte answer. The holder takes a request only from a
// peer that runs as root or as its own user (SO_PEERCRED), and the sender likewise talks
// only to a holder of root or its own user. A connection that closes without a byte is a
// mere existence probe and is dropped silently.
class WindowMarker {
 public:
  using RequestHandler = std::function<void(const std::string& request)>;

  // Longest request a holder takes.
  static constexpr size_t kMaxRequestBytes = 256;

  // Holds the class name; null when another holds it (`*error` = EADDRINUSE) or the
  // socket could not be made (`*error` = errno).
  static std::unique_ptr<WindowMarker> Create(const std::string& className, int* error = nullptr);
  static bool Exists(const std::string& className);

  // Hands `request` (1 to kMaxRequestBytes bytes) to the holder of `className`; true once
  // the holder has taken it. Gives up after about `timeoutMs`.
  static bool SendRequest(const std::string& className, const std::string& request, int timeoutMs = 2000);

  WindowMarker(const WindowMarker&) = delete;
  WindowMarker& operator=(const WindowMarker&) = delete;
  ~WindowMarker();

  // The listening socket: readable when a connection waits (for a caller's own poll).
  int Fd() const { return m_fd; }

  // Called with each accepted request, on the thread that runs ProcessPending.
  void SetRequestHandler(RequestHandler handler) { m_handler = std::move(handler); }

  // Accepts the waiting connections, checks each peer and passes its request to the
  // handler. Returns the number of requests taken. Waits at most about half a second for
  // the bytes of a peer that has passed the check.
  int ProcessPending();

  // Runs ProcessPending whenever a connection waits, from the calling thread's Qt event
  // loop (the thread must have one).
  void WatchOnThisThread();

 private:
  explicit WindowMarker(int fd);

  int m_fd = -1;
  RequestHandler m_handler;
  std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace tz
