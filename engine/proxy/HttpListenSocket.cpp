/*
 * Listens for browser connections and hands each accepted descriptor to a pooled thread, reusing
 * an idle one before starting another. The lists m_idle and m_busy own the threads, and m_poolLock
 * guards both lists and the m_closing flag. A thread changes lists by splicing its node, so its
 * stored position stays valid. Requests to close connections are matched against the busy threads
 * under the lock and sent after it is released. The destructor first shuts off new work, then
 * stops the threads one at a time.
 */
#include "engine/proxy/HttpListenSocket.h"

#include <sys/socket.h>

#include <QObject>
#include <QTimer>

#include <unistd.h>

#include <mutex>
#include <utility>

#include "engine/control/EngineStrings.h"
#include "engine/control/shared/ErrorSink.h"
#include "engine/control/shared/TextFormat.h"
#include "engine/proxy/HttpHeader.h"
#include "engine/proxy/HttpProxyConnectionBase.h"
#include "engine/proxy/HttpProxyConnectionThread.h"
#include "engine/proxy/ProxyHost.h"
#include "platform/core/StringTable.h"
#include "platform/thread/MessageThread.h"

namespace es = engine_strings;

namespace {

constexpr uint32_t kListenFailureId = 146;
constexpr char kListenFailureText[] =
    "Unable to open listen socket on %s port %d.\n\nAnother copy of Corvantile may be running\nor the port "
    "number may already be in use.\n\nPlease close any running copy of Corvantile\nor try a different port "
    "number.";

// Connections taken from the queue per accept notice; the notice comes again while more wait.
constexpr int kMaxAcceptsPerNotice = 64;
// Pause after an accept failed for want of descriptors or memory.
constexpr int kAcceptPauseMs = 100;

std::string FormatId(uint32_t id, std::initializer_list<std::string_view> args) {
  return FormatText(tz::LoadString(id), args);
}

// Runs its body once per process, and a text already registered under the id is kept. The
// constructor calls it first, since its failure path loads that id.
void RegisterListenStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!tz::HasString(kListenFailureId)) {
      static const tz::StringEntry kEntries[] = {{kListenFailureId, kListenFailureText}};
      tz::RegisterStrings(kEntries);
    }
  });
}

// Stops a thread; one that does not end within the bound is kept alive for good.
void StopThread(std::unique_ptr<CHttpProxyConnectionThread> thread) {
  if (thread->Stop(tz::MessageThread::kStopTimeoutMs)) {
    thread.reset();
  } else {
    tz::MessageThread::Abandon(std::move(thread));
  }
}

}  // namespace

CHttpListenSocket::CHttpListenSocket(CProxyHost& host, const std::string& bindAddress, int32_t port,
                                     bool showError, CLiveSocketList& managedList)
    : CManagedSocket(managedList),
      m_host(host),
      m_bindAddress(bindAddress),
      m_port(port),
      m_timerContext(std::make_unique<QObject>()) {
  RegisterListenStrings();
  const std::string portText = std::to_string(port);
  // Port 0 passes the test: the system then picks a free port, which BoundPort can tell. A port
  // such as 70000 never reaches Create, so the socket has no error of its own and kWsaeInval is
  // reported instead.
  const bool portValid = port >= 0 && port <= 65535;
  if (portValid && Create(static_cast<unsigned>(port), bindAddress, kAllEvents)) {
    // ReportError carries the success notices too, not just failures.
    m_host.ReportError(kErrorListenSocket, GetLastError(), FormatId(es::kListenSocketCreated, {portText}));
    // Browsers open connections in bursts: a short queue drops them, and each dropped one
    // waits a second or more for its retry.
    if (Listen(SOMAXCONN)) {
      m_host.ReportError(kErrorListenSocket, GetLastError(), FormatId(es::kListeningOnPort, {portText}));
      m_listening.store(true, std::memory_order_release);
    } else {
      m_host.ReportError(kErrorCannotListen, GetLastError(), FormatId(es::kUnableToListen, {portText}));
    }
  } else {
    const int error = portValid ? GetLastError() : tz::kWsaeInval;
    m_host.ReportError(kErrorCannotCreateListen, error,
                       FormatId(es::kUnableToCreateListenSocket, {portText}));
  }
  if (!IsListening()) {
    m_host.OnListenFailure(FormatId(kListenFailureId, {bindAddress, portText}), showError);
  }
}

// The order matters. Dropping m_timerContext cancels a pending end of the accept pause, which
// would otherwise call into a destroyed object. Setting m_closing under the lock makes HandOver
// refuse connections and stops threads from changing lists, so emptying m_idle and then m_busy
// misses no thread that slipped across.
CHttpListenSocket::~CHttpListenSocket() {
  Unlist();
  m_timerContext.reset();
  tz::AsyncSocket::Close();
  {
    tz::CriticalSection::Lock lock(m_poolLock);
    m_closing = true;
  }
  // The pool lock is not held while a thread stops: its last steps take it.
  for (Pool* pool : {&m_idle, &m_busy}) {
    for (;;) {
      std::unique_ptr<CHttpProxyConnectionThread> thread;
      {
        tz::CriticalSection::Lock lock(m_poolLock);
        if (pool->empty()) break;
        thread = std::move(pool->front());
        pool->pop_front();
      }
      StopThread(std::move(thread));
    }
  }
}

unsigned CHttpListenSocket::BoundPort() const {
  std::string address;
  unsigned port = 0;
  return GetSockName(address, port) ? port : 0;
}

void CHttpListenSocket::OnAccept(int /*error*/) {
  for (int i = 0; i < kMaxAcceptsPerNotice; ++i) {
    if (m_host.IsShuttingDown()) return;
    // Only the handle is taken here: the thread that serves the browser makes its socket.
    const int fd = AcceptHandle();
    if (fd < 0) {
      const int error = GetLastError();
      // These mean that the queue is empty, the browser gave up, or a signal cut in. None needs a
      // report; a connection still waiting brings another notice.
      if (error == tz::kWsaeWouldBlock || error == tz::kWsaeConnAborted || error == tz::kWsaeIntr) return;
      m_host.ReportError(kErrorCannotAccept, error, tz::LoadString(es::kUnableToAccept));
      // The connection that could not be accepted is still in the queue and would bring the notice
      // back at once, so accepting rests for a while instead of spinning.
      if (error == tz::kWsaeMFile || error == tz::kWsaeNoBufs || error == tz::kWsaSysCallFailure) {
        PauseAccepting();
      }
      return;
    }
    HandOver(fd);
  }
}

void CHttpListenSocket::PauseAccepting() {
  if (!m_timerContext) return;
  // An event mask of 0 turns all notices off; the timer turns them on again after kAcceptPauseMs.
  AsyncSelect(0);
  QTimer::singleShot(kAcceptPauseMs, m_timerContext.get(), [this] { AsyncSelect(kAllEvents); });
}

// Takes charge of fd: it ends up with a thread or is closed here, on each path.
void CHttpListenSocket::HandOver(int fd) {
  CHttpProxyConnectionThread* thread = nullptr;
  {
    tz::CriticalSection::Lock lock(m_poolLock);
    if (m_closing) {
      ::close(fd);
      return;
    }
    if (!m_idle.empty()) {
      thread = m_idle.front().get();
      // MoveToBusy takes m_poolLock again, so the lock must allow its holder to re-enter. Choosing
      // and moving under one hold keeps the thread from changing lists in between.
      MoveToBusy(*thread);
    }
  }
  if (thread == nullptr) {
    // A new thread is started outside the pool lock, so that the threads that are running
    // can go on moving between the pools meanwhile.
    auto created = std::make_unique<CHttpProxyConnectionThread>(*this, m_host);
    thread = created.get();
    if (!created->Start()) {
      ::close(fd);
      m_host.ReportError(kErrorCannotAccept, 0, tz::LoadString(es::kUnableToAccept));
      return;
    }
    tz::CriticalSection::Lock lock(m_poolLock);
    m_busy.push_back(std::move(created));
    // The position is set once. std::list iterators survive a splice, so both moves can go on
    // using it. A new thread counts as busy, as a connection is about to be posted to it.
    thread->m_poolPosition = std::prev(m_busy.end());
    thread->m_inIdlePool = false;
  }
  if (!thread->PostAccept(fd)) {
    ::close(fd);
    m_host.ReportError(kErrorCannotAccept, 0, tz::LoadString(es::kUnableToAccept));
  }
}

// Gives the next waiting descriptor, or -1 when there is none or the socket is closing. The lock
// covers only the check, not the accept.
int CHttpListenSocket::TakeWaitingConnection() {
  {
    tz::CriticalSection::Lock lock(m_poolLock);
    if (m_closing || m_host.IsShuttingDown()) return -1;
  }
  // A failure is left to the engine thread's accept notice, which reports it.
  return AcceptHandle();
}

// A thread that is already idle is left where it is, so a repeated call does no harm. Threads join
// at the back and HandOver takes from the front, so the one idle longest works next.
void CHttpListenSocket::MoveToIdle(CHttpProxyConnectionThread& thread) {
  tz::CriticalSection::Lock lock(m_poolLock);
  if (m_closing || m_host.IsShuttingDown() || thread.m_inIdlePool) return;
  m_idle.splice(m_idle.end(), m_busy, thread.m_poolPosition);
  thread.m_inIdlePool = true;
}

void CHttpListenSocket::MoveToBusy(CHttpProxyConnectionThread& thread) {
  tz::CriticalSection::Lock lock(m_poolLock);
  if (m_closing || m_host.IsShuttingDown() || !thread.m_inIdlePool) return;
  m_busy.splice(m_busy.end(), m_idle, thread.m_poolPosition);
  thread.m_inIdlePool = false;
}

// A nonzero kind is a bit mask and can match many threads; kind 0 looks for one connectionId and
// stops at the first match. The result counts the close requests sent. Each carries the id seen
// under the lock, because the thread may be serving another connection by the time the request
// arrives.
int CHttpListenSocket::CloseMatching(uint32_t kind, uint32_t connectionId) {
  std::vector<Target> targets;
  {
    tz::CriticalSection::Lock lock(m_poolLock);
    for (const auto& thread : m_busy) {
      const uint32_t id = thread->CurrentConnectionId();
      if (id == 0) continue;
      if (kind != 0 ? (thread->CurrentRequestKind() & kind) != 0 : id == connectionId) {
        targets.push_back({thread.get(), id});
        if (kind == 0) break;
      }
    }
  }
  // Threads leave the pools only in the destructor, on the engine thread, under the
  // engine's listening-socket lock that the callers hold: these stay valid.
  for (const Target& target : targets) target.thread->RequestClose(target.connectionId);
  return static_cast<int>(targets.size());
}

int CHttpListenSocket::CloseScheduledConnections() {
  return CloseMatching(CHttpProxyConnectionBase::kKindScheduled, 0);
}

int CHttpListenSocket::ClosePrefetchConnections() {
  return CloseMatching(CHttpProxyConnectionBase::kKindPrefetch, 0);
}

int CHttpListenSocket::CloseRequestConnection(const CHttpHeader& request) {
  return CloseRequestConnection(request.m_connectionId);
}

int CHttpListenSocket::CloseRequestConnection(uint32_t connectionId) {
  // Id 0 marks a thread without a connection, so it can never name one to close.
  if (connectionId == 0) return 0;
  return CloseMatching(0, connectionId);
}

size_t CHttpListenSocket::IdleCount() const {
  tz::CriticalSection::Lock lock(m_poolLock);
  return m_idle.size();
}

size_t CHttpListenSocket::BusyCount() const {
  tz::CriticalSection::Lock lock(m_poolLock);
  return m_busy.size();
}

// The pointers are borrowed from the pool, and the list is a snapshot: a thread may change pools
// as soon as the lock is released.
std::vector<const CHttpProxyConnectionThread*> CHttpListenSocket::IdleThreads() const {
  tz::CriticalSection::Lock lock(m_poolLock);
  std::vector<const CHttpProxyConnectionThread*> threads;
  for (const auto& thread : m_idle) threads.push_back(thread.get());
  return threads;
}

std::vector<const CHttpProxyConnectionThread*> CHttpListenSocket::BusyThreads() const {
  tz::CriticalSection::Lock lock(m_poolLock);
  std::vector<const CHttpProxyConnectionThread*> threads;
  for (const auto& thread : m_busy) threads.push_back(thread.get());
  return threads;
}
