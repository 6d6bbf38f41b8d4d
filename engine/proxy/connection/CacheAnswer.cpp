/*
 * Decides whether a stored copy answers a request, and hands out that copy's body piece by piece.
 * Look gathers the facts step by step, returns a miss as soon as one is certain, and otherwise
 * passes them to Decide, which reads nothing but its argument. When the copy is to be served it
 * leaves Look with its open file or memory body, and the sender calls Next or NextRange until
 * false. Both advance the same chunk counter, so their pieces follow on from each other. For a
 * revalidation, ConditionalRequest rewrites the request with the copy's validators.
 */
#include "engine/proxy/connection/CacheAnswer.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "engine/proxy/cache/CachedResponseHeader.h"
#include "engine/proxy/cache/HttpCache.h"
#include "engine/proxy/cache/HttpCacheEntry.h"
#include "engine/proxy/connection/ProxyConnectionContext.h"
#include "engine/proxy/records/HttpDate.h"
#include "engine/proxy/records/HttpHeaderText.h"
#include "platform/core/Clock.h"

CCachedAnswer::CCachedAnswer(std::shared_ptr<CHttpCacheEntry> document, CHttpCache::OpenFile file,
                             std::shared_ptr<const std::string> memory)
    : m_document(std::move(document)), m_file(std::move(file.fd)), m_memory(std::move(memory)) {
  if (m_memory) {
    // A memory body takes precedence over a file: the size is the body's and the modification time
    // stays -1.
    m_fileSize = static_cast<int64_t>(m_memory->size());
  } else if (m_file) {
    // The constructor moved only fd out of `file`, so its size and time can still be read here.
    m_fileSize = file.size;
    m_fileMtime = file.mtime;
  }
}

void CCachedAnswer::UseMemory(std::shared_ptr<const std::string> memory) {
  // Size and chunk counter stay as they were, so Next goes on in memory at the chunk where the
  // file would have continued.
  m_memory = std::move(memory);
}

CCachedAnswer::~CCachedAnswer() = default;

namespace {
constexpr size_t kChunkBytes = CHttpCacheEntry::kChunkBytes;
}  // namespace

bool CCachedAnswer::Next(std::string_view* piece, int32_t* index) {
  *index = m_next;
  if (!m_memory) {
    if (!m_document->ReadBodyChunk(m_next, &m_chunk, Fd(), m_fileSize)) return false;
    // Advanced only after a successful read: a false leaves the counter on the same chunk.
    ++m_next;
    *piece = m_chunk;
    return true;
  }
  const size_t start = static_cast<size_t>(m_next) * kChunkBytes;
  if (start >= m_memory->size()) return false;
  *piece = std::string_view(*m_memory).substr(start);
  // Rounds up to the chunk count, so the next call ends. With 4096-byte chunks and a body of 10000
  // bytes, counter 1 gives bytes 4096 to 9999 and becomes 3, whose start, 12288, is past the end.
  m_next = static_cast<int32_t>((m_memory->size() + kChunkBytes - 1) / kChunkBytes);
  return true;
}

bool CCachedAnswer::NextRange(int64_t most, int64_t* offset, int64_t* length, int32_t* index) {
  if (m_memory || !m_file || m_fileSize < 0) return false;
  const int64_t chunk = static_cast<int64_t>(kChunkBytes);
  const int64_t start = static_cast<int64_t>(m_next) * chunk;
  if (start >= m_fileSize) return false;
  // Rounds down to whole chunks, but takes at least one so that the send moves on. With 4096-byte
  // chunks, a file of 10000 bytes, counter 1 and `most` 10000, two chunks are allowed, the length
  // is the remaining 5904 and the counter becomes 3.
  const int64_t chunks = std::max<int64_t>(1, most / chunk);
  *offset = start;
  *length = std::min(m_fileSize - start, chunks * chunk);
  *index = m_next;
  m_next += static_cast<int32_t>((*length + chunk - 1) / chunk);
  return true;
}

namespace cache_answer {

// The order of the tests matters: what cannot be answered from the cache goes first, then the
// question of asking the origin, and only then the choice between a 304 and the copy.
Action Decide(const Facts& facts) {
  if (facts.noCache || !facts.found) return Action::kMiss;
  // Without its open file a body could not be sent whole: the origin is asked instead.
  if (!facts.fileOpen && !facts.moved) return Action::kMiss;
  // An unchanged document passes without a first chunk, because a 304 needs none.
  if (!facts.hit && facts.modified) return Action::kMiss;
  if (facts.revalidationAllowed) {
    bool ask = facts.mode == kCompareEveryUse || facts.copyNoCache;
    // A copy with its own lifetime ignores the minutes: still fresh but past CompMinutes, it is
    // served unasked. The every-use mode and the copy's no-cache hold in both branches.
    if (facts.ownFreshness) {
      ask = ask || !facts.fresh;
    } else {
      ask = ask || (facts.mode == kCompareAfterMinutes && facts.stale);
    }
    if (ask) {
      // With the origin out of reach a stale copy is better than an error page, unless the
      // origin said it must never be used unasked.
      if (facts.disconnected && !facts.copyNoCache && !facts.mustRevalidate && facts.modified)
        return Action::kServeStale;
      return facts.disconnected ? Action::kMiss : Action::kRevalidate;
    }
  }
  return facts.modified ? Action::kServe : Action::kNotModified;
}

CompareMode EffectiveMode(CompareMode mode, bool internal, bool alwaysCheck) {
  // An always-check match can only tighten the mode to every use; the engine's own requests keep
  // the mode they came with.
  return mode != kCompareEveryUse && !internal && alwaysCheck ? kCompareEveryUse : mode;
}

bool IsCopyStale(int64_t now, int64_t storedTime, int32_t compMinutes) {
  // The limit itself counts as stale: stored at 1000 with 10 minutes, a copy is current at 1599
  // and stale at 1600. The cast comes before the multiplication, so large minute values do not
  // overflow 32 bits.
  return now - storedTime >= static_cast<int64_t>(compMinutes) * 60;
}

std::string ConditionalRequest(std::string_view requestBytes, int64_t storedTime, std::string_view etag,
                               std::string_view lastModified) {
  std::string block(requestBytes);
  const size_t end = block.find("\r\n\r\n");
  // Cuts the blank line and what follows but keeps the last header line's CRLF. The loop below
  // strips trailing CRLFs once the old validators are gone, since each new header brings its own
  // in front.
  if (end != std::string::npos) block.resize(end + 2);
  RemoveHeaderLine("If-Modified-Since:", block);
  RemoveHeaderLine("If-None-Match:", block);
  while (block.size() >= 2 && block.compare(block.size() - 2, 2, "\r\n") == 0) block.resize(block.size() - 2);
  if (!etag.empty()) block.append("\r\nIf-None-Match: ").append(etag);
  // The origin compares the date with its own Last-Modified: its own text is the one that
  // cannot be off by the two clocks' difference.
  block.append("\r\nIf-Modified-Since: ");
  if (!lastModified.empty()) {
    block.append(lastModified);
  } else {
    block.append(FormatHttpDate(ToGmtReading(storedTime)));
  }
  return block + "\r\n\r\n";
}

Answer Look(CHttpCache& cache, CProxyConnectionContext& context, CHttpHeader& request, bool internal,
            bool revalidationAllowed, std::string_view requestBlock, bool disconnected) {
  Answer answer;
  if (!revalidationAllowed && request.IsScheduledRequest()) {
    request.m_hasIfModifiedSince = false;
    request.m_hasIfNoneMatch = false;
  }
  Facts facts;
  facts.revalidationAllowed = revalidationAllowed;
  facts.disconnected = disconnected;
  facts.noCache = request.m_noCache || request.m_ccNoCache;
  if (facts.noCache) return answer;

  CHttpCache::Servable servable = cache.FindServable(request);
  facts.found = servable.document != nullptr;
  if (!facts.found) return answer;
  facts.moved = servable.document->IsMoved();
  // A body in memory needs no file.
  std::shared_ptr<const std::string> memory = std::move(servable.memory);
  CHttpCache::OpenFile file = std::move(servable.file);
  if (!memory && !file.fd) file = cache.OpenDocumentFile(*servable.document);
  CHttpCache::LookupFacts looked;
  // Taken before servable.document is moved into the copy two lines down; `memory` is passed there
  // as a copy because it is still needed below.
  looked.document = servable.document;
  auto copy = std::make_unique<CCachedAnswer>(std::move(servable.document), std::move(file), memory);
  const int fd = copy->Fd();
  facts.fileOpen = fd >= 0 || memory != nullptr;
  // Each look only while the answer can still be other than a miss.
  if (!facts.fileOpen && !facts.moved) return answer;
  looked.requestBlock = requestBlock;
  looked.fileMtime = copy->FileMtime();
  looked.memoryBody = memory;
  looked.file = copy->File();
  // A fetch of the engine's own reads the page's start, which a browser's hit reads only for
  // a text (ServeFromCache).
  looked.headerOnly = !internal;
  facts.hit = cache.Lookup(request, 0, &answer.firstChunk, &facts.modified, fd, copy->FileSize(), &looked);
  if (facts.hit && !memory && looked.memoryBody) copy->UseMemory(looked.memoryBody);
  if (facts.hit && looked.headerOnly) copy->BodyFromStart();
  // Decide would also say miss here, so the header and the settings are not looked at.
  if (!facts.hit && facts.modified) return answer;
  answer.header = looked.header;
  const int64_t now = tz::WallTime();
  if (answer.header) {
    facts.ownFreshness = answer.header->HasOwnFreshness();
    facts.fresh = answer.header->IsFresh(now);
    facts.copyNoCache = answer.header->NoCache();
    facts.mustRevalidate = answer.header->MustRevalidate();
  }

  if (revalidationAllowed) {
    const CompareMode mode = context.GetCompareMode();
    // The always-check filters are asked only when a match could still change the mode.
    facts.mode = EffectiveMode(mode, internal,
                               mode != kCompareEveryUse && !internal && request.m_hasPath &&
                                   context.MustAlwaysCheck(request.m_path));
    // Reads the stored time from the request, so it must come after the cache has filled it in.
    if (facts.mode == kCompareAfterMinutes)
      facts.stale = IsCopyStale(now, request.m_cachedStoredTime, context.GetCompMinutes());
  }
  answer.action = Decide(facts);
  if (answer.action == Action::kServeStale && answer.header && !facts.moved) {
    // The first chunk's header says what the browser is given.
    const std::ptrdiff_t headerEnd = FindHeaderEnd(answer.firstChunk);
    // Only the header block is replaced; body bytes after it stay as read. If no header end is
    // found, the chunk goes out unchanged.
    if (headerEnd > 0) {
      answer.firstChunk =
          answer.header->Block(copy->FileSize(), now, "Warning: 111 - \"Revalidation Failed\"\r\n") +
          answer.firstChunk.substr(static_cast<size_t>(headerEnd));
    }
  }
  // For the other actions the caller gets no copy, and this one is released on return.
  if (answer.action == Action::kServe || answer.action == Action::kServeStale) answer.copy = std::move(copy);
  return answer;
}

}  // namespace cache_answer
