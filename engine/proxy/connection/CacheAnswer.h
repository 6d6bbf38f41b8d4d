#pragma once

#include "engine/proxy/connection/ProxyConnectionScope.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/proxy/cache/CompareMode.h"
#include "engine/proxy/cache/HttpCache.h"
#include "platform/core/ScopedFd.h"

class CCachedResponseHeader;
class CHttpCacheEntry;
class CHttpHeader;
class CProxyConnectionContext;

// A copy being sent from the cache: its file stays open and every chunk is read from it, so
// the answer is the copy the first chunk came from, whole, even when a newer copy replaces
// it or it is evicted meanwhile.
//
// A copy whose body the cache holds in memory is sent from there, with no file at all; one
// that goes from its file as it is stored is sent by the kernel from the open file itself.
class CCachedAnswer {
 public:
  CCachedAnswer(std::shared_ptr<CHttpCacheEntry> document, CHttpCache::OpenFile file,
                std::shared_ptr<const std::string> memory = nullptr);
  ~CCachedAnswer();
  CCachedAnswer(const CCachedAnswer&) = delete;
  CCachedAnswer& operator=(const CCachedAnswer&) = delete;

  // Without its open file (or its body in memory) only the first chunk (a moved page) can be
  // sent.
  bool HasFile() const { return m_file != nullptr || m_memory != nullptr; }
  const std::shared_ptr<const std::string>& Memory() const { return m_memory; }
  // The cache kept the body in memory while the first chunk was read: the rest comes from
  // there.
  void UseMemory(std::shared_ptr<const std::string> memory);
  int Fd() const { return m_file ? m_file->Get() : -1; }
  // The open file, for sends that take their bytes from it; null for a body in memory.
  std::shared_ptr<const tz::ScopedFd> File() const { return m_memory ? nullptr : m_file; }
  // The body's size (in memory, or of the open file) and the file's modification time, or -1
  // without one (taken once: a committed file never changes).
  int64_t FileSize() const { return m_fileSize; }
  int64_t FileMtime() const { return m_fileMtime; }
  // The next piece after what the first chunk held, valid until the next call: from memory
  // the whole rest of the body at once (one send, not one a 4096 bytes), from the file its
  // next chunk; false at the end. `index` receives the piece's chunk number.
  bool Next(std::string_view* piece, int32_t* index);
  // Next for a send from the open file itself: the next range of the body, of at most `most`
  // bytes (a whole number of chunks), where it starts in the file and the chunk number it
  // starts with; false at the end or for a body in memory.
  bool NextRange(int64_t most, int64_t* offset, int64_t* length, int32_t* index);
  // The first chunk held the header block alone (LookupFacts::headerOnly): the body's pieces
  // begin with chunk 0.
  void BodyFromStart() { m_next = 0; }
  bool SendsBodyFromStart() const { return m_next == 0; }

 private:
  std::shared_ptr<CHttpCacheEntry> m_document;
  std::shared_ptr<const tz::ScopedFd> m_file;  // null without an open file
  std::shared_ptr<const std::string> m_memory;
  std::string m_chunk;  // the file's chunk Next read
  int64_t m_fileSize = -1;
  int64_t m_fileMtime = -1;
  int32_t m_next = 1;
};

// Whether the cache answers a request, and how. The decision is a pure function over the
// stored entry's state and the settings; Answer gathers them, looking only as far as the
// decision still needs (most requests find nothing: that takes one look).
//
// What the origin said of its response decides when it said anything (RFC 9111): a copy
// with its own freshness lifetime (s-maxage, max-age, Expires) is served while it is fresh
// and revalidated once stale; no-cache revalidates every use. The engine's own modes
// (Compare, CompMinutes, the always-check paths) decide for the copies that say nothing, and
// Compare 0 and the always-check paths revalidate every use whatever the copy says.
namespace cache_answer {

enum class Action {
  kMiss,         // the request goes to the server
  kRevalidate,   // it goes to the server with the engine's own validators
  kNotModified,  // the browser gets a 304: its own copy is current
  kServe,        // the browser gets the stored copy
  kServeStale,   // the browser gets the stored copy, said to be stale (the origin is out of reach)
};

struct Facts {
  bool noCache = false;  // the request says "Pragma: no-cache" or "Cache-Control: no-cache"
  bool found = false;    // a committed document exists for it
  bool fileOpen = false;
  bool moved = false;    // the document is a moved page (no file of its own)
  bool hit = false;      // the first chunk was served
  bool modified = true;  // false: unchanged since the request's If-Modified-Since
  bool revalidationAllowed = true;
  CompareMode mode = kCompareNever;  // EffectiveMode
  bool stale = false;                // IsCopyStale for the stored time
  // What the copy's own header says.
  bool ownFreshness = false;  // it gives a freshness lifetime
  bool fresh = false;         // and is within it
  bool copyNoCache = false;   // Cache-Control: no-cache
  bool mustRevalidate = false;
  // The origin cannot be reached (the link is down and cannot be dialled): a stale copy may
  // do, unless the copy forbids it.
  bool disconnected = false;
};

Action Decide(const Facts& facts);

// Paths the always-check filters match are revalidated at every use of a browser's copy.
CompareMode EffectiveMode(CompareMode mode, bool internal, bool alwaysCheck);

// A copy stored (or last revalidated) at `storedTime` is stale once `compMinutes` have
// passed by `now` (seconds since 1970).
bool IsCopyStale(int64_t now, int64_t storedTime, int32_t compMinutes);

// The request bytes as they go for a revalidation: the browser's own If-Modified-Since and
// If-None-Match replaced by the copy's validators: its entity tag, and its Last-Modified as
// the origin wrote it or, without one, the time the copy was stored; bytes after the header
// block are dropped.
std::string ConditionalRequest(std::string_view requestBytes, int64_t storedTime, std::string_view etag = {},
                               std::string_view lastModified = {});

struct Answer {
  Action action = Action::kMiss;
  std::unique_ptr<CCachedAnswer> copy;  // kServe
  std::string firstChunk;               // kServe: the header block and the body's start
  // The copy's own header (kRevalidate: its validators; kNotModified: the fields a 304
  // repeats); null for a moved page of an older cache.
  std::shared_ptr<const CCachedResponseHeader> header;
};

// Looks the request up: fills its cached stored and used times; a scheduled fetch that may
// not revalidate (the server just said the copy is current) loses its If-Modified-Since, so
// that it gets the whole document. `requestBlock` is the request's header block (for
// Vary); with `disconnected` only a copy that may be served stale is sought.
Answer Look(CHttpCache& cache, CProxyConnectionContext& context, CHttpHeader& request, bool internal,
            bool revalidationAllowed, std::string_view requestBlock, bool disconnected = false);

}  // namespace cache_answer
