// The connection's answers from the cache: a stored copy sent chunk by chunk from its open
// file, a 304 for a browser whose copy is current, a revalidation with the server.
#include "engine/proxy/connection/HttpProxyConnection.h"

#include <QObject>
#include <QTimer>

#include <string>
#include <utility>

#include "engine/proxy/cache/HttpCache.h"
#include "engine/proxy/connection/CacheAnswer.h"
#include "engine/proxy/connection/ProxyConnectionContext.h"
#include "engine/proxy/connection/ProxyErrorPages.h"
#include "engine/proxy/listeners/HttpClientSocket.h"

bool CHttpProxyConnection::ServeFromCache(bool revalidationAllowed) {
  if (ClientSocket() == nullptr) {
    ReleaseServer();
    return true;
  }
  const std::shared_ptr<CHttpCache> cache = m_context.Cache();
  if (!cache) return false;
  cache_answer::Answer answer =
      cache_answer::Look(*cache, m_context, *m_request, m_current.internal, revalidationAllowed);
  switch (answer.action) {
    case cache_answer::Action::kMiss:
      return false;
    case cache_answer::Action::kRevalidate:
      m_current.unconditionalBytes = m_current.bytes;
      m_current.bytes = cache_answer::ConditionalRequest(m_current.bytes, m_request->m_cachedStoredTime);
      Advance(PhaseEvent::kRevalidationSent);
      return false;
    case cache_answer::Action::kNotModified:
      SendNotModified();
      return true;
    case cache_answer::Action::kServe:
      break;
  }

  const std::string& chunk = answer.firstChunk;
  const CHttpHeader cached(chunk);
  if (m_request->m_serverAddress.empty()) m_request->m_serverAddress = cached.m_serverAddress;
  if (!m_current.internal) m_context.CountCacheBytesRead(m_current.bytes.size());
  m_intake->BeginCopy(cached);
  m_intake->PassCopy(0, chunk, CResponseIntake::BodyBytesIn(cached, chunk), *m_request);
  // The answer counts as this request's server side from its first byte on, so the browser
  // side is not taken for finished whenever its queue runs dry between two turns.
  m_cachedAnswer = std::move(answer.copy);
  Advance(PhaseEvent::kCacheServing);
  SendResponseChunk();
  m_context.CountCacheBytesSent(chunk.size(), m_current.internal);
  m_progress.Report(*m_request, ClientSocket());
  if (cached.IsHtmlOrText()) m_context.PrefetchCachedPage(*m_request, cached, chunk);
  // A prefetch or scheduled fetch only needs the start of the page.
  if (m_current.internal || ClientSocket() == nullptr || !m_cachedAnswer->HasFile()) {
    EndCachedAnswer();
    return true;
  }
  PumpCachedAnswer();
  return true;
}

void CHttpProxyConnection::PumpCachedAnswer() {
  if (!m_cachedAnswer) return;
  std::string chunk;
  // Bounded per turn, so that this thread's other notices are not kept waiting by one
  // large copy; the next turn is queued behind them.
  for (int round = 0; round < kCachedChunksPerTurn; ++round) {
    CHttpClientSocket* client = ClientSocket();
    if (client == nullptr) {
      EndCachedAnswer();
      return;
    }
    // The browser's writable notice brings the pump back once its queue has gone out.
    if (client->QueuedBytes() > kCacheServeQueueBytes) return;
    int32_t index = 0;
    if (!m_cachedAnswer->ReadNext(&chunk, &index)) {
      if (m_intake->Transferred() < m_intake->Expected()) {
        // The file ended before the length the answer announced: the browser must not take
        // what it has for the whole document. The socket goes from the thread's queue, since
        // its own send notice may be on the stack.
        m_cachedAnswer.reset();
        Advance(PhaseEvent::kCacheAnswerEnded);
        ResetResponse();
        client->Abort();
        RequestCloseClientIfGone();
        return;
      }
      EndCachedAnswer();
      return;
    }
    m_intake->PassCopy(index, chunk, static_cast<int64_t>(chunk.size()), *m_request);
    SendResponseChunk();
    m_context.CountCacheBytesSent(chunk.size(), m_current.internal);
    m_progress.Report(*m_request, ClientSocket());
  }
  if (!m_timerContext) m_timerContext = std::make_unique<QObject>();
  QTimer::singleShot(0, m_timerContext.get(), [this] { PumpCachedAnswer(); });
}

void CHttpProxyConnection::EndCachedAnswer() {
  m_cachedAnswer.reset();
  Advance(PhaseEvent::kCacheAnswerEnded);
  ResetResponse();
  RequestCloseClientIfGone();
}

void CHttpProxyConnection::SendNotModified() {
  const std::string page = proxy_pages::BuildErrorResponse(304, std::string(), std::string(), std::string(),
                                                           m_context.GetVersionText(), m_context.Now());
  CHttpClientSocket* client = ClientSocket();
  if (client != nullptr && client->Send(page) >= 0)
    m_context.CountCacheBytesSent(page.size(), m_current.internal);
  Advance(PhaseEvent::kPageAnswered);
  RequestCloseClientIfGone();
}
