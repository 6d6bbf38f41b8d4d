#pragma once

#include "engine/proxy/connection/ProxyConnectionScope.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/proxy/records/HttpHeader.h"

class CHttpCache;

// The response of a connection's current request as it arrives: its header block (held
// until it has ended), its counts of bytes expected and moved, and its copy in the cache,
// stored chunk by chunk as it passes and committed only when every announced byte (or,
// after an orderly close, every byte) arrived. The same record carries a copy served from
// the cache or taken from a shared fetch, which are not stored again.
//
// Used on its connection's thread only.
class CResponseIntake {
 public:
  // A response whose header block has not ended after this much goes on as it is.
  static constexpr size_t kMaxHeldResponseBytes = 64u * 1024;

  // Cacheable response statuses (404 only for a browser's request).
  static bool IsCacheableStatus(int32_t status, bool internal);
  // Whether the start of a response still waits for the end of its header block: not once
  // it ended, nor for a start that is no header block (a status above 200 decides at once),
  // nor past kMaxHeldResponseBytes.
  static bool AwaitsHeaderEnd(std::string_view held);
  // An answer meant for one browser alone: it sets a cookie, says private or no-store, or
  // varies with the request's fields.
  static bool IsForOneBrowser(const CHttpHeader& response) {
    return response.m_hasCookie || response.m_noStore || response.m_hasVary;
  }
  // Whether a stored response is complete: everything announced arrived, and something was
  // announced.
  // The body bytes in a response's first chunk.
  static int64_t BodyBytesIn(const CHttpHeader& header, std::string_view first);
  static bool IsCommittable(int64_t expected, int64_t transferred) {
    return expected > 0 && expected == transferred;
  }

  CHttpHeader& Response() { return m_response; }
  const CHttpHeader& Response() const { return m_response; }
  bool IsBegun() const { return m_begun; }
  int64_t Expected() const { return m_expected; }
  int64_t Transferred() const { return m_transferred; }

  // The server's first bytes, before the response began: true when `bytes` completed its
  // start (all held bytes then go to `first`), false while they are held.
  bool Hold(std::string_view bytes, std::string* first);
  // What is held of a response whose header block never ended.
  std::string TakeHeld();

  // Begins the server's response with its first chunk: the counts, and whether (and where)
  // it is stored. `serverAddress` is what the response record names as its server.
  // `sent` is the request as it went (its header block is read for the fields a Vary names)
  // and when.
  struct Sent {
    std::string_view bytes;
    int64_t at = 0;
  };
  void Begin(std::string_view first, const std::string& serverAddress, const CHttpHeader& request,
             bool internal, std::shared_ptr<CHttpCache> cache, Sent sent);
  void Begin(std::string_view first, const std::string& serverAddress, const CHttpHeader& request,
             bool internal, std::shared_ptr<CHttpCache> cache) {
    Begin(first, serverAddress, request, internal, std::move(cache), Sent{});
  }
  // Begins a copy made elsewhere (the cache's, a shared fetch's) with `header` parsed from
  // its first chunk; nothing of it is stored. Its chunks follow through PassCopy.
  void BeginCopy(const CHttpHeader& header);
  // The server's next body bytes arrived.
  void AddTransferred(int64_t bytes) { m_transferred += bytes; }

  // Passes the server's chunk: the request's counts, the response's current chunk, and
  // the cache's copy. A refused store (out of order, not newer than the held copy) stores
  // nothing more of this response.
  void Pass(std::string_view chunk, CHttpHeader& request);
  // A copy's chunk `index` (body bytes `body`) becomes the current one.
  void PassCopy(int32_t index, std::string_view chunk, int64_t body, CHttpHeader& request);
  // Copies the counts into the request record, as the browser's progress shows them.
  void CountInto(CHttpHeader& request) const;

  // The body the response announced has all come (stored or not).
  bool HasWholeBody() const {
    return m_response.m_contentLength >= 0 && m_transferred >= m_response.m_contentLength;
  }
  // A stored response whose announced length has arrived whole.
  bool HasAllAnnounced() const {
    return m_stored && m_response.m_contentLength > 0 && m_storedBody >= m_response.m_contentLength;
  }
  // Ends the stored copy: true when the cache committed it.
  bool End(const CHttpHeader& request, bool orderlyClose);
  // Forgets the response (End first for one that was stored).
  void Reset();

 private:
  CHttpHeader m_response;
  bool m_begun = false;
  std::string m_held;  // the start of a response whose header block has not ended
  int32_t m_chunkCount = 0;
  int64_t m_expected = 0;     // announced body length, 0 when unknown
  int64_t m_transferred = 0;  // body bytes received
  bool m_cacheable = false;
  bool m_stillStoring = false;
  bool m_stored = false;                     // the cache holds chunks that must be ended
  std::shared_ptr<CHttpCache> m_storeCache;  // the cache the response is stored in
  std::string m_requestBlock;                // the request's header block, until chunk 0 is stored
  int64_t m_sentAt = 0;
  int64_t m_storedBody = 0;  // body bytes handed to the cache, never beyond the announced length
};
