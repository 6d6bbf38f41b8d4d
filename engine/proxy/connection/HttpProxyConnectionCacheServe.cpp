// The connection's answers from the cache: a stored copy sent chunk by chunk from its open
// file, a 304 for a browser whose copy is current, a revalidation with the server.
#include "engine/proxy/connection/HttpProxyConnection.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/proxy/cache/CachedResponseHeader.h"
#include "engine/proxy/cache/HttpCache.h"
#include "engine/proxy/cache/HttpCacheEntry.h"
#include "engine/proxy/connection/CacheAnswer.h"
#include "engine/proxy/connection/ProxyConnectionContext.h"
#include "engine/proxy/connection/ProxyErrorPages.h"
#include "engine/proxy/listeners/HttpClientSocket.h"
#include "engine/proxy/listeners/ProxyBounds.h"
#include "engine/proxy/records/HttpHeaderText.h"
#include "platform/core/Clock.h"

namespace {

void NoteHeaderEnd(CHttpHeader& parsed, std::ptrdiff_t end) {
  parsed.m_headerLength = static_cast<int32_t>(std::min<std::ptrdiff_t>(end, INT32_MAX));
}

// What the parse of a block would say once "Connection: keep-alive" was added to it, its
// header now ending at `end`: a stored header holds no Connection field, so the added one is
// the only one.
void NoteKeepAliveAdded(CHttpHeader& parsed, std::ptrdiff_t end) {
  NoteHeaderEnd(parsed, end);
  parsed.m_hasConnection = true;
  parsed.m_connection = "keep-alive";
  parsed.m_keepAlive = true;
}

// The parse of the header block a stored copy's hits begin with, as this thread's last hits
// made it: a hot document's hits need not parse the same block again. The block is made of
// the stored header and the body's length, and of what each hit adds (its Age, a Warning, a
// Connection field): the parse reads nothing of those but where the block ends and the
// Connection field. Keyed by the stored header itself, which never changes (a new response
// or a 304 makes a new one), and held with it, so that a key cannot be reused for another.
class ServedHeaderParses {
 public:
  // Fills `parsed` (a record's copy would take only its recorded fields, not every one).
  void For(const std::shared_ptr<const CCachedResponseHeader>& stored, int64_t length, std::string_view block,
           CHttpHeader* parsed) {
    Entry* entry = nullptr;
    for (Entry& candidate : m_entries) {
      if (candidate.stored == stored && candidate.length == length) {
        entry = &candidate;
        break;
      }
    }
    if (entry == nullptr) {
      entry = &m_entries[m_next];
      m_next = (m_next + 1) % m_entries.size();
      entry->stored = stored;
      entry->length = length;
      entry->parsed.Parse(stored->Block(length, 0));
    }
    static_cast<HttpHeaderFields&>(*parsed) = entry->parsed;
    parsed->m_scheduleTime = tz::WallTime();
    parsed->m_cachedUsedTime = parsed->m_scheduleTime;
    NoteHeaderEnd(*parsed, FindHeaderEnd(block));
  }

 private:
  struct Entry {
    std::shared_ptr<const CCachedResponseHeader> stored;
    int64_t length = -1;
    CHttpHeader parsed;
  };
  std::array<Entry, 8> m_entries;
  size_t m_next = 0;
};

// Made on a thread's first hit; the static TLS block has room for a pointer, not for the
// parses themselves.
thread_local std::unique_ptr<ServedHeaderParses> t_servedHeaderParses;

ServedHeaderParses& ThreadHeaderParses() {
  if (!t_servedHeaderParses) t_servedHeaderParses = std::make_unique<ServedHeaderParses>();
  return *t_servedHeaderParses;
}

}  // namespace

bool CHttpProxyConnection::ServeFromCache(bool revalidationAllowed, bool disconnected) {
  if (ClientSocket() == nullptr) {
    ReleaseServer();
    return true;
  }
  const std::shared_ptr<CHttpCache> cache = m_context.Cache();
  if (!cache) return false;
  // The browser's request as it goes on, before the engine adds validators of its own: the
  // fields a stored copy varies on are read from it.
  const std::string& requestBytes =
      m_current.unconditionalBytes.empty() ? m_current.bytes : m_current.unconditionalBytes;
  cache_answer::Answer answer = cache_answer::Look(*cache, m_context, *m_request, m_current.internal,
                                                   revalidationAllowed, requestBytes, disconnected);
  switch (answer.action) {
    case cache_answer::Action::kMiss:
      return false;
    case cache_answer::Action::kRevalidate:
      m_current.unconditionalBytes = m_current.bytes;
      m_current.bytes =
          cache_answer::ConditionalRequest(m_current.bytes, m_request->m_cachedStoredTime,
                                           answer.header ? answer.header->ETag() : std::string(),
                                           answer.header ? answer.header->LastModifiedText() : std::string());
      Advance(PhaseEvent::kRevalidationSent);
      return false;
    case cache_answer::Action::kNotModified:
      SendNotModified(answer.header.get());
      return true;
    case cache_answer::Action::kServe:
    case cache_answer::Action::kServeStale:
      break;
  }

  std::string& chunk = answer.firstChunk;
  // A browser that asked keeps its connection when the answer's length is known; one that
  // sends its next request before this answer has gone out makes it the last.
  m_current.keepingAlive = m_current.browserAsksKeepAlive && !m_current.pipelined &&
                           m_keptAnswers < proxy_bounds::kMaxKeptAnswers && answer.copy &&
                           (answer.copy->Memory() != nullptr || answer.copy->FileSize() >= 0);
  // A moved page's block is its own, not the stored header's.
  const bool storedBlock =
      answer.header && answer.copy && answer.copy->HasFile() && answer.copy->FileSize() >= 0;
  CHttpHeader cached;
  if (storedBlock) {
    ThreadHeaderParses().For(answer.header, answer.copy->FileSize(), chunk, &cached);
  } else {
    cached.Parse(chunk);
  }
  // A text's first chunk carries the start of its body too, for the filter and the prefetch
  // to read; any other body goes from its file whole, never read here. A file that cannot give
  // that start is no hit, as when the lookup read it.
  if (answer.copy && answer.copy->SendsBodyFromStart() && cached.IsHtmlOrText()) {
    std::string_view start;
    int32_t index = 0;
    if (!answer.copy->Next(&start, &index)) return false;
    chunk.append(start);
  }
  // A filtered text's end (held text, the blank fill) goes out only with the close.
  if (m_current.keepingAlive && ClientSocket()->IsFilterOn())
    m_current.keepingAlive = !ClientSocket()->FiltersBody(cached);
  // The connection's last answer: its end of stream goes with its last bytes.
  if (!m_current.keepingAlive && !m_current.internal && !ClientSocket()->FiltersBody(cached))
    ClientSocket()->HoldUntilEnd();
  if (m_current.keepingAlive) {
    // Where the block ends, as either parse found it.
    const std::ptrdiff_t end = cached.m_headerLength;
    if (end >= 2) {
      constexpr std::string_view kLine = "Connection: keep-alive\r\n";
      chunk.insert(static_cast<size_t>(end) - 2, kLine);
      if (storedBlock) {
        NoteKeepAliveAdded(cached, end + static_cast<std::ptrdiff_t>(kLine.size()));
      } else {
        cached.Parse(chunk);
      }
    }
    SendPromptly(*ClientSocket());
  }
  if (m_request->m_serverAddress.empty()) m_request->m_serverAddress = cached.m_serverAddress;
  if (!m_current.internal) m_context.CountCacheBytesRead(m_current.bytes.size());
  m_intake->BeginCopy(cached);
  const int64_t firstBody = CResponseIntake::BodyBytesIn(cached, chunk);
  m_intake->PassCopy(0, chunk, firstBody, *m_request);
  // The answer counts as this request's server side from its first byte on, so the browser
  // side is not taken for finished whenever its queue runs dry between two turns.
  m_cachedAnswer = std::move(answer.copy);
  Advance(PhaseEvent::kCacheServing);
  // A body in memory goes in two sends, its first chunk and all the rest, one right after
  // the other (below): the first waits for the second in the system.
  const std::shared_ptr<const std::string>& memory = m_cachedAnswer->Memory();
  if (!m_current.internal && memory && static_cast<int64_t>(memory->size()) > firstBody)
    ClientSocket()->MoreFollowsNextSend();
  // So does one sent from its file by the kernel.
  if (!m_current.internal && SendsFromFile(*ClientSocket()) && m_cachedAnswer->FileSize() > firstBody)
    ClientSocket()->MoreFollowsNextSend();
  SendResponseChunk();
  if (CHttpClientSocket* client = ClientSocket()) client->MoreFollowsNextSend(false);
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

bool CHttpProxyConnection::ServeWhileDisconnected() {
  if (m_current.connect || m_phase == ConnectionPhase::kRelaying || m_current.tunnelLocal) return false;
  // A revalidation that cannot go out is a request for the copy itself.
  if (m_phase == ConnectionPhase::kRevalidating) {
    m_current.bytes = m_current.unconditionalBytes;
    Advance(PhaseEvent::kFetchAgain);
  }
  // The server side that could not connect goes first: the copy is this request's answer.
  ReleaseServer();
  return ServeFromCache(true, true);
}

bool CHttpProxyConnection::SendsFromFile(const CHttpClientSocket& client) const {
  return m_cachedAnswer && m_cachedAnswer->File() && !client.FiltersBody(m_intake->Response());
}

void CHttpProxyConnection::AbortCachedAnswer(CHttpClientSocket& client) {
  // The browser must not take what it has for the whole document. The socket goes from
  // the thread's queue, since its own send notice may be on the stack.
  m_cachedAnswer.reset();
  Advance(PhaseEvent::kCacheAnswerEnded);
  ResetResponse();
  client.Abort();
  RequestCloseClientIfGone();
}

void CHttpProxyConnection::PumpCachedAnswer() {
  if (!m_cachedAnswer) return;
  std::string_view chunk;
  // Bounded per turn, so that this thread's other notices are not kept waiting by one
  // large copy; the next turn is queued behind them.
  for (int64_t chunks = 0; chunks < kCachedChunksPerTurn; ++chunks) {
    CHttpClientSocket* client = ClientSocket();
    if (client == nullptr) {
      EndCachedAnswer();
      return;
    }
    // The browser's writable notice brings the pump back once its queue has gone out.
    if (client->QueuedBytes() > kCacheServeQueueBytes) return;
    int32_t index = 0;
    if (SendsFromFile(*client)) {
      // A body that goes as it is stored is never read through this process: the kernel
      // sends it from the file, a range at a time, as much as the queue's bound leaves room
      // for. Each range counts its chunks against the turn's.
      constexpr int64_t kChunk = CHttpCacheEntry::kChunkBytes;
      const int64_t room = static_cast<int64_t>(kCacheServeQueueBytes - client->QueuedBytes()) + kChunk;
      const int64_t most = std::min(room, (kCachedChunksPerTurn - chunks) * kChunk);
      int64_t offset = 0;
      int64_t length = 0;
      if (!m_cachedAnswer->NextRange(most, &offset, &length, &index)) {
        if (m_intake->Transferred() < m_intake->Expected()) {
          AbortCachedAnswer(*client);
          return;
        }
        EndCachedAnswer();
        return;
      }
      m_intake->PassCopy(index, std::string_view(), length, *m_request);
      if (!client->SendFile(m_cachedAnswer->File(), offset, length)) {
        AbortCachedAnswer(*client);
        return;
      }
      m_context.CountCacheBytesSent(static_cast<size_t>(length), m_current.internal);
      if (!m_cachedAnswer) return;
      m_progress.Report(*m_request, ClientSocket());
      chunks += (length - 1) / kChunk;
      continue;
    }
    if (!m_cachedAnswer->Next(&chunk, &index)) {
      // The file ended before the length the answer announced.
      if (m_intake->Transferred() < m_intake->Expected()) {
        AbortCachedAnswer(*client);
        return;
      }
      EndCachedAnswer();
      return;
    }
    // The piece lives in the answer, which the send may end: its size is taken first.
    const size_t size = chunk.size();
    m_intake->PassCopy(index, chunk, static_cast<int64_t>(size), *m_request);
    SendResponseChunk();
    m_context.CountCacheBytesSent(size, m_current.internal);
    if (!m_cachedAnswer) return;
    m_progress.Report(*m_request, ClientSocket());
  }
  if (!m_timerContext) m_timerContext = std::make_unique<QObject>();
  QTimer::singleShot(0, m_timerContext.get(), [this] { PumpCachedAnswer(); });
}

void CHttpProxyConnection::EndCachedAnswer() {
  if (m_current.keepingAlive && !m_current.pipelined) {
    m_keptAlive = true;
    m_keptSince = tz::Tick();
    ++m_keptAnswers;
    NoteBrowserKept();
  }
  m_cachedAnswer.reset();
  Advance(PhaseEvent::kCacheAnswerEnded);
  ResetResponse();
  // A last answer's end of the stream goes right behind it (nothing for one not held).
  if (CHttpClientSocket* client = ClientSocket()) client->EndSends();
  // A browser that waits for its next request needs no close check.
  if (!KeepsBrowserAlive(tz::Tick())) RequestCloseClientIfGone();
}

void CHttpProxyConnection::SendNotModified(const CCachedResponseHeader* header) {
  std::string page = proxy_pages::BuildErrorResponse(304, std::string(), std::string(), std::string(),
                                                     m_context.GetVersionText(), m_context.Now());
  if (header != nullptr) {
    // The browser updates its copy from the 304: it must say what the copy's 200 says of
    // validators and freshness, and nothing that would relabel the body.
    const std::string typeLine = "Content-type: text/html\r\n";
    if (const size_t at = page.find(typeLine); at != std::string::npos) page.erase(at, typeLine.size());
    const size_t end = page.rfind("\r\n\r\n");
    if (end != std::string::npos) page.insert(end + 2, header->NotModifiedFields());
  }
  CHttpClientSocket* client = ClientSocket();
  if (client != nullptr && client->Send(page) >= 0)
    m_context.CountCacheBytesSent(page.size(), m_current.internal);
  Advance(PhaseEvent::kPageAnswered);
  RequestCloseClientIfGone();
}
