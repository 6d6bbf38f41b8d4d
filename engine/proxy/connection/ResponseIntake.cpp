/*
 * Follows one response from its first bytes to the end of its cached copy. Server bytes go through
 * Hold until the header block is complete, then Begin sets up the counts and the store, Pass
 * handles each chunk, and End commits or drops the copy before Reset. A copy from elsewhere takes
 * BeginCopy and PassCopy instead, which never call the cache. Two counts run side by side:
 * m_transferred is what arrived, m_storedBody what the cache was given.
 */
#include "engine/proxy/connection/ResponseIntake.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/proxy/cache/HttpCache.h"
#include "engine/proxy/records/HttpHeaderText.h"

namespace {

// The request record's counts get 32-bit values: negatives become 0 and anything from 4 GiB up
// stays at the maximum instead of wrapping.
uint32_t Clamp32(int64_t value) {
  return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

int64_t CResponseIntake::BodyBytesIn(const CHttpHeader& header, std::string_view first) {
  const int64_t length = header.m_headerLength > 0 ? header.m_headerLength : 0;
  // With a 200-byte header, a first chunk of 1500 bytes holds 1300 body bytes. The cap keeps the
  // result from going negative when the chunk is shorter than the header.
  return static_cast<int64_t>(first.size()) - std::min<int64_t>(length, static_cast<int64_t>(first.size()));
}

bool CResponseIntake::IsCacheableStatus(int32_t status, bool internal) {
  return status == 200 || (status == 404 && !internal) || status == 301 || status == 302;
}

bool CResponseIntake::AwaitsHeaderEnd(std::string_view held) {
  return FindHeaderEnd(held) < 0 && GetStatus(held) <= 200 && held.size() < kMaxHeldResponseBytes;
}

bool CResponseIntake::Hold(std::string_view bytes, std::string* first) {
  m_held.append(bytes);
  if (AwaitsHeaderEnd(m_held)) return false;
  *first = TakeHeld();
  return true;
}

std::string CResponseIntake::TakeHeld() {
  std::string held = std::move(m_held);
  // A moved-from string has unspecified content, so it is cleared before the next response uses
  // it.
  m_held.clear();
  return held;
}

void CResponseIntake::Begin(std::string_view first, const std::string& serverAddress,
                            const CHttpHeader& request, bool internal, std::shared_ptr<CHttpCache> cache,
                            Sent sent) {
  m_begun = true;
  m_response.Parse(first);
  m_response.m_serverAddress = serverAddress;
  m_transferred = BodyBytesIn(m_response, first);
  m_expected = m_response.m_contentLength > 0 ? m_response.m_contentLength : 0;
  m_cacheable = m_response.m_headerLength > 0 && !request.IsDontStore() &&
                IsCacheableStatus(m_response.m_status, internal);
  m_storeCache = m_cacheable ? std::move(cache) : nullptr;
  m_stillStoring = m_storeCache != nullptr;
  if (m_stillStoring) {
    const std::ptrdiff_t end = FindHeaderEnd(sent.bytes);
    // The header block is copied because sent.bytes is only a view, while the store happens later,
    // in Pass.
    m_requestBlock.assign(end < 0 ? sent.bytes : sent.bytes.substr(0, static_cast<size_t>(end)));
    m_sentAt = sent.at;
  }
}

void CResponseIntake::BeginCopy(const CHttpHeader& header) {
  m_response = header;
  // Not a field of the record, but what keeps the filter off a compressed copy's bytes.
  m_response.m_contentEncoded = header.m_contentEncoded;
  m_begun = true;
  m_expected = header.m_contentLength > 0 ? header.m_contentLength : 0;
  // Unlike Begin, this counts nothing yet, because PassCopy adds the body bytes of every chunk,
  // the first included.
  m_transferred = 0;
}

void CResponseIntake::Pass(std::string_view chunk, CHttpHeader& request) {
  // Begin has already counted the first chunk's body; for later chunks AddTransferred must run
  // before Pass, or the request shows old counts.
  CountInto(request);
  m_response.SetCurrentChunk(m_chunkCount, chunk);
  m_response.m_chunkIndex = m_chunkCount;
  ++m_chunkCount;
  if (!m_stillStoring) return;
  // The document ends where its length says: bytes a server sends beyond it are no part of
  // it (the browser, reading by the length, takes none of them either).
  std::string_view stored = chunk;
  if (m_response.m_contentLength >= 0) {
    const size_t head =
        m_chunkCount == 1
            ? std::min(static_cast<size_t>(std::max<int32_t>(m_response.m_headerLength, 0)), chunk.size())
            : 0;
    // Header bytes don't use up the room. With a length of 100 and a 50-byte header, a first chunk
    // of 120 stores 70 body bytes, and a following chunk of 40 stores only 30.
    const int64_t room = std::max<int64_t>(0, m_response.m_contentLength - m_storedBody);
    const int64_t body = std::min<int64_t>(static_cast<int64_t>(chunk.size() - head), room);
    m_storedBody += body;
    if (body == 0 && head == 0) return;
    stored = chunk.substr(0, head + static_cast<size_t>(body));
  }
  // The cache is handed the chunk through the record, so the trimmed part is set for the store and
  // the whole chunk put back afterwards.
  m_response.SetCurrentChunk(m_chunkCount - 1, stored);
  const CHttpCache::StoreResult result = m_storeCache->Store(request, m_response, {m_requestBlock, m_sentAt});
  m_response.SetCurrentChunk(m_chunkCount - 1, chunk);
  if (result == CHttpCache::kStored) {
    m_stored = true;
  } else {
    // m_stored keeps its value, so if earlier chunks were stored, End still calls Finish, with
    // commit false.
    m_stillStoring = false;
  }
  if (m_chunkCount == 1) m_requestBlock = std::string();
}

void CResponseIntake::PassCopy(int32_t index, std::string_view chunk, int64_t body, CHttpHeader& request) {
  m_transferred += body;
  CountInto(request);
  m_response.SetCurrentChunk(index, chunk);
  // Keeps the count one past the copy's own index, in step with how Pass numbers chunks.
  m_chunkCount = index + 1;
}

void CResponseIntake::CountInto(CHttpHeader& request) const {
  request.m_transferred = Clamp32(m_transferred);
  request.m_expected = Clamp32(m_expected);
}

bool CResponseIntake::End(const CHttpHeader& request, bool orderlyClose) {
  if (!m_stored || !m_storeCache) return false;
  m_stored = false;
  // Without an announced length, an orderly close tells that everything arrived; a reset
  // or an abandoned response does not. With one, what came beyond it was not stored.
  if (m_response.m_contentLength < 0 && orderlyClose) m_expected = m_transferred;
  const bool commit =
      m_stillStoring && m_cacheable &&
      IsCommittable(m_expected, m_response.m_contentLength >= 0 ? m_storedBody : m_transferred);
  m_stillStoring = false;
  // Finish runs for a refused commit too, so the cache hears the end of every copy it took chunks
  // of.
  const bool committed = m_storeCache->Finish(request, commit);
  m_storeCache.reset();
  return committed;
}

void CResponseIntake::Reset() {
  m_response = CHttpHeader();
  m_begun = false;
  m_held.clear();
  m_chunkCount = 0;
  m_expected = m_transferred = 0;
  m_cacheable = m_stillStoring = m_stored = false;
  // Only the reference is dropped here, without a Finish.
  m_storeCache.reset();
  m_requestBlock = std::string();
  m_sentAt = 0;
  m_storedBody = 0;
}
