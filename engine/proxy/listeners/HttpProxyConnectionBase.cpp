/*
 * Ties the lifetime of one browser connection to its browser-side socket and its thread. Losing
 * the browser and finishing the server side can happen in either order, and whichever comes second
 * leads to RequestDelete. With a thread, deletion and close checks are passed to it by connection
 * id, while the destructor reports back with the object's pointer.
 */
#include "engine/proxy/listeners/HttpProxyConnectionBase.h"

#include <atomic>
#include <string_view>
#include <utility>

#include "engine/proxy/listeners/HttpClientSocket.h"
#include "engine/proxy/listeners/HttpProxyConnectionThread.h"
#include "engine/proxy/listeners/ProxyHost.h"
#include "platform/core/Clock.h"

namespace {

constexpr std::string_view kHeaderTooLargePage =
    "HTTP/1.0 400 Bad Request\r\n"
    "Content-Type: text/html\r\n"
    "Connection: close\r\n"
    "\r\n"
    "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD>"
    "<BODY><H1>Bad Request</H1>The request header is too long.</BODY></HTML>\r\n";

}  // namespace

uint32_t CHttpProxyConnectionBase::NextConnectionId() {
  static std::atomic<uint32_t> counter{0};
  // fetch_add returns the old value, so the first id is 1. When the counter holds 0xFFFFFFFF the
  // sum wraps to 0, and the loop draws again and gets 1. Relaxed order is enough, as only distinct
  // values matter.
  uint32_t id = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  while (id == 0) id = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  return id;
}

CHttpProxyConnectionBase::CHttpProxyConnectionBase(CProxyHost& host, CHttpProxyConnectionThread* thread)
    : m_host(host), m_thread(thread), m_connectionId(NextConnectionId()) {
  m_clientSocket =
      std::make_unique<CHttpClientSocket>(*this, m_host.BrowserSockets(), m_host.ManagedSockets());
}

CHttpProxyConnectionBase::~CHttpProxyConnectionBase() {
  m_ending = true;
  if (m_clientSocket) {
    // The member is emptied before the close, so ClientSocket() already returns null to whatever
    // the close calls back.
    std::unique_ptr<CHttpClientSocket> socket = std::move(m_clientSocket);
    socket->ShutdownAndClose();
  }
  // The derived part is already destroyed here, so the thread can use this pointer only as a base
  // object.
  if (m_thread != nullptr) m_thread->ConnectionEnded(this);
}

void CHttpProxyConnectionBase::NoteBrowserKept() {
  if (std::exchange(m_keptBrowser, true)) return;
  if (m_thread != nullptr) m_thread->BrowserKept();
}

void CHttpProxyConnectionBase::SetRequestKind(uint32_t kind) {
  m_requestKind = kind;
  if (m_thread != nullptr) m_thread->NoteRequestKind(*this, kind);
}

void CHttpProxyConnectionBase::OnHeaderTooLarge() {
  if (m_clientSocket) m_clientSocket->Send(kHeaderTooLargePage);
}

void CHttpProxyConnectionBase::DeleteSockets() {
  DeleteClientSocket();
}

void CHttpProxyConnectionBase::CloseClientIfGone() {
  if (!m_clientSocket) {
    // The browser left earlier while the server side went on (for other browsers); once
    // that is done too, nothing is left of the connection.
    if (!IsServerSideBusy()) RequestDelete();
    return;
  }
  // A running receive handler or unsent bytes keep the socket, even if the browser has closed its
  // side.
  if (m_clientSocket->IsInReceive() || m_clientSocket->HasQueuedData()) return;
  if (!m_clientSocket->CheckClosed()) return;
  // A browser kept alive waits for its next request; its thread's tick ends the wait.
  if (KeepsBrowserAlive(tz::Tick())) return;
  DeleteClientSocket();
}

void CHttpProxyConnectionBase::RequestCloseClientIfGone() {
  if (m_thread != nullptr) m_thread->RequestCheckClient(m_connectionId, m_requestRound);
}

void CHttpProxyConnectionBase::OnClientSocketGone() {
  if (!IsServerSideBusy()) RequestDelete();
}

void CHttpProxyConnectionBase::RequestDelete() {
  if (m_thread != nullptr) {
    m_thread->RequestDelete(m_connectionId);
  } else {
    OnDeleteRequested();
  }
}

void CHttpProxyConnectionBase::DeleteClientSocket() {
  if (!m_clientSocket) return;
  if (m_clientSocket->IsInReceive()) {
    // The receive handler is on the stack: it finishes first and deletes afterwards.
    m_clientSocket->m_deletePending = true;
    return;
  }
  // As the local owns the socket, a nested call during the close finds the member null and returns
  // at the first check.
  std::unique_ptr<CHttpClientSocket> socket = std::move(m_clientSocket);
  socket->ShutdownAndClose();
  socket.reset();
}
