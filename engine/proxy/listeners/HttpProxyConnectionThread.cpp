#include "engine/proxy/listeners/HttpProxyConnectionThread.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "common/records/ErrorSink.h"
#include "engine/proxy/listeners/HttpClientSocket.h"
#include "engine/proxy/listeners/HttpListenSocket.h"
#include "engine/proxy/listeners/HttpProxyConnectionBase.h"
#include "engine/proxy/listeners/ProxyBounds.h"
#include "engine/proxy/listeners/ProxyHost.h"
#include "engine/seams/EngineStrings.h"
#include "platform/core/Clock.h"
#include "platform/core/StringTable.h"

namespace {

// A close that another thread waits for is given this long.
constexpr uint32_t kCloseWaitMs = 10000;

}  // namespace

CHttpProxyConnectionThread::CHttpProxyConnectionThread(CHttpListenSocket& owner, CProxyHost& host)
    : m_owner(owner), m_host(host) {}

CHttpProxyConnectionThread::~CHttpProxyConnectionThread() {
  Stop();
}

int CHttpProxyConnectionThread::Cores() {
  static const int cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }();
  return cores;
}

tz::RunGate& CHttpProxyConnectionThread::RunningGate() {
  static tz::RunGate gate(proxy_bounds::RunningHandlersFor(Cores()));
  return gate;
}

void CHttpProxyConnectionThread::OnStart() {
  tz::RunGate::BindCurrentThread(&RunningGate(), &m_activity);
  // The moment this thread has nothing left to run is when browsers that queued behind its
  // handlers are best taken in (a single core: see CHttpListenSocket::WaitForSlot).
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                     [this] { m_owner.NoteThreadIdle(); });
    // A handle of its own: the owner's may be closed and its number reused while this
    // thread still looks at it.
    const int listener = m_owner.IsListening() ? m_owner.Handle() : -1;
    m_listenHandle = listener >= 0 ? ::fcntl(listener, F_DUPFD_CLOEXEC, 0) : -1;
    if (m_listenHandle >= 0) {
      m_listenNotifier = std::make_unique<QSocketNotifier>(m_listenHandle, QSocketNotifier::Read);
      m_listenNotifier->setEnabled(false);
      m_listenRest = std::make_unique<QTimer>();
      m_listenRest->setSingleShot(true);
      m_listenRest->setTimerType(Qt::PreciseTimer);
      QObject::connect(m_listenRest.get(), &QTimer::timeout, [this] { SyncListenWatch(); });
      QObject::connect(m_listenNotifier.get(), &QSocketNotifier::activated, [this] {
        if (!m_owner.ThreadsAccept() || m_activity.IsRunning()) {
          m_listenNotifier->setEnabled(false);
          return;
        }
        switch (m_owner.AcceptOnThread(*this, m_listenHandle)) {
          case CHttpListenSocket::AcceptTurn::kTaken:
            break;
          case CHttpListenSocket::AcceptTurn::kNoSlot:
            // Every running slot is taken: the browsers stay queued for the threads that hold
            // them, and this one looks again only after other work of its own, instead of
            // passing its loop on a readiness it cannot act on.
            m_listenNotifier->setEnabled(false);
            m_listenBackoff = true;
            break;
          case CHttpListenSocket::AcceptTurn::kLeftToOthers:
            // Not at its next pass: while browsers keep coming, a thread looking at each pass
            // would spend more on the looks than the others on taking them.
            m_listenNotifier->setEnabled(false);
            m_listenRest->start(kListenRestMs);
            break;
        }
      });
      // As each pass begins: the owner may have let the threads accept since the last.
      QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] { SyncListenWatch(); });
      m_watchesListener.store(true, std::memory_order_relaxed);
    }
  }
}

void CHttpProxyConnectionThread::SyncListenWatch() {
  // The pass right after a refused slot is the loop coming round at once, not other work.
  if (std::exchange(m_listenBackoff, false) || m_listenRest->isActive()) return;
  m_listenNotifier->setEnabled(m_owner.ThreadsAccept() && !m_activity.IsRunning());
}

bool CHttpProxyConnectionThread::TakeServedIfServing() {
  size_t served = m_served.load(std::memory_order_acquire);
  while (served != 0) {
    if (m_served.compare_exchange_weak(served, served + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void CHttpProxyConnectionThread::AcceptHere(int fd, const tz::PeerName& peer) {
  tz::RunGate::Scope running(RunningGate(), tz::RunGate::Scope::AdoptHeld{});
  AcceptConnection(fd, peer);
}

bool CHttpProxyConnectionThread::PostAccept(int fd, const tz::PeerName& peer) {
  static_assert(sizeof(intptr_t) >= sizeof(uint64_t), "the peer's address and port share lParam");
  const uint64_t packed = (static_cast<uint64_t>(peer.address) << 16) | peer.port;
  return Post(WM_ACCEPT_CONNECTION, static_cast<uintptr_t>(fd), static_cast<intptr_t>(packed));
}

void CHttpProxyConnectionThread::CloseAndWait(uint32_t connectionId) {
  if (IsCurrent()) {
    CloseConnection(connectionId);
    return;
  }
  m_closed.Reset();
  if (!Post(WM_CLOSE_CONNECTION, connectionId)) {
    CloseConnection(connectionId);
    return;
  }
  // The other thread needs a running slot for the close: this one lets its own go meanwhile.
  tz::RunGate::Leave waiting;
  m_closed.Wait(kCloseWaitMs);
}

void CHttpProxyConnectionThread::RequestClose(uint32_t connectionId) {
  if (!Post(WM_CLOSE_CONNECTION, connectionId)) CloseConnection(connectionId);
}

void CHttpProxyConnectionThread::RequestDelete(uint32_t connectionId) {
  if (!Post(WM_DELETE_CONNECTION, connectionId)) DeleteConnection(connectionId);
}

void CHttpProxyConnectionThread::RequestCheckClient(uint32_t connectionId, uint32_t round) {
  Post(WM_CHECK_CLIENT, connectionId, static_cast<intptr_t>(round));
}

bool CHttpProxyConnectionThread::PostNameLookedUp(uint32_t connectionId, uint32_t round,
                                                  uint32_t networkOrder) {
  static_assert(sizeof(intptr_t) >= sizeof(uint64_t), "the answer and its round share lParam");
  const uint64_t packed = (static_cast<uint64_t>(round) << 32) | networkOrder;
  return Post(WM_NAME_LOOKED_UP, connectionId, static_cast<intptr_t>(packed));
}

void CHttpProxyConnectionThread::CollectConnections(uint32_t kind, uint32_t connectionId,
                                                    std::vector<uint32_t>& ids) const {
  tz::CriticalSection::Lock lock(m_recordsLock);
  if (kind == 0) {
    if (connectionId != 0 && m_connections.count(connectionId) != 0) ids.push_back(connectionId);
    return;
  }
  for (const auto& [id, served] : m_connections) {
    if ((served.kind & kind) != 0) ids.push_back(id);
  }
}

void CHttpProxyConnectionThread::NoteRequestKind(const CHttpProxyConnectionBase& connection, uint32_t kind) {
  tz::CriticalSection::Lock lock(m_recordsLock);
  const auto found = m_connections.find(connection.ConnectionId());
  if (found != m_connections.end() && found->second.connection.get() == &connection)
    found->second.kind = kind;
}

void CHttpProxyConnectionThread::ConnectionEnded(CHttpProxyConnectionBase* connection) {
  if (connection->IsKeptBrowser()) m_keptBrowsers.fetch_sub(1, std::memory_order_relaxed);
  {
    tz::CriticalSection::Lock lock(m_recordsLock);
    // A connection is deleted through this thread, which lets go of it first; should one go
    // by another way, it is not freed twice.
    const auto found = m_connections.find(connection->ConnectionId());
    if (found != m_connections.end() && found->second.connection.get() == connection) {
      static_cast<void>(found->second.connection.release());
      m_connections.erase(found);
    }
  }
  ServedEnded();
}

void CHttpProxyConnectionThread::ServedEnded() {
  if (m_served.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (!IsCurrent() || !Post(WM_CONNECTION_DONE)) ConnectionDone();
}

CHttpProxyConnectionBase* CHttpProxyConnectionThread::Find(uint32_t connectionId) const {
  if (connectionId == 0) return nullptr;
  const auto found = m_connections.find(connectionId);
  return found != m_connections.end() ? found->second.connection.get() : nullptr;
}

void CHttpProxyConnectionThread::OnThreadMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) {
  const auto connectionId = static_cast<uint32_t>(wParam);
  switch (id) {
    case WM_CONNECTION_DONE:
      ConnectionDone();
      break;
    case WM_WATCH_LISTENER:
      // Nothing more: the loop's wake-up for it has synced the watch (SyncListenWatch).
      break;
    case WM_ACCEPT_CONNECTION: {
      const auto packed = static_cast<uint64_t>(lParam);
      AcceptConnection(static_cast<int>(wParam),
                       tz::PeerName{static_cast<uint32_t>(packed >> 16), static_cast<uint16_t>(packed)});
      break;
    }
    case WM_CLOSE_CONNECTION:
      CloseConnection(connectionId);
      break;
    case WM_SHARED_CHUNK:
      // Not under the thread lock: copying chunks may wait on the in-flight list, whose
      // owner posts to this thread under its own lock.
      if (CHttpProxyConnectionBase* connection = Find(connectionId)) {
        connection->OnSharedChunk(static_cast<int32_t>(lParam));
      }
      break;
    case WM_SHARED_DONE: {
      tz::CriticalSection::Lock lock(m_threadLock);
      if (CHttpProxyConnectionBase* connection = Find(connectionId)) connection->OnSharedDone();
      break;
    }
    case WM_BECOME_OWNER: {
      tz::CriticalSection::Lock lock(m_threadLock);
      if (CHttpProxyConnectionBase* connection = Find(connectionId)) connection->BecomeOwner();
      break;
    }
    case WM_DELETE_CONNECTION:
      DeleteConnection(connectionId);
      break;
    case WM_CHECK_CLIENT: {
      tz::CriticalSection::Lock lock(m_threadLock);
      CHttpProxyConnectionBase* connection = Find(connectionId);
      if (connection != nullptr && connection->RequestRound() == static_cast<uint32_t>(lParam))
        connection->CloseClientIfGone();
      break;
    }
    case WM_NAME_LOOKED_UP:
      // The request goes on as it would have from the browser's receive notice, which runs
      // outside the thread lock too.
      if (CHttpProxyConnectionBase* connection = Find(connectionId)) {
        const auto packed = static_cast<uint64_t>(lParam);
        connection->OnNameLookedUp(static_cast<uint32_t>(packed >> 32), static_cast<uint32_t>(packed));
      }
      break;
    default:
      break;
  }
}

void CHttpProxyConnectionThread::AcceptConnection(int fd, const tz::PeerName& peer) {
  tz::CriticalSection::Lock lock(m_threadLock);
  std::unique_ptr<CHttpProxyConnectionBase> made = m_host.CreateConnection(*this);
  if (!made) {
    ::close(fd);
    lock.Unlock();
    ServedEnded();
    return;
  }
  CHttpProxyConnectionBase* connection = made.get();
  const uint32_t connectionId = connection->ConnectionId();
  {
    tz::CriticalSection::Lock records(m_recordsLock);
    Served& served = m_connections[connectionId];
    served.connection = std::move(made);
    served.kind = connection->RequestKind();
  }
  if (!m_ticking) {
    m_ticking = true;
    SetTimer(kTickTimer, kTickMs);
  }
  // As many server connections are worth keeping as browsers are served at once.
  m_keptServers.NoteBrowsers(ServedCount(), tz::Tick());
  CHttpClientSocket* socket = connection->ClientSocket();
  if (socket == nullptr || !socket->AttachAccepted(fd, peer, tz::AsyncSocket::kAllEvents)) {
    const int error = socket != nullptr ? socket->GetLastError() : 0;
    ::close(fd);
    m_host.ReportError(kErrorCannotAccept, error, tz::LoadString(engine_strings::kUnableToAccept));
    // The tick finds no usable browser socket and closes the connection.
    return;
  }
  // Admits the browser or closes it; may delete the socket.
  socket->OnConnect(0);
  // A browser sends its request as soon as it has connected, so by the time its handle gets
  // here the request is most often waiting: read in this same turn, browsers are served in
  // the order they connected, where a wait for the next readiness report would let the
  // sockets' order in the poll set decide.
  if (Find(connectionId) == connection && connection->ClientSocket() == socket && !socket->IsRefused())
    socket->OnReceive(0);
}

void CHttpProxyConnectionThread::CloseConnection(uint32_t connectionId) {
  {
    tz::CriticalSection::Lock lock(m_threadLock);
    if (CHttpProxyConnectionBase* connection = Find(connectionId)) {
      connection->DeleteSockets();
      // With neither side left nothing else would delete it.
      if (Find(connectionId) != nullptr && connection->ClientSocket() == nullptr &&
          !connection->IsServerSideBusy()) {
        RequestDelete(connectionId);
      }
    }
  }
  m_closed.Set();
}

void CHttpProxyConnectionThread::DeleteConnection(uint32_t connectionId) {
  tz::CriticalSection::Lock lock(m_threadLock);
  std::unique_ptr<CHttpProxyConnectionBase> doomed;
  {
    tz::CriticalSection::Lock records(m_recordsLock);
    const auto found = m_connections.find(connectionId);
    if (connectionId == 0 || found == m_connections.end()) return;
    doomed = std::move(found->second.connection);
    m_connections.erase(found);
  }
  // Its destructor tells this thread (ConnectionEnded), outside the records' lock.
  doomed.reset();
}

void CHttpProxyConnectionThread::ConnectionDone() {
  if (ServedCount() != 0) return;  // a newer connection came meanwhile
  if (IsCurrent() && m_ticking) {
    m_ticking = false;
    KillTimer(kTickTimer);
  }
  // The next browser comes through the hand-over, or from this thread's own accept while the
  // pool's threads take browsers themselves.
  m_owner.MoveToIdle(*this);
}

void CHttpProxyConnectionThread::OnTimer(uint32_t timerId) {
  if (timerId != kTickTimer) return;
  tz::CriticalSection::Lock lock(m_threadLock);
  if (m_connections.empty()) {
    m_ticking = false;
    KillTimer(kTickTimer);
    return;
  }
  // The checks may delete connections: the walk goes by id.
  std::vector<uint32_t> ids;
  ids.reserve(m_connections.size());
  for (const auto& entry : m_connections) ids.push_back(entry.first);
  const uint32_t now = tz::Tick();
  for (const uint32_t id : ids) CheckConnection(id, now);
}

void CHttpProxyConnectionThread::CheckConnection(uint32_t connectionId, uint32_t now) {
  const auto found = m_connections.find(connectionId);
  if (found == m_connections.end() || !found->second.connection) return;
  Served& served = found->second;
  CHttpProxyConnectionBase* connection = served.connection.get();
  CHttpClientSocket* socket = connection->ClientSocket();
  if (socket == nullptr) {
    // A connection whose browser left may still fetch for the browsers that share its
    // fetch; it ends itself when that is done, or when its server has fallen silent.
    if (!connection->IsServerSideBusy()) {
      CloseConnection(connectionId);
    } else {
      connection->CheckServerSilence(now);
    }
    return;
  }
  if ((connection->IsPrefetch() && !connection->IsServerSideBusy()) || socket->IsClosed()) {
    CloseConnection(connectionId);
    return;
  }
  if (!served.seenByTick) {
    served.seenByTick = true;
    served.firstTick = now;
  }
  // A browser that holds a connection without ever completing a request holds its share of
  // the thread and its descriptors.
  if (!socket->HasHandedOnRequest() &&
      tz::TickDiff(now, served.firstTick) >= proxy_bounds::kRequestHeaderMs) {
    CloseConnection(connectionId);
    return;
  }
  connection->CheckServerSilence(now);
  // That may have let the browser socket go, or the connection.
  if (Find(connectionId) != connection) return;
  socket = connection->ClientSocket();
  if (socket == nullptr) return;
  // Once the server side of a request is done, the browser side closes as soon as what it
  // is owed has gone out and the browser has sent nothing more.
  const bool serverDone =
      !connection->IsServerSideBusy() || connection->IsServerClosed() || socket->IsRefused();
  if (serverDone && !socket->HasQueuedData() && (socket->IsQuiet() || socket->CheckClosed())) {
    // A browser kept alive waits for its next request; the tick closes it once it has been
    // idle too long.
    if (connection->KeepsBrowserAlive(now)) return;
    CloseConnection(connectionId);
  }
}

void CHttpProxyConnectionThread::OnExit() {
  m_watchesListener.store(false, std::memory_order_relaxed);
  m_listenRest.reset();
  m_listenNotifier.reset();
  if (m_listenHandle >= 0) ::close(m_listenHandle);
  m_listenHandle = -1;
  KillTimer(kTickTimer);
  m_ticking = false;
  std::vector<std::unique_ptr<CHttpProxyConnectionBase>> doomed;
  {
    tz::CriticalSection::Lock lock(m_threadLock);
    tz::CriticalSection::Lock records(m_recordsLock);
    doomed.reserve(m_connections.size());
    for (auto& entry : m_connections) doomed.push_back(std::move(entry.second.connection));
    m_connections.clear();
  }
  doomed.clear();
  // On this thread, while its loop still holds their notifiers.
  m_keptServers.Clear();
}
