#include "platform/net/AsyncSocket.h"

#include "platform/net/KernelPipe.h"
#include "platform/thread/EventPoll.h"
#include "platform/thread/LoopTail.h"
#include "platform/thread/RunGate.h"

#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tz {
namespace {

// Closes a handle that this thread's poll set may still hold, and tells the set.
void CloseWatched(int fd) {
  ::close(fd);
  EventPoll::NoteClosed(fd);
}

}  // namespace

// The write notifier of a handle that must wait for room.
class AsyncSocket::Notifier : public QSocketNotifier {
 public:
  Notifier(int fd, Host* host) : QSocketNotifier(fd, QSocketNotifier::Write), m_host(host) {}

 protected:
  // The activation is taken here rather than through a signal connection: a connection per
  // socket would take Qt's process-wide connection locks twice for every browser.
  bool event(QEvent* e) override;

 private:
  Host* const m_host;
};

// Lives on the owner thread: the read notifier of the current handle (one object rather
// than a notifier and a host apiece, which matters for thousands of idle browsers), the
// write notifier, and the target that work posted from other threads is queued to. A
// socket deleted by a handler of its own notifiers leaves its host to deleteLater, so that
// the notifier or the event that is calling is never deleted under it; one deleted on its
// thread from anywhere else takes its host with it at once (a deleteLater is a post to the
// thread, which wakes its loop through the kernel).
class AsyncSocket::Host : public QSocketNotifier {
 public:
  explicit Host(AsyncSocket* socket) : QSocketNotifier(QSocketNotifier::Read), m_socket(socket) {}
  ~Host() override {
    LoopTail::Cancel(this);
    // Notifiers go before the handle closes, so that no poll ever sees a dead descriptor.
    setEnabled(false);
    m_write.reset();
    if (m_orphanFd >= 0) CloseWatched(m_orphanFd);
  }

  // Watches `fd` for reading (not enabled yet), or nothing (-1).
  void Watch(int fd) {
    setEnabled(false);
    m_watching = fd >= 0;
    if (m_watching) setSocket(fd);
  }
  bool IsWatching() const { return m_watching; }

  std::atomic<AsyncSocket*> m_socket;
  // Activations of this host's notifiers under way on its thread (nested loops may add).
  int m_activeEvents = 0;
  // Made the first time the handle is to be watched for room and has none: the one report a
  // browser gets after its accept comes from a posted probe instead, so an idle browser
  // holds a single notifier.
  std::unique_ptr<Notifier> m_write;
  bool m_writeProbePosted = false;  // owner thread only
  // A handle left behind by a socket destroyed on another thread, closed here.
  int m_orphanFd = -1;

 protected:
  bool event(QEvent* e) override;

 private:
  bool m_watching = false;
};

namespace {

// The socket of a notifier's activation, or none (a notifier left behind goes quiet).
AsyncSocket* ActivatedSocket(QSocketNotifier& notifier, const std::atomic<AsyncSocket*>& socket) {
  AsyncSocket* current = socket.load();
  if (current == nullptr) notifier.setEnabled(false);
  return current;
}

// Counts an activation of a host's notifiers, or a call queued to it, while it runs: the
// host is not deleted under it.
struct ActiveEvent {
  int& count;
  explicit ActiveEvent(int& active) : count(active) { ++count; }
  ~ActiveEvent() { --count; }
};

}  // namespace

bool AsyncSocket::Host::event(QEvent* e) {
  if (e->type() != QEvent::SockAct) return QSocketNotifier::event(e);
  if (AsyncSocket* socket = ActivatedSocket(*this, m_socket)) {
    ActiveEvent active(m_activeEvents);
    RunGate::Scope running;
    socket->HandleReadable();
  }
  return true;
}

bool AsyncSocket::Notifier::event(QEvent* e) {
  if (e->type() != QEvent::SockAct) return QSocketNotifier::event(e);
  if (AsyncSocket* socket = ActivatedSocket(*this, m_host->m_socket)) {
    ActiveEvent active(m_host->m_activeEvents);
    RunGate::Scope running;
    socket->HandleWritable();
  }
  return true;
}

namespace {

// As the event dispatcher's write notice sees it: room to send, or an end or an error that a
// send would report.
bool IsWritableNow(int fd) {
  pollfd probe{fd, POLLOUT, 0};
  return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

// Whether the write side is to be watched. A pending connect is watched whenever anything
// is selected: its end decides whether the read side may be watched at all.
bool WantsWriteNotice(long events, bool listening, bool closeReported, bool connecting, bool sendOwed) {
  return events != 0 && !listening && !closeReported &&
         (connecting || (sendOwed && (events & AsyncSocket::kFdWrite) != 0));
}

}  // namespace

void AsyncSocket::HostDeleter::operator()(Host* host) const {
  host->m_socket.store(nullptr);
  if (host->thread() == QThread::currentThread() && host->m_activeEvents == 0) {
    delete host;
  } else {
    host->deleteLater();
  }
}

namespace {

// How long a listener rests after an accept failed for want of descriptors or memory: the
// connection stays in the backlog, and trying again at once would only spin.
constexpr int kAcceptPauseMs = 100;

// The errors a connection ends with, which a receive takes off the handle.
bool IsConnectionError(int errnoValue) {
  return errnoValue == ECONNRESET || errnoValue == ECONNABORTED || errnoValue == ETIMEDOUT ||
         errnoValue == EHOSTUNREACH || errnoValue == ENETUNREACH || errnoValue == ECONNREFUSED;
}

bool IsShortageOfResources(int errnoValue) {
  return errnoValue == EMFILE || errnoValue == ENFILE || errnoValue == ENOBUFS || errnoValue == ENOMEM;
}

bool ParseAddress(const std::string& text, in_addr& address) {
  if (text.empty()) {
    address.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool SetNonBlocking(int fd, bool nonBlocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

bool NameOf(int fd, bool peer, std::string& address, unsigned& port) {
  sockaddr_in name{};
  socklen_t length = sizeof(name);
  const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&name), &length)
                          : ::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length);
  if (result != 0) return false;
  if (name.sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &name.sin_addr, text, sizeof(text)) == nullptr) return false;
  address = text;
  port = ntohs(name.sin_port);
  return true;
}

}  // namespace

AsyncSocket::AsyncSocket() : m_host(new Host(this)) {}

AsyncSocket::~AsyncSocket() {
  std::unique_lock<std::mutex> lock(m_lock);
  Host* host = m_host.get();
  if (host->thread() == QThread::currentThread()) {
    const int fd = ReleaseHandleLocked();
    if (fd >= 0) CloseWatched(fd);
  } else {
    // Its notifiers cannot be touched from here: the owner thread closes the handle when it
    // deletes the host, and until then the notifiers find no socket and go quiet.
    host->m_orphanFd = m_fd;
    m_fd = -1;
  }
  m_host.reset();
}

bool AsyncSocket::Fail(int socketError) const {
  m_lastError.store(socketError, std::memory_order_relaxed);
  return false;
}

void AsyncSocket::TakeOwnershipLocked() {
  if (m_host->thread() != QThread::currentThread()) m_host.reset(new Host(this));
}

void AsyncSocket::InstallLocked(int fd, long events) {
  ResetStateLocked();
  m_fd = fd;
  m_events = events;
  if (events != 0) SetNonBlocking(fd, true);
  Host* host = m_host.get();
  host->Watch(fd);
  host->m_write.reset();
}

int AsyncSocket::ReleaseHandleLocked() {
  Host* host = m_host.get();
  host->Watch(-1);
  if (host->m_write) {
    host->m_write->setEnabled(false);
    host->m_write.release()->deleteLater();
  }
  const int fd = m_fd;
  m_fd = -1;
  m_events = 0;
  ResetStateLocked();
  return fd;
}

void AsyncSocket::ResetStateLocked() {
  m_listening = false;
  m_connecting = false;
  m_readArmed = false;
  m_sendOwed = false;
  m_closeReported = false;
  m_endSeen = false;
  m_receivesShut = false;
  m_sendsShut = false;
  m_acceptPaused = false;
  m_pendingCloseError = 0;
  m_roomKnown = false;
  m_peerKnown = false;
}

void AsyncSocket::PauseAcceptingLocked() {
  m_readArmed = false;
  if (m_acceptPaused) return;  // a pause is already under way
  m_acceptPaused = true;
  Host* host = m_host.get();
  auto start = [](Host* owner) {
    QTimer::singleShot(kAcceptPauseMs, owner, [owner] {
      if (AsyncSocket* socket = owner->m_socket.load()) socket->ResumeAccepting();
    });
  };
  if (host->thread() == QThread::currentThread()) {
    start(host);
  } else {
    QMetaObject::invokeMethod(
        host, [host, start] { start(host); }, Qt::QueuedConnection);
  }
}

void AsyncSocket::ResumeAccepting() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_acceptPaused) return;
    m_acceptPaused = false;
    if (m_fd < 0 || !m_listening) return;
    m_readArmed = true;
  }
  UpdateNotifiers();
}

template <typename F>
void AsyncSocket::PostToOwnerLocked(F&& call) {
  Host* host = m_host.get();
  QMetaObject::invokeMethod(
      host,
      [host, call = std::forward<F>(call)]() mutable {
        if (AsyncSocket* socket = host->m_socket.load()) {
          ActiveEvent active(host->m_activeEvents);
          call(*socket);
        }
      },
      Qt::QueuedConnection);
}

void AsyncSocket::RequestUpdate() {
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_fd < 0) return;
  if (m_host->thread() == QThread::currentThread()) {
    lock.unlock();
    UpdateNotifiers();
  } else {
    PostToOwnerLocked([](AsyncSocket& socket) { socket.UpdateNotifiers(); });
  }
}

void AsyncSocket::UpdateNotifiers() {
  Host* host = nullptr;
  int fd = -1;
  bool wantRead = false;
  bool wantWrite = false;
  bool roomKnown = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd < 0 || m_host->thread() != QThread::currentThread() || !m_host->IsWatching()) return;
    host = m_host.get();
    fd = m_fd;
    roomKnown = m_roomKnown;
    const long readEvents = m_listening ? kFdAccept : (kFdRead | kFdClose);
    wantRead =
        (m_events & readEvents) != 0 && m_readArmed && !m_connecting && !m_closeReported && !m_receivesShut;
    wantWrite = WantsWriteNotice(m_events, m_listening, m_closeReported, m_connecting, m_sendOwed);
  }
  // Only this thread replaces the host, the handle and the notifiers, so they stay valid
  // outside the lock.
  if (wantWrite && !host->m_write) {
    wantWrite = false;
    // A probe on its way answers for the handle as it is when it runs.
    if (!host->m_writeProbePosted) {
      if (roomKnown || IsWritableNow(fd)) {
        host->m_writeProbePosted = true;
        auto probe = [host] {
          host->m_writeProbePosted = false;
          if (AsyncSocket* socket = host->m_socket.load()) {
            ActiveEvent active(host->m_activeEvents);
            RunGate::Scope running;
            socket->HandleWriteProbe();
          }
        };
        if (!LoopTail::Defer(host, probe)) QMetaObject::invokeMethod(host, probe, Qt::QueuedConnection);
      } else {
        host->m_write = std::make_unique<Notifier>(fd, host);
        wantWrite = true;
      }
    }
  }
  host->setEnabled(wantRead);
  if (host->m_write) host->m_write->setEnabled(wantWrite);
}

void AsyncSocket::HandleWriteProbe() {
  int fd = -1;
  bool wanted = false;
  bool roomKnown = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd < 0 || m_host->thread() != QThread::currentThread()) return;
    fd = m_fd;
    roomKnown = m_roomKnown;
    // The selection may have changed since the probe was posted: an OnSend owed then stays
    // owed until it is selected again.
    wanted = WantsWriteNotice(m_events, m_listening, m_closeReported, m_connecting, m_sendOwed);
  }
  // Without room by now the notifier is made and waits for it.
  if (wanted && (roomKnown || IsWritableNow(fd))) {
    HandleWritable();
  } else {
    UpdateNotifiers();
  }
}

void AsyncSocket::HandleReadable() {
  Report report = Report::kNone;
  int error = 0;
  {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_fd < 0) return;
    if (!m_readArmed) {
      // The handler of the last report left the data waiting: the notifier rests until it
      // reads.
      lock.unlock();
      UpdateNotifiers();
      return;
    }
    // Disarmed until the handler reads (or accepts): a level-triggered handle would
    // otherwise report again from every event pump that runs before it does.
    m_readArmed = false;
    if (m_listening) {
      if ((m_events & kFdAccept) != 0) report = Report::kAccept;
    } else if (m_probeFree && m_endSeen) {
      m_closeReported = true;
      error = m_pendingCloseError;
      if ((m_events & kFdClose) != 0) report = Report::kClose;
    } else if (m_probeFree && (m_events & kFdRead) != 0) {
      // The owner's reads tell what the probe would: its next Receive meets the end.
      report = Report::kReceive;
    } else {
      // One peek tells data from the end of the stream and from a reset.
      char probe = 0;
      const ssize_t got = ::recv(m_fd, &probe, 1, MSG_PEEK);
      const int probeErrno = errno;
      if (got > 0) {
        if ((m_events & kFdRead) != 0) report = Report::kReceive;
      } else if (got < 0 && (probeErrno == EAGAIN || probeErrno == EINTR)) {
        m_readArmed = true;
      } else {
        m_closeReported = true;
        error = got == 0 ? m_pendingCloseError : SocketErrorFromErrno(probeErrno);
        if ((m_events & kFdClose) != 0) report = Report::kClose;
      }
    }
  }
  // A receive handler most often reads at once, which arms the notice again: the notifier
  // stays on for it rather than going off and on, each a change of the thread's poll set.
  // One that does not read hears the next report as the cue to rest the notifier.
  if (report != Report::kReceive) UpdateNotifiers();
  Deliver(report, error);
}

void AsyncSocket::HandleWritable() {
  Report report = Report::kNone;
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd < 0) return;
    if (m_connecting) {
      m_connecting = false;
      int soError = 0;
      socklen_t length = sizeof(soError);
      if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
      if (soError == 0) {
        // The first OnSend follows from the next writable report, after OnConnect; nothing
        // has been sent yet, so that report needs no probe.
        m_readArmed = true;
        m_sendOwed = true;
        m_roomKnown = true;
      }
      error = SocketErrorFromErrno(soError);
      if ((m_events & kFdConnect) != 0) report = Report::kConnect;
    } else if (m_sendOwed) {
      m_sendOwed = false;
      if ((m_events & kFdWrite) != 0) report = Report::kSend;
    }
  }
  UpdateNotifiers();
  Deliver(report, error);
}

// The last thing a handler step does: the callee may close or delete this socket.
void AsyncSocket::Deliver(Report report, int error) {
  switch (report) {
    case Report::kNone:
      break;
    case Report::kAccept:
      OnAccept(error);
      break;
    case Report::kConnect:
      OnConnect(error);
      break;
    case Report::kReceive:
      OnReceive(error);
      break;
    case Report::kSend:
      OnSend(error);
      break;
    case Report::kClose:
      OnClose(error);
      break;
  }
}

bool AsyncSocket::Create(unsigned port, const std::string& address, long events) {
  in_addr bindAddress{};
  if (port > 65535 || !ParseAddress(address, bindAddress)) return Fail(kWsaeInval);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd >= 0) return Fail(kWsaeInval);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return FailErrno(errno);
    if (port != 0) {
      const int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    sockaddr_in name{};
    name.sin_family = AF_INET;
    name.sin_port = htons(static_cast<uint16_t>(port));
    name.sin_addr = bindAddress;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&name), sizeof(name)) != 0) {
      const int bindErrno = errno;
      ::close(fd);
      return FailErrno(bindErrno);
    }
    if (events == 0) SetNonBlocking(fd, false);
    TakeOwnershipLocked();
    // Made non-blocking already: the mode is not asked again.
    InstallLocked(fd, 0);
    m_events = events;
  }
  return true;
}

bool AsyncSocket::Listen(int backlog) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd < 0) return Fail(kWsaeNotSock);
    if (m_connecting) return Fail(kWsaeIsConn);
    if (::listen(m_fd, backlog) != 0) return FailErrno(errno);
    m_listening = true;
    m_readArmed = true;
  }
  RequestUpdate();
  return true;
}

int AsyncSocket::AcceptHandle(PeerName* peer) {
  int fd = -1;
  int acceptErrno = 0;
  bool rearm = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd < 0) {
      Fail(kWsaeNotSock);
      return -1;
    }
    if (!m_listening) {
      Fail(kWsaeInval);
      return -1;
    }
    sockaddr_in name{};
    socklen_t length = sizeof(name);
    fd = ::accept4(m_fd, peer != nullptr ? reinterpret_cast<sockaddr*>(&name) : nullptr,
                   peer != nullptr ? &length : nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    acceptErrno = errno;
    if (fd >= 0 && peer != nullptr) {
      peer->address = ntohl(name.sin_addr.s_addr);
      peer->port = ntohs(name.sin_port);
    }
    rearm = m_host->thread() == QThread::currentThread();
    if (rearm) {
      if (fd < 0 && IsShortageOfResources(acceptErrno)) {
        PauseAcceptingLocked();
      } else {
        m_readArmed = true;
      }
    }
  }
  if (rearm) UpdateNotifiers();
  // The owner reads the error right after its own attempt: another thread's would-block
  // must not hide a shortage of descriptors from it.
  if (fd < 0 && rearm) FailErrno(acceptErrno);
  return fd;
}

bool AsyncSocket::Accept(AsyncSocket& into) {
  if (&into == this || into.Handle() >= 0) return Fail(kWsaeInval);
  int fd = -1;
  int acceptErrno = 0;
  long events = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd < 0) return Fail(kWsaeNotSock);
    if (!m_listening) return Fail(kWsaeInval);
    fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    acceptErrno = errno;
    events = m_events;
    if (fd < 0 && IsShortageOfResources(acceptErrno)) {
      PauseAcceptingLocked();
    } else {
      m_readArmed = true;
    }
  }
  RequestUpdate();
  if (fd < 0) return FailErrno(acceptErrno);
  {
    std::lock_guard<std::mutex> lock(into.m_lock);
    if (into.m_fd >= 0) {
      ::close(fd);
      return Fail(kWsaeInval);
    }
    if (events == 0) SetNonBlocking(fd, false);
    into.TakeOwnershipLocked();
    into.InstallLocked(fd, events);
    into.m_readArmed = true;
    into.m_sendOwed = true;
  }
  into.UpdateNotifiers();
  return true;
}

bool AsyncSocket::Connect(const std::string& address, unsigned port) {
  in_addr peer{};
  if (!ParseAddress(address, peer)) return Fail(kWsaeInval);
  if (peer.s_addr == htonl(INADDR_ANY) || port == 0 || port > 65535) return Fail(kWsaeAddrNotAvail);
  int result = 0;
  int connectErrno = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd < 0) return Fail(kWsaeNotSock);
    if (m_listening) return Fail(kWsaeInval);
    if (m_connecting) return Fail(kWsaeAlready);
    sockaddr_in name{};
    name.sin_family = AF_INET;
    name.sin_port = htons(static_cast<uint16_t>(port));
    name.sin_addr = peer;
    result = ::connect(m_fd, reinterpret_cast<sockaddr*>(&name), sizeof(name));
    connectErrno = errno;
    // Even a connect that is done at once is reported through OnConnect.
    if (result == 0 || connectErrno == EINPROGRESS) m_connecting = true;
  }
  RequestUpdate();
  if (result == 0) return true;
  if (connectErrno == EINPROGRESS) return Fail(kWsaeWouldBlock);
  return FailErrno(connectErrno);
}

// Both sends, with the checks and the notice bookkeeping they share: `move` runs under the
// lock on the handle and returns what the system call returned, errno telling its error.
template <typename Move>
int AsyncSocket::SendWith(Move&& move) {
  ssize_t sent = 0;
  int error = 0;
  bool arm = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd < 0) {
      Fail(kWsaeNotSock);
      return -1;
    }
    if (m_connecting || m_listening) {
      Fail(kWsaeNotConn);
      return -1;
    }
    sent = move(m_fd);
    m_roomKnown = false;
    if (sent < 0) {
      const int sendErrno = errno;
      if (sendErrno == EAGAIN) {
        arm = !m_sendOwed;
        m_sendOwed = true;
      }
      error = (sendErrno == EPIPE && m_sendsShut) ? kWsaeShutdown : SocketErrorFromErrno(sendErrno);
    }
  }
  if (arm) RequestUpdate();
  if (sent < 0) {
    Fail(error);
    return -1;
  }
  return static_cast<int>(sent);
}

// Both receives, likewise; each re-arms the receive notice.
template <typename Move>
int AsyncSocket::ReceiveWith(int wanted, Move&& move) {
  ssize_t got = 0;
  int receiveErrno = 0;
  bool arm = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd < 0) {
      Fail(kWsaeNotSock);
      return -1;
    }
    if (m_listening || m_connecting) {
      Fail(kWsaeNotConn);
      return -1;
    }
    got = move(m_fd);
    receiveErrno = errno;
    // A receive that meets a reset takes the error off the handle: the close still to be
    // reported carries it, as it would had the notice found it first.
    if (got < 0 && m_pendingCloseError == 0 && IsConnectionError(receiveErrno))
      m_pendingCloseError = SocketErrorFromErrno(receiveErrno);
    if (m_probeFree && ((got == 0 && wanted > 0) || (got < 0 && IsConnectionError(receiveErrno))))
      m_endSeen = true;
    if (!m_readArmed && !m_closeReported) {
      m_readArmed = true;
      arm = true;
    }
  }
  if (arm) RequestUpdate();
  if (got < 0) {
    FailErrno(receiveErrno);
    return -1;
  }
  return static_cast<int>(got);
}

int AsyncSocket::Send(const void* data, int length, int flags) {
  if (length < 0 || (data == nullptr && length > 0)) {
    Fail(kWsaeInval);
    return -1;
  }
  return SendWith(
      [&](int fd) { return ::send(fd, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL); });
}

void AsyncSocket::ReceiveWithoutProbe() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_probeFree = true;
}

int AsyncSocket::Receive(void* buffer, int length, int flags) {
  if (length < 0 || (buffer == nullptr && length > 0)) {
    Fail(kWsaeInval);
    return -1;
  }
  return ReceiveWith(length, [&](int fd) { return ::recv(fd, buffer, static_cast<size_t>(length), flags); });
}

int AsyncSocket::ReceiveInto(KernelPipe& pipe, int length) {
  if (length < 0 || !pipe.IsOpen()) {
    Fail(kWsaeInval);
    return -1;
  }
  const int got = ReceiveWith(length, [&](int fd) {
    return ::splice(fd, nullptr, pipe.WriteEnd(), nullptr, static_cast<size_t>(length),
                    SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  });
  if (got > 0) pipe.Added(static_cast<size_t>(got));
  return got;
}

namespace {

// A splice into a socket whose peer is gone raises SIGPIPE at the calling thread (it has no
// MSG_NOSIGNAL). The thread keeps the signal blocked from its first splice on, and one that
// came is taken off it at once, so that nothing is left pending.
void BlockBrokenPipeSignal() {
  static thread_local bool blocked = false;
  if (blocked) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  blocked = true;
}

void TakeBrokenPipeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  const timespec now{0, 0};
  while (::sigtimedwait(&set, nullptr, &now) == SIGPIPE) {
  }
}

}  // namespace

int AsyncSocket::SendFrom(KernelPipe& pipe, int length) {
  if (length < 0 || !pipe.IsOpen()) {
    Fail(kWsaeInval);
    return -1;
  }
  BlockBrokenPipeSignal();
  // No SPLICE_F_MORE: it holds back a partial segment the way a cork does, and a relay
  // that does not know what comes next only delays the stream with it.
  const int sent = SendWith([&](int fd) {
    const ssize_t moved = ::splice(pipe.ReadEnd(), nullptr, fd, nullptr, static_cast<size_t>(length),
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (moved < 0 && errno == EPIPE) {
      const int saved = errno;
      TakeBrokenPipeSignal();
      errno = saved;
    }
    return moved;
  });
  if (sent > 0) pipe.Taken(static_cast<size_t>(sent));
  return sent;
}

int AsyncSocket::SendFile(int file, int64_t offset, int length) {
  if (length < 0 || file < 0 || offset < 0) {
    Fail(kWsaeInval);
    return -1;
  }
  // sendfile has no MSG_NOSIGNAL either.
  BlockBrokenPipeSignal();
  return SendWith([&](int fd) {
    off_t at = static_cast<off_t>(offset);
    const ssize_t moved = ::sendfile(fd, file, &at, static_cast<size_t>(length));
    if (moved < 0 && errno == EPIPE) {
      const int saved = errno;
      TakeBrokenPipeSignal();
      errno = saved;
    }
    return moved;
  });
}

bool AsyncSocket::IOCtl(long command, unsigned long* argument) {
  if (argument == nullptr) return Fail(kWsaeFault);
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_fd < 0) return Fail(kWsaeNotSock);
  if (command == static_cast<long>(FIONREAD)) {
    int waiting = 0;
    if (::ioctl(m_fd, FIONREAD, &waiting) != 0) return FailErrno(errno);
    *argument = static_cast<unsigned long>(waiting);
    return true;
  }
  if (command == static_cast<long>(FIONBIO)) {
    // Notifications need a non-blocking handle.
    if (*argument == 0 && m_events != 0) return Fail(kWsaeInval);
    if (!SetNonBlocking(m_fd, *argument != 0)) return FailErrno(errno);
    return true;
  }
  return Fail(kWsaeInval);
}

bool AsyncSocket::AsyncSelect(long events) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd < 0) return Fail(kWsaeNotSock);
    if (events != 0 && !SetNonBlocking(m_fd, true)) return FailErrno(errno);
    m_events = events;
    if (!m_closeReported) m_readArmed = true;
  }
  RequestUpdate();
  return true;
}

bool AsyncSocket::ShutDown(int how) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd < 0) return Fail(kWsaeNotSock);
    if (::shutdown(m_fd, how) != 0) return FailErrno(errno);
    if (how == kReceives || how == kBoth) m_receivesShut = true;
    if (how == kSends || how == kBoth) m_sendsShut = true;
  }
  RequestUpdate();
  return true;
}

bool AsyncSocket::SendsShut() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_sendsShut;
}

void AsyncSocket::Close() {
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_fd < 0) return;
  if (m_host->thread() != QThread::currentThread()) {
    PostToOwnerLocked([](AsyncSocket& socket) { socket.Close(); });
    return;
  }
  const int fd = ReleaseHandleLocked();
  lock.unlock();
  CloseWatched(fd);
}

void AsyncSocket::PostClose() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_fd >= 0) PostToOwnerLocked([](AsyncSocket& socket) { socket.Close(); });
}

void AsyncSocket::PostDelete() {
  std::lock_guard<std::mutex> lock(m_lock);
  PostToOwnerLocked([](AsyncSocket& socket) { delete &socket; });
}

bool AsyncSocket::Attach(int fd, long events) {
  int type = 0;
  socklen_t length = sizeof(type);
  if (fd < 0) return Fail(kWsaeNotSock);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return FailErrno(errno);
  if (type != SOCK_STREAM) return Fail(kWsaeSocktNoSupport);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd >= 0) return Fail(kWsaeInval);
    TakeOwnershipLocked();
    InstallLocked(fd, events);
    int listening = 0;
    length = sizeof(listening);
    sockaddr_in peer{};
    socklen_t peerLength = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0) {
      m_listening = true;
      m_readArmed = true;
    } else if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
      m_readArmed = true;
      m_sendOwed = true;
    } else {
      tcp_info info{};
      socklen_t infoLength = sizeof(info);
      if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) == 0 &&
          info.tcpi_state == TCP_SYN_SENT) {
        // Handed over while its connect was still pending: this thread hears how it ends.
        m_connecting = true;
      } else {
        // Never connected, or a connection that ended before the hand-over: the latter
        // still has its close to report, with the reset error that this probe takes.
        char probe = 0;
        const ssize_t got = ::recv(fd, &probe, 1, MSG_PEEK);
        const int probeErrno = errno;
        if (got == 0 || (got < 0 && probeErrno != ENOTCONN && probeErrno != EAGAIN)) {
          m_readArmed = true;
          m_pendingCloseError = got == 0 ? 0 : SocketErrorFromErrno(probeErrno);
        }
      }
    }
  }
  UpdateNotifiers();
  return true;
}

bool AsyncSocket::AttachAccepted(int fd, const PeerName& peer, long events) {
  if (fd < 0) return Fail(kWsaeNotSock);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd >= 0) return Fail(kWsaeInval);
    TakeOwnershipLocked();
    // accept4 made it non-blocking already: no mode change is asked for.
    InstallLocked(fd, 0);
    m_events = events;
    m_readArmed = true;
    m_sendOwed = true;
    m_roomKnown = true;
    m_peerKnown = true;
    m_peer = peer;
  }
  UpdateNotifiers();
  return true;
}

int AsyncSocket::Detach() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_fd < 0) {
    Fail(kWsaeNotSock);
    return -1;
  }
  if (m_host->thread() != QThread::currentThread()) {
    Fail(kWsaeInval);
    return -1;
  }
  return ReleaseHandleLocked();
}

bool AsyncSocket::GetPeerName(std::string& address, unsigned& port) const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_fd < 0) return Fail(kWsaeNotSock);
  if (m_peerKnown) {
    in_addr name{};
    name.s_addr = htonl(m_peer.address);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &name, text, sizeof(text)) == nullptr) return FailErrno(errno);
    address = text;
    port = m_peer.port;
    return true;
  }
  if (!NameOf(m_fd, true, address, port)) return FailErrno(errno);
  return true;
}

bool AsyncSocket::GetSockName(std::string& address, unsigned& port) const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_fd < 0) return Fail(kWsaeNotSock);
  if (!NameOf(m_fd, false, address, port)) return FailErrno(errno);
  return true;
}

int AsyncSocket::Handle() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_fd;
}

QThread* AsyncSocket::OwnerThread() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_host->thread();
}

bool AsyncSocket::IsOwnerThread() const {
  return OwnerThread() == QThread::currentThread();
}

void AsyncSocket::OnAccept(int) {}
void AsyncSocket::OnConnect(int) {}
void AsyncSocket::OnReceive(int) {}
void AsyncSocket::OnSend(int) {}
void AsyncSocket::OnClose(int) {}

}  // namespace tz
