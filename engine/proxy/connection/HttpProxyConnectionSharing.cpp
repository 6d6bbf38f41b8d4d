// The connection's part in shared fetches (CHttpRequestList): joining one, copying its
// chunks, taking it over, leaving it.
#include "engine/proxy/connection/HttpProxyConnection.h"

#include <string>

#include "engine/proxy/connection/HttpServerSocket.h"
#include "engine/proxy/connection/ProxyConnectionContext.h"
#include "engine/proxy/listeners/HttpClientSocket.h"
#include "engine/proxy/listeners/HttpProxyConnectionThread.h"
#include "engine/proxy/records/HttpHeaderText.h"
#include "engine/proxy/requests/HttpRequestList.h"

bool CHttpProxyConnection::JoinSharedFetch() {
  if (!IsShareable()) return false;
  CHttpRequestList* list = m_context.RequestList();
  if (list == nullptr || list->Join(*this, *m_request, m_current.bytes)) return false;
  // Another connection fetches it: this one copies what it passes on.
  Advance(PhaseEvent::kJoinedFetch);
  m_nextSharedChunk = 0;
  m_context.CountBytesSent(0, m_current.internal, false);
  return true;
}

bool CHttpProxyConnection::IsShareable() const {
  return !m_current.connect && m_phase != ConnectionPhase::kRelaying &&
         m_phase != ConnectionPhase::kRevalidating && m_request->m_hasPath &&
         ToLowerAscii(m_request->m_method) == "get" && !m_request->m_hasIfModifiedSince &&
         !m_request->m_hasIfNoneMatch && !m_request->m_hasCookie && !m_request->m_hasAuthorization &&
         !m_request->m_hasRange;
}

void CHttpProxyConnection::LeaveShared() {
  const bool joined = m_phase == ConnectionPhase::kJoined;
  Advance(PhaseEvent::kSharedLeft);
  if (SharedRole() == Role::kNone) return;
  CHttpRequestList* list = m_context.RequestList();
  if (list == nullptr) return;
  if (!joined && OwnsSharedEntry() && !m_fetchComplete) {
    list->HandOver(*this);
  } else {
    list->Leave(*this);
  }
  m_fetchComplete = false;
}

void CHttpProxyConnection::NotifyChunk(int32_t index) {
  if (Thread() != nullptr) Thread()->Post(WM_SHARED_CHUNK, ConnectionId(), index);
}

void CHttpProxyConnection::NotifySharedDone(bool /*failed*/) {
  if (Thread() != nullptr) Thread()->Post(WM_SHARED_DONE, ConnectionId(), 0);
}

bool CHttpProxyConnection::NotifyBecomeOwner() {
  return Thread() != nullptr && Thread()->Post(WM_BECOME_OWNER, ConnectionId(), 0);
}

void CHttpProxyConnection::NotifyOthersLeft() {
  if (Thread() != nullptr) Thread()->Post(WM_SHARED_DONE, ConnectionId(), 0);
}

void CHttpProxyConnection::StopFetchingIfAlone() {
  if (m_phase != ConnectionPhase::kFetchingForOthers) return;
  CHttpRequestList* list = m_context.RequestList();
  if (list != nullptr && list->HasOtherMembers(*this)) return;
  Advance(PhaseEvent::kOthersLeft);
  LeaveShared();
  ReleaseServer();
  RequestDelete();
}

void CHttpProxyConnection::OnSharedChunk(int32_t /*index*/) {
  if (m_phase != ConnectionPhase::kJoined) return;
  CHttpRequestList* list = m_context.RequestList();
  if (list == nullptr) return;
  std::string copied;
  const int32_t last = list->GetChunks(*this, m_nextSharedChunk, copied);
  if (last < m_nextSharedChunk) return;
  int64_t body = static_cast<int64_t>(copied.size());
  if (m_nextSharedChunk == 0) {
    const CHttpHeader parsed(copied);
    // An answer meant for one browser alone (it sets a cookie, varies, or says private or
    // no-store) is not handed to another: this one asks the server itself.
    if (CResponseIntake::IsForOneBrowser(parsed)) {
      LeaveShared();
      ResetResponse();
      if (ClientSocket() == nullptr) {
        RequestDelete();
        return;
      }
      m_current.retries = 0;
      Advance(PhaseEvent::kFetchAgain);
      ConnectToTarget();
      return;
    }
    m_intake->BeginCopy(parsed);
    body = CResponseIntake::BodyBytesIn(parsed, copied);
  }
  m_intake->PassCopy(m_nextSharedChunk, copied, body, *m_request);
  m_nextSharedChunk = last + 1;
  if (ClientSocket() == nullptr) {
    LeaveShared();
    RequestDelete();
    return;
  }
  SendResponseChunk();
  m_progress.Report(*m_request, ClientSocket());
}

void CHttpProxyConnection::OnSharedDone() {
  if (m_phase != ConnectionPhase::kJoined) {
    StopFetchingIfAlone();
    return;
  }
  if (SharedFetchFailed()) {
    // What this browser has is part of a fetch that will not complete: it must not look
    // like a whole reply.
    Advance(PhaseEvent::kSharedLeft);
    if (CHttpClientSocket* client = ClientSocket()) {
      client->Abort();
      DeleteClientSocket();
    }
    return;
  }
  OnSharedChunk(-1);
  LeaveShared();
  ResetResponse();
  if (ClientSocket() != nullptr) {
    RequestCloseClientIfGone();
  } else {
    RequestDelete();
  }
}

void CHttpProxyConnection::BecomeOwner() {
  if (m_phase != ConnectionPhase::kJoined) return;
  Advance(PhaseEvent::kSharedLeft);
  if (!OwnsSharedEntry()) return;
  if (ClientSocket() == nullptr) {
    LeaveShared();
    RequestDelete();
    return;
  }
  // Nothing of the first attempt reached this browser: the fetch starts again here.
  ResetResponse();
  m_current.retries = 0;
  Advance(PhaseEvent::kFetchAgain);
  ConnectToTarget();
}
