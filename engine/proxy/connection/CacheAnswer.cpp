#include "engine/proxy/connection/CacheAnswer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "engine/proxy/cache/HttpCache.h"
#include "engine/proxy/connection/ProxyConnectionContext.h"
#include "engine/proxy/records/HttpDate.h"
#include "engine/proxy/records/HttpHeaderText.h"
#include "platform/core/Clock.h"

CCachedAnswer::CCachedAnswer(std::shared_ptr<CHttpCacheEntry> document, int fd)
    : m_document(std::move(document)), m_fd(fd) {
  struct stat info {};
  if (m_fd >= 0 && ::fstat(m_fd, &info) == 0) m_fileSize = static_cast<int64_t>(info.st_size);
}

CCachedAnswer::~CCachedAnswer() {
  if (m_fd >= 0) ::close(m_fd);
}

bool CCachedAnswer::ReadNext(std::string* chunk, int32_t* index) {
  *index = m_next;
  if (!m_document->ReadChunk(m_next, chunk, std::string(), m_fd, m_fileSize)) return false;
  ++m_next;
  return true;
}

namespace cache_answer {

Action Decide(const Facts& facts) {
  if (facts.noCache || !facts.found) return Action::kMiss;
  // Without its open file a body could not be sent whole: the origin is asked instead.
  if (!facts.fileOpen && !facts.moved) return Action::kMiss;
  if (!facts.hit && facts.modified) return Action::kMiss;
  if (facts.revalidationAllowed &&
      (facts.mode == kCompareEveryUse || (facts.mode == kCompareAfterMinutes && facts.stale)))
    return Action::kRevalidate;
  return facts.modified ? Action::kServe : Action::kNotModified;
}

CompareMode EffectiveMode(CompareMode mode, bool internal, bool alwaysCheck) {
  return mode != kCompareEveryUse && !internal && alwaysCheck ? kCompareEveryUse : mode;
}

bool IsCopyStale(int64_t now, int64_t storedTime, int32_t compMinutes) {
  return now - storedTime >= static_cast<int64_t>(compMinutes) * 60;
}

std::string ConditionalRequest(std::string_view requestBytes, int64_t storedTime) {
  std::string block(requestBytes);
  const size_t end = block.find("\r\n\r\n");
  if (end != std::string::npos) block.resize(end + 2);
  RemoveHeaderLine("If-Modified-Since:", block);
  while (block.size() >= 2 && block.compare(block.size() - 2, 2, "\r\n") == 0) block.resize(block.size() - 2);
  return block + "\r\nIf-Modified-Since: " + FormatHttpDate(ToGmtReading(storedTime)) + "\r\n\r\n";
}

Answer Look(CHttpCache& cache, CProxyConnectionContext& context, CHttpHeader& request, bool internal,
            bool revalidationAllowed) {
  Answer answer;
  if (!revalidationAllowed && request.IsScheduledRequest()) request.m_hasIfModifiedSince = false;
  Facts facts;
  facts.revalidationAllowed = revalidationAllowed;
  facts.noCache = request.m_noCache;
  if (facts.noCache) return answer;

  std::shared_ptr<CHttpCacheEntry> document = cache.FindDocument(request);
  facts.found = document != nullptr;
  if (!facts.found) return answer;
  const int fd = cache.OpenDocument(request);
  facts.fileOpen = fd >= 0;
  facts.moved = document->IsMoved();
  auto copy = std::make_unique<CCachedAnswer>(std::move(document), fd);
  // Each look only while the answer can still be other than a miss.
  if (!facts.fileOpen && !facts.moved) return answer;
  facts.hit = cache.Lookup(request, 0, &answer.firstChunk, &facts.modified, fd, copy->FileSize());
  if (!facts.hit && facts.modified) return answer;

  if (revalidationAllowed) {
    const CompareMode mode = context.GetCompareMode();
    facts.mode = EffectiveMode(mode, internal,
                               mode != kCompareEveryUse && !internal && request.m_hasPath &&
                                   context.MustAlwaysCheck(request.m_path));
    if (facts.mode == kCompareAfterMinutes)
      facts.stale = IsCopyStale(tz::WallTime(), request.m_cachedStoredTime, context.GetCompMinutes());
  }
  answer.action = Decide(facts);
  if (answer.action == Action::kServe) answer.copy = std::move(copy);
  return answer;
}

}  // namespace cache_answer
