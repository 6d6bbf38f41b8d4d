/*
 * Turns a received response header into a form the cache can keep, and answers from it how old the
 * response is, which requests it fits and which header text goes out. Take fills the object from a
 * received block, Read from an archive, and Updated returns a copy merged with a 304. All three
 * run Derive, which rebuilds the lifetime, the revalidation flags, the Vary names and the
 * validators from m_fields and m_responseTime, so those two must be set first. The remaining
 * methods only read that state, apart from Write, which archives what Derive cannot rebuild.
 */
#include "engine/proxy/cache/CachedResponseHeader.h"

#include <algorithm>
#include <limits>

#include "engine/proxy/cache/HttpCacheEntry.h"
#include "engine/proxy/records/HttpDate.h"
#include "engine/proxy/records/HttpHeaderText.h"

namespace {

// An Age the response could not say plainly counts as older than any lifetime.
constexpr int64_t kUnknownAge = int64_t{1} << 40;
// Lifetimes and ages beyond this (68 years) say nothing more.
constexpr int64_t kMaxDelta = std::numeric_limits<int32_t>::max();

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Line ends are cut only at the back; a CR or LF at the front stays.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// With equal sizes, a match at position 0 can only be the whole string.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && FindNoCase(a, b) == 0;
}

// The status line and the fields of a header block, folded lines joined to their field.
struct ParsedBlock {
  // A view into the text given to ParseBlock, so that text must outlive it; the fields are copies.
  // For a request block this holds the request line.
  std::string_view statusLine;
  std::vector<CCachedResponseHeader::Field> fields;
};

// Serves responses and requests alike, since the first line is set aside unread. Without a header
// end the whole text is parsed. Lines that are not usable fields are dropped rather than failing
// the block.
ParsedBlock ParseBlock(std::string_view block) {
  ParsedBlock parsed;
  const std::ptrdiff_t end = FindHeaderEnd(block);
  if (end >= 0) block = block.substr(0, static_cast<size_t>(end));
  bool first = true;
  while (!block.empty()) {
    size_t lineEnd = FindLineBreak(block);
    const std::string_view line = block.substr(0, lineEnd);
    if (lineEnd == std::string_view::npos) {
      block = {};
    } else {
      // CR LF counts as one break, while a CR or LF standing alone ends a line too.
      if (block[lineEnd] == '\r' && lineEnd + 1 < block.size() && block[lineEnd + 1] == '\n') ++lineEnd;
      block.remove_prefix(lineEnd + 1);
    }
    if (first) {
      parsed.statusLine = line;
      first = false;
      continue;
    }
    if (line.empty()) continue;
    if (IsBlank(line.front())) {
      // A folded line continues the field before it.
      if (!parsed.fields.empty()) {
        // "X-Note: one" followed by "  two" becomes the single value "one two". A folded line
        // before any field has nothing to join and is dropped.
        std::string& value = parsed.fields.back().second;
        const std::string_view more = Trim(line);
        if (!more.empty()) value.append(value.empty() ? "" : " ").append(more);
      }
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string_view name = line.substr(0, colon);
    // A space before the colon, as in "Age : 5", also rejects the line. Bytes above 127 are
    // negative where char is signed and caught by the first comparison, and caught by the second
    // where it is unsigned.
    if (std::any_of(name.begin(), name.end(), [](char c) { return IsBlank(c) || c <= ' ' || c >= 127; }))
      continue;
    parsed.fields.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
  }
  return parsed;
}

// Each comma-separated element of the fields called `name`, trimmed, empty ones left out.
std::vector<std::string> ListElements(const std::vector<CCachedResponseHeader::Field>& fields,
                                      std::string_view name) {
  // Several fields of one name act as one list in their order: "Vary: a, , b" and then "Vary: c"
  // give a, b and c.
  std::vector<std::string> elements;
  for (const auto& [fieldName, value] : fields) {
    if (!EqualsNoCase(fieldName, name)) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view element = Trim(rest.substr(0, comma));
      if (!element.empty()) elements.emplace_back(element);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return elements;
}

// The names that the Connection fields list: hop-by-hop for this message alone.
bool IsHopByHop(std::string_view name, const std::vector<std::string>& connectionNames) {
  static constexpr std::string_view kHopByHop[] = {"Connection",
                                                   "Keep-Alive",
                                                   "Proxy-Authenticate",
                                                   "Proxy-Authentication-Info",
                                                   "Proxy-Authorization",
                                                   "Proxy-Connection",
                                                   "TE",
                                                   "Trailer",
                                                   "Transfer-Encoding",
                                                   "Upgrade"};
  for (const std::string_view fixed : kHopByHop) {
    if (EqualsNoCase(name, fixed)) return true;
  }
  return std::any_of(connectionNames.begin(), connectionNames.end(),
                     [&](const std::string& listed) { return EqualsNoCase(name, listed); });
}

// The end-to-end fields of a received block, as a cache may keep them.
std::vector<CCachedResponseHeader::Field> EndToEnd(std::vector<CCachedResponseHeader::Field> fields) {
  // Must be read before the erase below, because Connection is itself one of the fields erased.
  const std::vector<std::string> connectionNames = ListElements(fields, "Connection");
  // Content-Length and Age go as well, because Block writes both anew for each answer; a kept copy
  // would appear twice.
  std::erase_if(fields, [&](const CCachedResponseHeader::Field& field) {
    return IsHopByHop(field.first, connectionNames) || EqualsNoCase(field.first, "Content-Length") ||
           EqualsNoCase(field.first, "Age");
  });
  return fields;
}

// The first of several equal names wins. The pointer leads into `fields` and holds only until that
// vector is changed or moved from; null means no such field.
const std::string* FirstValue(const std::vector<CCachedResponseHeader::Field>& fields,
                              std::string_view name) {
  for (const auto& [fieldName, value] : fields) {
    if (EqualsNoCase(fieldName, name)) return &value;
  }
  return nullptr;
}

// A Cache-Control directive: its name in lower case and its value (quotes taken off).
struct Directive {
  std::string name;
  std::string value;
  bool hasValue = false;
};

// Reads the directives of all Cache-Control fields in order, duplicates included. For `Max-Age =
// "60", private="a, b"` it yields max-age with 60 and private with `a, b`: the comma inside the
// quotes does not split the value.
std::vector<Directive> ParseDirectives(const std::vector<CCachedResponseHeader::Field>& fields) {
  std::vector<Directive> directives;
  for (const auto& [fieldName, text] : fields) {
    if (!EqualsNoCase(fieldName, "Cache-Control")) continue;
    size_t at = 0;
    while (at < text.size()) {
      while (at < text.size() && (IsBlank(text[at]) || text[at] == ',')) ++at;
      if (at >= text.size()) break;
      Directive directive;
      const size_t nameStart = at;
      while (at < text.size() && text[at] != '=' && text[at] != ',' && !IsBlank(text[at])) ++at;
      directive.name = ToLowerAscii(std::string_view(text).substr(nameStart, at - nameStart));
      // Looks past blanks without moving `at`, so that "max-age 60" without an equals sign stays a
      // directive with no value, and the 60 is skipped up to the next comma.
      size_t look = at;
      while (look < text.size() && IsBlank(text[look])) ++look;
      if (look < text.size() && text[look] == '=') {
        directive.hasValue = true;
        at = look + 1;
        while (at < text.size() && IsBlank(text[at])) ++at;
        if (at < text.size() && text[at] == '"') {
          ++at;
          while (at < text.size() && text[at] != '"') {
            // A backslash takes the next character literally, so an escaped quote does not end the
            // value. A missing closing quote lets the value run to the end of the field.
            if (text[at] == '\\' && at + 1 < text.size()) ++at;
            directive.value += text[at++];
          }
          if (at < text.size()) ++at;
        } else {
          while (at < text.size() && text[at] != ',' && !IsBlank(text[at])) directive.value += text[at++];
        }
      }
      // Whatever else stands before the next comma belongs to no directive.
      while (at < text.size() && text[at] != ',') ++at;
      // A stray "=5" leaves an empty name and is dropped.
      if (!directive.name.empty()) directives.push_back(std::move(directive));
    }
  }
  return directives;
}

// Names were lowered while parsing, so `name` must be given in lower case. The first of repeated
// directives counts: "max-age=10, max-age=60" is read as 10.
const Directive* FindDirective(const std::vector<Directive>& directives, std::string_view name) {
  for (const Directive& directive : directives) {
    if (directive.name == name) return &directive;
  }
  return nullptr;
}

// delta-seconds: digits alone; false for anything else.
bool ReadDelta(std::string_view text, int64_t* seconds) {
  // Signs, blanks and fractions fail here, as does empty text, and `*seconds` is then left as it
  // was.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  int64_t value = 0;
  for (const char c : text) {
    // Clamping at every digit keeps the next multiplication far inside 64 bits, so a number of any
    // length ends at kMaxDelta instead of overflowing.
    value = std::min<int64_t>(value * 10 + (c - '0'), kMaxDelta);
  }
  *seconds = value;
  return true;
}

// The request fields called `name`, joined, or a mark for none.
std::string RequestFieldValues(std::string_view requestBlock, std::string_view name) {
  const ParsedBlock parsed = ParseBlock(requestBlock);
  std::string joined;
  bool found = false;
  for (const auto& [fieldName, value] : parsed.fields) {
    if (!EqualsNoCase(fieldName, name)) continue;
    if (found) joined += ',';
    joined += value;
    found = true;
  }
  // The mark keeps a request without the field apart from one that sends it empty; the two give
  // different Vary keys.
  return found ? joined : std::string("\x01");
}

// The corrected initial age (RFC 9111 4.2.3) of a message with `fields` received at
// `responseTime` for a request sent at `requestTime`: an Age the message could not say as one
// plain number makes it older than any lifetime.
int64_t InitialAge(const std::vector<CCachedResponseHeader::Field>& fields, const std::string* date,
                   int64_t requestTime, int64_t responseTime) {
  int64_t ageValue = 0;
  bool ageKnown = true;
  int ageLines = 0;
  for (const auto& [name, value] : fields) {
    if (!EqualsNoCase(name, "Age")) continue;
    ++ageLines;
    // A second Age line makes the age unknown even if both lines are plain numbers, because the
    // count is then no longer 1.
    ageKnown = ageLines == 1 && ReadDelta(value, &ageValue);
  }
  if (!ageKnown) return kUnknownAge;
  int64_t dateValue = responseTime;
  if (date != nullptr) ParseHttpDate(*date, &dateValue);
  // Both differences stop at 0, so a Date ahead of our clock or a clock set back cannot make the
  // response younger than new.
  const int64_t apparentAge = std::max<int64_t>(0, responseTime - dateValue);
  const int64_t delay = std::max<int64_t>(0, responseTime - requestTime);
  // Takes the more pessimistic estimate. With a Date 100 seconds before the response, an Age of 30
  // and a request that took 2 seconds, it compares 100 with 32 and returns 100.
  return std::max(apparentAge, ageValue + delay);
}

}  // namespace

// Returns false for a response that is not to be stored: no complete header, one longer than
// kMaxBytes, no readable status, or a no-store or private directive. `requestBlock` is the request
// this response answered; its fields named by Vary are remembered for Selects.
bool CCachedResponseHeader::Take(std::string_view block, std::string_view requestBlock, int64_t requestTime,
                                 int64_t responseTime) {
  const std::ptrdiff_t end = FindHeaderEnd(block);
  if (end < 0 || static_cast<size_t>(end) > kMaxBytes) return false;
  ParsedBlock parsed = ParseBlock(block);
  const int32_t status = GetStatus(parsed.statusLine);
  if (status <= 0) return false;
  const size_t blank = parsed.statusLine.find(' ');
  // In "HTTP/1.1 200 OK" the second blank is at 12 and the reason is "OK". With "HTTP/1.1 200"
  // there is none, and the reason comes from the status.
  const size_t second = parsed.statusLine.find(' ', blank + 1);
  m_status = status;
  m_reason = second == std::string_view::npos ? std::string()
                                              : std::string(Trim(parsed.statusLine.substr(second + 1)));
  if (m_reason.empty()) m_reason = CHttpCacheEntry::ReasonOf(status);

  // The directive's value is not looked at, so private="Set-Cookie" refuses the whole response
  // just as a bare private does.
  const std::vector<Directive> directives = ParseDirectives(parsed.fields);
  if (FindDirective(directives, "no-store") != nullptr || FindDirective(directives, "private") != nullptr)
    return false;

  // The Age the origin (or a cache before us) gave is read before the field is dropped.
  m_initialAge = InitialAge(parsed.fields, FirstValue(parsed.fields, "Date"), requestTime, responseTime);
  m_fields = EndToEnd(std::move(parsed.fields));
  // From here on a stored header has a Date, which is also what Derive measures Expires from.
  if (FirstValue(m_fields, "Date") == nullptr) m_fields.emplace_back("Date", FormatHttpDate(responseTime));
  m_responseTime = responseTime;
  Derive();
  // Has to follow Derive, which fills m_varyNames. With "Vary: *" no key is needed, since Selects
  // refuses before comparing.
  m_varyKey = m_varyStar ? std::string() : VaryKey(requestBlock);
  return true;
}

// Leaves this object unchanged and returns the merged copy. The status, the reason and the Vary
// key stay those of the stored response; a field the 304 does not mention keeps its stored value.
CCachedResponseHeader CCachedResponseHeader::Updated(std::string_view block304, int64_t requestTime,
                                                     int64_t responseTime) const {
  CCachedResponseHeader updated = *this;
  ParsedBlock parsed = ParseBlock(block304);
  // The 304's own Age, and the Date the stored copy keeps after it, restart the age.
  const std::vector<Field> received = parsed.fields;
  std::vector<Field> fresh = EndToEnd(std::move(parsed.fields));
  // These describe the stored body, which a 304 does not replace, so the stored values stay and
  // the 304's are ignored, even where the stored header has none.
  static constexpr std::string_view kKept[] = {"Content-Encoding", "Content-MD5", "Content-Range", "ETag"};
  std::erase_if(fresh, [](const Field& field) {
    return std::any_of(std::begin(kKept), std::end(kKept),
                       [&](std::string_view kept) { return EqualsNoCase(field.first, kept); });
  });
  // The 304 speaks for now: without a Date of its own, the time it came is the stored Date.
  if (FirstValue(fresh, "Date") == nullptr) fresh.emplace_back("Date", FormatHttpDate(responseTime));
  // All old values are erased before anything is appended. In a single loop, the second of two
  // Set-Cookie fields from the 304 would erase the first one just added.
  for (const Field& field : fresh) {
    std::erase_if(updated.m_fields,
                  [&](const Field& stored) { return EqualsNoCase(stored.first, field.first); });
  }
  // Fields of one name stay together, in the order the 304 sent them.
  for (Field& field : fresh) updated.m_fields.push_back(std::move(field));
  updated.m_responseTime = responseTime;
  updated.m_initialAge =
      InitialAge(received, FirstValue(updated.m_fields, "Date"), requestTime, responseTime);
  updated.Derive();
  return updated;
}

// Starts by resetting what it sets conditionally, because Updated runs it on a copy that still
// carries the old results. Without max-age, s-maxage or Expires, m_hasLifetime stays false, which
// is different from a lifetime of 0.
void CCachedResponseHeader::Derive() {
  m_hasLifetime = false;
  m_lifetime = 0;
  const std::vector<Directive> directives = ParseDirectives(m_fields);
  // The engine is a shared cache: s-maxage first; a directive without a readable number
  // leaves the response stale rather than to the engine's own rules.
  int64_t seconds = 0;
  // The choice goes by presence, not by readability: "s-maxage=x, max-age=60" gives a lifetime of
  // 0, not 60.
  if (const Directive* sMaxAge = FindDirective(directives, "s-maxage")) {
    m_hasLifetime = true;
    m_lifetime = ReadDelta(sMaxAge->value, &seconds) ? seconds : 0;
  } else if (const Directive* maxAge = FindDirective(directives, "max-age")) {
    m_hasLifetime = true;
    m_lifetime = ReadDelta(maxAge->value, &seconds) ? seconds : 0;
  } else if (const std::string* expires = FirstValue(m_fields, "Expires")) {
    m_hasLifetime = true;
    int64_t expiresAt = 0;
    int64_t dateValue = m_responseTime;
    if (const std::string* date = FirstValue(m_fields, "Date")) ParseHttpDate(*date, &dateValue);
    // Expires is measured against the response's Date, not our clock, so a difference between the
    // two clocks does not matter. An Expires 600 seconds after Date gives 600; one before Date, or
    // one that cannot be parsed, gives 0.
    m_lifetime = ParseHttpDate(*expires, &expiresAt) ? std::max<int64_t>(0, expiresAt - dateValue) : 0;
  }
  m_noCache = FindDirective(directives, "no-cache") != nullptr;
  // s-maxage counts here too, since for a shared cache it carries the meaning of proxy-revalidate.
  m_mustRevalidate = FindDirective(directives, "must-revalidate") != nullptr ||
                     FindDirective(directives, "proxy-revalidate") != nullptr ||
                     FindDirective(directives, "s-maxage") != nullptr;
  m_varyNames.clear();
  m_varyStar = false;
  for (std::string& name : ListElements(m_fields, "Vary")) {
    // One star anywhere in the list is enough, whatever names stand beside it.
    if (name == "*") {
      m_varyStar = true;
      continue;
    }
    m_varyNames.push_back(ToLowerAscii(name));
  }
  const std::string* etag = FirstValue(m_fields, "ETag");
  m_etag = etag ? *etag : std::string();
  const std::string* lastModified = FirstValue(m_fields, "Last-Modified");
  m_lastModifiedText = lastModified ? *lastModified : std::string();
}

// One line for each Vary name, in the header's order, such as "accept-language:en". Names are
// lowered but values are compared exactly, so "en" and "EN" are different variants.
std::string CCachedResponseHeader::VaryKey(std::string_view requestBlock) const {
  std::string key;
  for (const std::string& name : m_varyNames) {
    key.append(name).append(":").append(RequestFieldValues(requestBlock, name)).append("\n");
  }
  return key;
}

// Tells whether the stored response may answer this request as far as Vary goes. Its age is not
// considered here.
bool CCachedResponseHeader::Selects(std::string_view requestBlock) const {
  if (m_varyStar) return false;
  if (m_varyNames.empty()) return true;
  return VaryKey(requestBlock) == m_varyKey;
}

bool CCachedResponseHeader::MatchesIfNoneMatch(std::string_view ifNoneMatch) const {
  // A lone star matches any stored response, so it is tested before the missing ETag turns the
  // request away.
  if (Trim(ifNoneMatch) == "*") return true;
  if (m_etag.empty()) return false;
  // Drops the weak mark so that both sides are compared weakly: a stored W/"v1" matches "v1" in
  // the request. The quotes stay part of the tag, and its case matters.
  auto opaque = [](std::string_view tag) {
    tag = Trim(tag);
    if (tag.size() >= 2 && (tag[0] == 'W' || tag[0] == 'w') && tag[1] == '/') tag.remove_prefix(2);
    return tag;
  };
  const std::string_view stored = opaque(m_etag);
  std::string_view rest = ifNoneMatch;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view tag = opaque(rest.substr(0, comma));
    if (tag == "*" || (!tag.empty() && tag == stored)) return true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

// Time since the arrival is added to the age it arrived with: 40 on arrival and 25 seconds in the
// cache make 65. A clock set back adds nothing.
int64_t CCachedResponseHeader::CurrentAge(int64_t now) const {
  return m_initialAge + std::max<int64_t>(0, now - m_responseTime);
}

// Builds a complete header ending in its blank line. `extra` goes in unchanged between the fields,
// so each line in it must bring its own CR LF and it must not hold a blank line.
std::string CCachedResponseHeader::Block(int64_t contentLength, int64_t now, std::string_view extra) const {
  std::string block;
  block.reserve(64 + Footprint() + extra.size());
  block.append("HTTP/1.0 ").append(std::to_string(m_status)).append(" ").append(m_reason).append("\r\n");
  for (const auto& [name, value] : m_fields) block.append(name).append(": ").append(value).append("\r\n");
  // An unknown age is far above kMaxDelta and goes out as 2147483647.
  block.append("Age: ").append(std::to_string(std::min(CurrentAge(now), kMaxDelta))).append("\r\n");
  block.append(extra);
  block.append("Content-length: ").append(std::to_string(contentLength)).append("\r\n\r\n");
  return block;
}

// Returns whole lines without a closing blank line, or an empty string when none of these fields
// is stored.
std::string CCachedResponseHeader::NotModifiedFields() const {
  static constexpr std::string_view kRepeated[] = {"Cache-Control", "Content-Location", "ETag", "Expires",
                                                   "Vary"};
  std::string lines;
  for (const auto& [name, value] : m_fields) {
    if (std::any_of(std::begin(kRepeated), std::end(kRepeated),
                    [&](std::string_view repeated) { return EqualsNoCase(name, repeated); }))
      lines.append(name).append(": ").append(value).append("\r\n");
  }
  return lines;
}

// An estimate in bytes, not an exact count: it adds string capacities, which for short strings may
// lie inside the object already counted.
size_t CCachedResponseHeader::Footprint() const {
  size_t bytes = sizeof(*this) + m_reason.capacity() + m_varyKey.capacity() + m_etag.capacity() +
                 m_lastModifiedText.capacity() + m_fields.capacity() * sizeof(Field);
  for (const auto& [name, value] : m_fields) bytes += name.capacity() + value.capacity();
  for (const std::string& name : m_varyNames) bytes += sizeof(name) + name.capacity();
  return bytes;
}

// The order and types here must match Read step by step; a change to either needs a new kVersion,
// or older archives would be misread.
void CCachedResponseHeader::Write(tz::Archive& ar) const {
  ar.WriteInt32(kVersion);
  ar.WriteInt32(m_status);
  ar.WriteString(m_reason);
  ar.WriteCount(static_cast<uint32_t>(m_fields.size()));
  for (const auto& [name, value] : m_fields) {
    ar.WriteString(name);
    ar.WriteString(value);
  }
  ar.WriteTime(m_responseTime);
  // The cut makes the age fit 32 bits. An unknown age is written as kMaxDelta, which Read takes as
  // the sign to restore kUnknownAge.
  ar.WriteInt32(static_cast<int32_t>(std::min(m_initialAge, kMaxDelta)));
  ar.WriteString(m_varyKey);
}

void CCachedResponseHeader::Read(tz::Archive& ar) {
  // Another version is refused before any member is touched.
  if (ar.ReadInt32() != kVersion)
    throw tz::ArchiveError(tz::ArchiveError::Kind::kBadData, "stored header version");
  m_status = ar.ReadInt32();
  m_reason = ar.ReadString();
  // A field is at least its two length bytes.
  const uint32_t count = ar.ReadCount(2);
  m_fields.clear();
  m_fields.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = ar.ReadString();
    std::string value = ar.ReadString();
    m_fields.emplace_back(std::move(name), std::move(value));
  }
  m_responseTime = ar.ReadTime();
  const int32_t initialAge = ar.ReadInt32();
  // A negative age in the archive is raised to 0, so the age never starts below that of a new
  // response.
  m_initialAge = initialAge >= kMaxDelta ? kUnknownAge : std::max(initialAge, 0);
  m_varyKey = ar.ReadString();
  // Comes last because the Expires rule needs both the fields and m_responseTime. The Vary key is
  // taken from the archive, as the original request is no longer at hand to build it.
  Derive();
}
