#pragma once

#include "engine/proxy/records/ProxyRecordsScope.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/records/TzObject.h"
#include "engine/proxy/records/HttpDate.h"
#include "engine/proxy/records/HttpHeaderText.h"

// The fields of CHttpHeader (below), apart so that a parse can start from their absent
// values. Times are seconds since 1970 UTC (HttpDate.h); the record writes them in 32 bits.
struct HttpHeaderRecordFields {
  // Serialized, in this order.
  std::string m_method;          // first word of the first line, trimmed ("GET", "HTTP/1.0"...)
  std::string m_path;            // request path; for CONNECT the "host:port" text
  bool m_hasPath = false;        // the first line has a blank
  std::string m_scheme;          // lower-cased, with "://"; "http://" for origin-form; "" else
  bool m_absolute = false;       // the request target begins with a scheme and "://"
  int32_t m_status = 200;        // parsed: -1 without a status line or for a code of 100 or less
  int64_t m_contentLength = -1;  // written in 32 bits, as the largest it holds when longer
  uint32_t m_contentClass = 0;
  std::string m_contentType;
  int32_t m_headerLength = -1;  // offset just after the blank line
  bool m_hasDate = false;
  int64_t m_date = 0;
  bool m_hasLastModified = false;
  int64_t m_lastModified = 0;
  bool m_hasIfModifiedSince = false;
  int64_t m_ifModifiedSince = 0;
  bool m_hasHost = false;
  std::string m_host;  // lower-cased, without port
  int32_t m_port = 80;
  bool m_hasUserAgent = false;
  std::string m_userAgent;
  bool m_hasAcceptLanguage = false;
  std::string m_acceptLanguage;
  bool m_hasAcceptCharset = false;
  std::string m_acceptCharset;
  bool m_hasAccept = false;
  std::string m_accept;
  bool m_hasPragma = false;
  std::string m_pragma;
  std::string m_clientAddress;  // the browser's dotted address or the internal client's name
  std::string m_serverAddress;  // the origin server or upstream proxy that served it
  bool m_hasPrecacheDepth = false;
  std::string m_precacheDepth;
  bool m_hasPrecacheClient = false;
  std::string m_precacheClient;
  bool m_hasPrecacheMaxDepth = false;
  std::string m_precacheMaxDepth;
  bool m_parsed = false;  // built from a block
  bool m_hasLocation = false;
  std::string m_location;  // read for 301 and 302 only
  bool m_hasScheduleTime = false;
  int64_t m_scheduleTime = 0;   // when absent, the time the record was made
  uint32_t m_transferred = 0;   // body bytes moved so far
  uint32_t m_expected = 0;      // body bytes expected, 0 when unknown
  uint32_t m_connectionId = 0;  // the proxy connection that serves the request
  int64_t m_cachedStoredTime = 0;
  int64_t m_cachedUsedTime = 0;
  bool m_hasCookie = false;
  std::string m_cookie;    // a request's Cookie; a response's Set-Cookie
  bool m_noCache = false;  // Pragma holds "no-cache"
  int64_t m_expires = 0;   // written before its flag
  bool m_hasExpires = false;
  bool m_hasConnection = false;
  std::string m_connection;  // "Connection:", else "Proxy-Connection:"
  bool m_keepAlive = false;  // Connection holds "keep-alive"
  bool m_hasDontStore = false;
  std::string m_dontStore;
  bool m_hasSchedulerItem = false;
  std::string m_schedulerItem;
};

// Not serialized: what the proxy path alone reads of a block it parsed, which a copy does
// not carry.
struct HttpHeaderLocalFields {
  bool m_probe = false;  // the engine's own cache probe
  // A request's Authorization and Range fields: such requests are neither shared with
  // another browser's fetch nor (Authorization) stored in the cache.
  bool m_hasAuthorization = false;
  bool m_hasRange = false;
  // A request's If-None-Match (its entity tags as sent).
  bool m_hasIfNoneMatch = false;
  std::string m_ifNoneMatch;
  // A response's Vary names request fields: another browser's request may select another
  // variant, so the answer is not handed to a browser that shares the fetch.
  bool m_hasVary = false;
  // A response's body is compressed (Content-Encoding other than identity): its bytes are
  // not the page's text, so no filter may change them.
  bool m_contentEncoded = false;
  // A request's Cache-Control says no-cache or max-age=0: like its Pragma no-cache, the
  // cache's copy is not used for it.
  bool m_ccNoCache = false;
  // A response's Cache-Control says "no-store" or "private": it is for this browser alone
  // and is never kept for others.
  bool m_noStore = false;
  // A "Content-Length:" whose value is not a length (no digits, other characters, beyond 64
  // bits): the body's end cannot be told, so the response passes on as it came and is never
  // kept. The length stays -1.
  bool m_badContentLength = false;
  std::string_view m_currentChunk;
  int32_t m_currentChunkIndex = 0;
  int32_t m_chunkIndex = 0;  // the chunk being passed to the browser; chunk 0 holds the header
};

struct HttpHeaderFields : HttpHeaderRecordFields, HttpHeaderLocalFields {};

// One parsed HTTP header block, a browser's request or a server's response, and the record
// of an in-progress request that the engine sends to managers (which key it by its
// connection id).
//
// Parsing never fails: what cannot be read keeps its absent value (flag false, text empty,
// status -1, content length -1, header length -1, port 80, content class 0).
//
// Target of a request: for an absolute-form request line ("GET http://host:81/p HTTP/1.0")
// and for CONNECT ("CONNECT host:443 HTTP/1.0") host and port come from the request line
// alone, never from a "Host:" field, so the block decision, the cache and the connection all
// see the host that the request is sent to. An origin-form request ("GET /p HTTP/1.0") takes
// them from its "Host:" field ("host" or "host:port"), else a "Port:" field gives the port.
//
// The private "Tz-" fields are read only when the caller says that the block came from one
// of the engine's own internal connections (PrivateFields::kRead); from anyone else they are
// ignored, and the request's preparation (PrepareRequest) strips every "Tz-" field before
// the request goes on.
//
// The byte form is the 32-bit version 1 and the serialized fields in their order, without the
// CTzObject part: the object message's header carries the id.
class CHttpHeader : public CTzObject, public HttpHeaderFields {
 public:
  // A copy carries the serialized fields and the object id, as a copy through the record's
  // bytes would, member by member: a request or a response is copied on every hit.
  CHttpHeader(const CHttpHeader& other) : CTzObject(other) {
    static_cast<HttpHeaderRecordFields&>(*this) = other;
  }
  CHttpHeader& operator=(const CHttpHeader& other) {
    if (this != &other) {
      CTzObject::operator=(other);
      static_cast<HttpHeaderRecordFields&>(*this) = other;
      static_cast<HttpHeaderLocalFields&>(*this) = HttpHeaderLocalFields();
    }
    return *this;
  }
  const char* GetClassName() const override { return "CHttpHeader"; }
  static std::unique_ptr<CTzObject> CreateRecord() { return std::make_unique<CHttpHeader>(); }

  static constexpr uint32_t kVersion = 1;

  enum class PrivateFields { kIgnore, kRead };

  // The empty record: flags false, texts empty, status 200, content length -1, header
  // length -1, port 80, content class 0, schedule time and cached used time = now.
  CHttpHeader();
  // The parse of a block (see Parse).
  explicit CHttpHeader(std::string_view block, PrivateFields privateFields = PrivateFields::kIgnore);

  // Makes this record the parse of `block` (a header block, possibly followed by body bytes;
  // fields are searched only in its header part). Every field, the unserialized ones too,
  // starts from its absent value.
  void Parse(std::string_view block, PrivateFields privateFields = PrivateFields::kIgnore);
  // The same for a block whose FindHeaderEnd the caller has found already, so that a
  // request's header block is searched for its end once.
  void Parse(std::string_view block, PrivateFields privateFields, std::ptrdiff_t headerEnd);

  void Serialize(tz::Archive& ar) override;

  bool IsOk() const { return m_status == 200; }
  bool IsNotFound() const { return m_status == 404; }
  bool IsMovedPermanently() const { return m_status == 301; }
  bool IsMovedTemporarily() const { return m_status == 302; }

  // A prefetch of a page linked from a page a user read: precache depth without max depth.
  bool IsPrefetchRequest() const { return m_hasPrecacheDepth && !m_hasPrecacheMaxDepth; }
  // A scheduled fetch (scheduler item or list download): it has a precache max depth.
  bool IsScheduledRequest() const { return m_hasPrecacheMaxDepth; }
  bool IsInternalRequest() const { return m_hasPrecacheDepth || m_hasPrecacheMaxDepth; }
  // The dont-store field holds a non-zero number: pass the response on, do not cache it.
  bool IsDontStore() const;
  // The html or text bits of the content class.
  bool IsText() const { return (m_contentClass & kContentText) != 0; }
  bool IsHtmlOrText() const { return (m_contentClass & kContentHtmlOrText) != 0; }

  // The chunk of the message that the proxy path is passing on (not owned).
  void SetCurrentChunk(int32_t index, std::string_view chunk) {
    m_currentChunkIndex = index;
    m_currentChunk = chunk;
  }

  // scheme + host + (":" port when it is not 80) + path; a path that does not begin with "/"
  // gets one in front, and a path that is itself an absolute URL is first cut to its part
  // from the first "/" after "://".
  std::string GetUrl() const;
};
