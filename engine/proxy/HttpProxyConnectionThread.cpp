#include "engine/proxy/HttpProxyConnectionThread.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "engine/control/EngineStrings.h"
#include "engine/control/shared/ErrorSink.h"
#include "engine/proxy/HttpClientSocket.h"
#include "engine/proxy/HttpListenSocket.h"
#include "engine/proxy/HttpProxyConnectionBase.h"
#include "engine/proxy/ProxyBounds.h"
#include "engine/proxy/ProxyHost.h"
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

tz::RunGate& CHttpProxyConnectionThread::RunningGate() {
  static tz::RunGate gate(proxy_bounds::kRunningThreadsPerCore *
                          static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  return gate;
}

void CHttpProxyConnectionThread::OnStart() {
  tz::RunGate::BindCurrentThread(&RunningGate());
}

bool CHttpProxyConnectionThread::PostAccept(int fd) {
  return PostWithSlot(RunningGate(), WM_ACCEPT_CONNECTION, static_cast<uintptr_t>(fd));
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

void CHttpProxyConnectionThread::RequestCheckClient(uint32_t connectionId) {
  Post(WM_CHECK_CLIENT, connectionId);
}

void CHttpProxyConnectionThread::NoteRequestKind(const CHttpProxyConnectionBase& connection, uint32_t kind) {
  tz::CriticalSection::Lock lock(m_threadLock);
  if (m_connection.get() == &connection) m_currentKind.store(kind, std::memory_order_release);
}

void CHttpProxyConnectionThread::ConnectionEnded(CHttpProxyConnectionBase* connection) {
  {
    tz::CriticalSection::Lock lock(m_threadLock);
    // A connection is deleted through this thread, which lets go of it first; should one go
    // by another way, it is not freed twice.
    if (m_connection.get() == connection) static_cast<void>(m_connection.release());
    m_currentId.store(0, std::memory_order_release);
    m_currentKind.store(0, std::memory_order_release);
  }
  if (!IsCurrent() || !Post(WM_CONNECTION_DONE)) ConnectionDone();
}

CHttpProxyConnectionBase* CHttpProxyConnectionThread::Find(uint32_t connectionId) const {
  if (!m_connection || connectionId == 0 || m_connection->ConnectionId() != connectionId) return nullptr;
  return m_connection.get();
}

void CHttpProxyConnectionThread::OnThreadMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) {
  const auto connectionId = static_cast<uint32_t>(wParam);
  switch (id) {
    case WM_CONNECTION_DONE:
      ConnectionDone();
      break;
    case WM_ACCEPT_CONNECTION:
      AcceptConnection(static_cast<int>(wParam));
      break;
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
      if (CHttpProxyConnectionBase* connection = Find(connectionId)) connection->CloseClientIfGone();
      break;
    }
    default:
      break;
  }
}

void CHttpProxyConnectionThread::AcceptConnection(int fd) {
  tz::CriticalSection::Lock lock(m_threadLock);
  if (m_connection) {
    // Only an idle thread is handed a connection; one that is not idle refuses it.
    ::close(fd);
    return;
  }
  m_idle.store(false, std::memory_order_release);
  std::unique_ptr<CHttpProxyConnectionBase> connection = m_host.CreateConnection(*this);
  if (!connection) {
    ::close(fd);
    lock.Unlock();
    ConnectionDone();
    return;
  }
  m_connection = std::move(connection);
  m_seenByTick = false;
  m_currentKind.store(m_connection->RequestKind(), std::memory_order_release);
  m_currentId.store(m_connection->ConnectionId(), std::memory_order_release);
  SetTimer(kTickTimer, kTickMs);
  CHttpClientSocket* socket = m_connection->ClientSocket();
  if (socket == nullptr || !socket->Attach(fd, tz::AsyncSocket::kAllEvents)) {
    const int error = socket != nullptr ? socket->GetLastError() : 0;
    ::close(fd);
    m_host.ReportError(kErrorCannotAccept, error, tz::LoadString(engine_strings::kUnableToAccept));
    // The timer finds no usable browser socket and closes the connection.
    return;
  }
  // Admits the browser or closes it; may delete the socket.
  socket->OnConnect(0);
}

void CHttpProxyConnectionThread::CloseConnection(uint32_t connectionId) {
  {
    tz::CriticalSection::Lock lock(m_threadLock);
    if (CHttpProxyConnectionBase* connection = Find(connectionId)) {
      connection->DeleteSockets();
      // With neither side left nothing else would delete it.
      if (Find(connectionId) != nullptr && connection->ClientSocket() == nullptr &&
          !connection->HasServerSocket()) {
        RequestDelete(connectionId);
      }
    }
  }
  m_closed.Set();
}

void CHttpProxyConnectionThread::DeleteConnection(uint32_t connectionId) {
  tz::CriticalSection::Lock lock(m_threadLock);
  if (Find(connectionId) == nullptr) return;
  std::unique_ptr<CHttpProxyConnectionBase> doomed = std::move(m_connection);
  doomed.reset();
}

void CHttpProxyConnectionThread::ConnectionDone() {
  {
    tz::CriticalSection::Lock lock(m_threadLock);
    if (m_connection) return;  // a newer connection runs already
    m_idle.store(true, std::memory_order_release);
  }
  if (IsCurrent()) KillTimer(kTickTimer);
  // The next browser comes from the engine thread, in the order browsers connected: a thread
  // that took waiting browsers itself would never sleep, and would be preempted mid-request.
  m_owner.MoveToIdle(*this);
}

void CHttpProxyConnectionThread::OnTimer(uint32_t timerId) {
  if (timerId != kTickTimer) return;
  tz::CriticalSection::Lock lock(m_threadLock);
  CHttpProxyConnectionBase* connection = m_connection.get();
  if (connection == nullptr) {
    KillTimer(kTickTimer);
    return;
  }
  const uint32_t connectionId = connection->ConnectionId();
  CHttpClientSocket* socket = connection->ClientSocket();
  if (socket == nullptr) {
    // A connection whose browser left may still fetch for the browsers that share its
    // fetch; it ends itself when that is done.
    if (!connection->HasServerSocket()) CloseConnection(connectionId);
    return;
  }
  if ((connection->IsPrefetch() && !connection->HasServerSocket()) || socket->IsClosed()) {
    CloseConnection(connectionId);
    return;
  }
  const uint32_t now = tz::Tick();
  if (!m_seenByTick) {
    m_seenByTick = true;
    m_firstTick = now;
  }
  // A browser that holds a connection without ever completing a request holds a thread.
  if (!socket->HasHandedOnRequest() && tz::TickDiff(now, m_firstTick) >= proxy_bounds::kRequestHeaderMs) {
    CloseConnection(connectionId);
    return;
  }
  connection->CheckServerSilence(now);
  // That may have let the browser socket go.
  socket = connection->ClientSocket();
  if (socket == nullptr) return;
  // Once the server side of a request is done, the browser side closes as soon as what it
  // is owed has gone out and the browser has sent nothing more.
  const bool serverDone =
      !connection->HasServerSocket() || connection->IsServerClosed() || socket->IsRefused();
  if (serverDone && !socket->HasQueuedData() && (socket->IsQuiet() || socket->CheckClosed())) {
    CloseConnection(connectionId);
  }
}

void CHttpProxyConnectionThread::OnExit() {
  KillTimer(kTickTimer);
  std::unique_ptr<CHttpProxyConnectionBase> doomed;
  {
    tz::CriticalSection::Lock lock(m_threadLock);
    doomed = std::move(m_connection);
  }
  doomed.reset();
}
