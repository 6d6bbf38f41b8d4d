#pragma once

#include "engine/proxy/cache/ProxyCacheScope.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/archive/Archive.h"

// The header a cached document keeps of the response that brought it: its status line and
// every end-to-end field as the origin sent it, so that a hit carries the origin's
// Content-Encoding, security and cross-origin fields, validators and Vary, and what the
// origin says of its freshness (RFC 9111).
//
// Kept out: the hop-by-hop fields (Connection and the fields it names, Keep-Alive,
// Proxy-Authenticate, Proxy-Authentication-Info, Proxy-Authorization, Proxy-Connection, TE,
// Trailer, Transfer-Encoding, Upgrade), Content-Length (a hit says the length it sends) and
// Age (a hit says its own). A response without a Date gets one: the time it arrived.
//
// Immutable once made: a 304 that updates it makes a new one (Updated), so a hit may build
// its block from a copy while the cache lock is not held.
class CCachedResponseHeader {
 public:
  // A longer header block is not kept (nor is its document).
  static constexpr size_t kMaxBytes = 32 * 1024;
  static constexpr int32_t kVersion = 1;

  using Field = std::pair<std::string, std::string>;  // name as sent, value trimmed

  // The header of a response whose block (status line to blank line) arrived at
  // `responseTime`, asked for at `requestTime`; `requestBlock` is the request's header block,
  // whose fields the response's Vary names are kept from. False when it cannot be kept: no
  // status line, too long, or a Cache-Control that forbids storing (no-store, private).
  bool Take(std::string_view block, std::string_view requestBlock, int64_t requestTime, int64_t responseTime);
  // A copy updated from a 304's header block: its fields replace the stored ones of the same
  // name but for those that describe the stored body itself (Content-Encoding, -Length,
  // -MD5, -Range, ETag) and the hop-by-hop ones; its Date and Age restart the age.
  CCachedResponseHeader Updated(std::string_view block304, int64_t requestTime, int64_t responseTime) const;

  // The block a hit begins with: "HTTP/1.0 <status> <reason>", the stored fields, Age,
  // `extra` lines (each ending "\r\n") and the length of what follows.
  std::string Block(int64_t contentLength, int64_t now, std::string_view extra = {}) const;
  // The fields a 304 from the cache repeats (RFC 9110 15.4.5), each line ending "\r\n".
  std::string NotModifiedFields() const;

  int32_t Status() const { return m_status; }
  // RFC 9111 4.2.3, in seconds; an Age field that is not one number makes it the largest.
  int64_t CurrentAge(int64_t now) const;
  // The response gave its own freshness lifetime (s-maxage, max-age or Expires).
  bool HasOwnFreshness() const { return m_hasLifetime; }
  int64_t Lifetime() const { return m_lifetime; }
  bool IsFresh(int64_t now) const { return m_hasLifetime && m_lifetime > CurrentAge(now); }
  // Every use asks the origin first (no-cache).
  bool NoCache() const { return m_noCache; }
  // Once stale it is never served without the origin's word, not even with the link down
  // (must-revalidate, proxy-revalidate, s-maxage).
  bool MustRevalidate() const { return m_mustRevalidate; }
  const std::string& ETag() const { return m_etag; }
  // The Last-Modified text as the origin wrote it; empty without one.
  const std::string& LastModifiedText() const { return m_lastModifiedText; }
  // Vary: * (never reused).
  bool VariesOnEverything() const { return m_varyStar; }
  // Whether a request with this header block selects this response (its Vary fields match).
  bool Selects(std::string_view requestBlock) const;
  // Whether a request's If-None-Match list names this response's entity tag (weak
  // comparison; "*" names any).
  bool MatchesIfNoneMatch(std::string_view ifNoneMatch) const;

  // Bytes of memory it holds, for the cache's bound.
  size_t Footprint() const;

  void Write(tz::Archive& ar) const;
  // Throws tz::ArchiveError for bytes it cannot read.
  void Read(tz::Archive& ar);

 private:
  // Reads what the fields say of freshness, validators and Vary.
  void Derive();
  std::string VaryKey(std::string_view requestBlock) const;

  int32_t m_status = 200;
  std::string m_reason;
  std::vector<Field> m_fields;
  int64_t m_responseTime = 0;
  int64_t m_initialAge = 0;  // corrected initial age
  std::string m_varyKey;     // the request's fields the Vary names, as stored

  // Derived from the fields.
  bool m_hasLifetime = false;
  int64_t m_lifetime = 0;
  bool m_noCache = false;
  bool m_mustRevalidate = false;
  bool m_varyStar = false;
  std::vector<std::string> m_varyNames;  // lower case
  std::string m_etag;
  std::string m_lastModifiedText;
};
