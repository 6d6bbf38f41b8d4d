/*
 * Turns the text of a request or response header into typed fields, and builds a URL or an archive
 * record from them. Parse clears the fields, splits the first line into method and target, settles
 * host and port, then looks up the named fields in an index of the header lines. The start of the
 * block decides whether request or response rules apply to cookies and caching. Presence flags are
 * kept apart from values, so an empty field differs from an absent one. GetUrl and Serialize work
 * only on what the record holds and never return to the text.
 */
#include "engine/proxy/records/HttpHeader.h"

#include <algorithm>
#include <limits>

#include "engine/proxy/records/HostPortKey.h"
#include "platform/core/Clock.h"

TZ_IMPLEMENT_RECORD(CHttpHeader);

namespace {

// A request target that begins with a scheme ("http://host/..."): the length of the scheme
// with its "://", else 0. A "://" further in (a query holding a URL) does not count.
size_t SchemeLength(std::string_view target) {
  size_t pos = 0;
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (target.empty() || !isAlpha(target[0])) return 0;
  while (pos < target.size() && (isAlpha(target[pos]) || (target[pos] >= '0' && target[pos] <= '9') ||
                                 target[pos] == '+' || target[pos] == '-' || target[pos] == '.')) {
    ++pos;
  }
  return target.substr(pos).starts_with("://") ? pos + 3 : 0;
}

// A port text: 1 to 65535 in digits alone, else 0, which no request may name (a port the
// browser wrote wrongly must not turn into port 80).
int32_t PortOf(std::string_view text) {
  text = TrimBlanks(text);
  // Checking for digits first means that "+80" and "80x" give 0 whatever ReadDecimal would accept.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return 0;
  int64_t port = 0;
  if (!ReadDecimal(text, &port) || port < 1 || port > 65535) return 0;
  return static_cast<int32_t>(port);
}

// "host" or "host:port": the host trimmed and lower-cased, and whether a colon names a port
// (with its text in `portText`).
std::string HostOf(std::string_view authority, std::string* portText, bool* hasPort) {
  const size_t colon = authority.find(':');
  *hasPort = colon != std::string_view::npos;
  *portText = *hasPort ? authority.substr(colon + 1) : std::string_view();
  // Without a colon the length is npos, so the whole text is the host.
  return ToLowerAscii(TrimBlanks(authority.substr(0, colon)));
}

// Digits only (blanks around them aside), within 64 bits.
bool ReadContentLength(std::string_view text, int64_t* length) {
  text = TrimBlanks(text);
  if (text.empty()) return false;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    // The test comes before the multiplication because signed overflow is undefined. It still
    // admits the largest value, 9223372036854775807, and refuses the same number ending in 8.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *length = value;
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  return FindNoCase(text, part) >= 0;
}

// Every Cache-Control line of a header area, joined with commas (a message may split its
// directives over several lines).
std::string CacheControlOf(std::string_view area) {
  std::string joined;
  constexpr std::string_view kName = "Cache-Control:";
  size_t at = 0;
  while (at < area.size()) {
    size_t end = FindLineBreak(area, at);
    if (end == std::string_view::npos) end = area.size();
    const std::string_view line = area.substr(at, end - at);
    // The name has to begin the line, so the search is held to a slice of its own length and must
    // match at 0.
    if (line.size() >= kName.size() && FindNoCase(line.substr(0, kName.size()), kName) == 0) {
      if (!joined.empty()) joined += ',';
      joined.append(TrimBlanks(line.substr(kName.size())));
    }
    at = end + 1;
  }
  return joined;
}

// Whether a directive list holds `max-age=0` as a directive of its own.
bool HasMaxAgeZero(std::string_view directives) {
  std::string_view rest = directives;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string value = ToLowerAscii(TrimBlanks(rest.substr(0, comma)));
    // Whole directives are compared, so a longer one such as "x-max-age=0" does not match.
    if (value == "max-age=0" || value == "max-age=\"0\"") return true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return false;
}

}  // namespace

CHttpHeader::CHttpHeader() {
  m_scheduleTime = tz::WallTime();
  m_cachedUsedTime = m_scheduleTime;
}

CHttpHeader::CHttpHeader(std::string_view block, PrivateFields privateFields) : CHttpHeader() {
  Parse(block, privateFields);
}

void CHttpHeader::Parse(std::string_view block, PrivateFields privateFields) {
  Parse(block, privateFields, FindHeaderEnd(block));
}

void CHttpHeader::Parse(std::string_view block, PrivateFields privateFields, std::ptrdiff_t headerEnd) {
  // Only the fields part is assigned: a reused record keeps nothing of its previous message, and
  // the rest of the object is untouched.
  static_cast<HttpHeaderFields&>(*this) = HttpHeaderFields();
  m_scheduleTime = tz::WallTime();
  m_cachedUsedTime = m_scheduleTime;
  m_parsed = true;

  const std::string_view area = HeaderFieldArea(block, headerEnd);
  std::string value;
  const CHeaderFieldLines lines(area);
  // The lambdas below share `value`, so a result must be used or copied before the next lookup.
  auto field = [&](std::string_view name) { return lines.Get(name, &value); };
  auto text = [&](std::string_view name, bool* has, std::string* out) {
    *has = field(name);
    *out = value;
  };
  // A date that does not parse counts as absent, and its time keeps the default.
  auto date = [&](std::string_view name, bool* has, int64_t* out) {
    *has = field(name) && ParseHttpDate(value, out);
  };

  // The request line (or a response's status line): method, target, version.
  const std::ptrdiff_t lineEnd = FindLineEnd(block);
  const std::string_view line = lineEnd < 0 ? block : block.substr(0, static_cast<size_t>(lineEnd));
  const size_t blank = line.find(' ');
  std::string_view target;
  if (blank == std::string_view::npos) {
    m_method = TrimBlanks(line);
  } else {
    m_method = TrimBlanks(line.substr(0, blank + 1));
    m_hasPath = true;
    target = line.substr(blank + 1);
    // Without a version the rest of the line is the target. A status line goes through here too:
    // "HTTP/1.1 200 OK" gives the method "HTTP/1.1" and the target "200 OK".
    target = TrimBlanks(target.substr(0, target.find(" HTTP/")));
  }

  // Host and port: from the line for absolute-form and CONNECT, else from "Host:".
  std::string portText;
  bool hasPort = false;
  bool portFromLine = false;
  if (const size_t schemeLength = SchemeLength(target); schemeLength > 0) {
    m_absolute = true;
    m_scheme = ToLowerAscii(target.substr(0, schemeLength));
    const std::string_view rest = target.substr(schemeLength);
    const size_t slash = rest.find('/');
    // With no slash the path stays empty, and GetUrl supplies the "/".
    if (slash != std::string_view::npos) m_path = rest.substr(slash);
    m_hasHost = true;
    m_host = HostOf(rest.substr(0, slash), &portText, &hasPort);
    // Set even when the line names no port, so that a "Port:" field cannot change the address the
    // line gave.
    portFromLine = true;
  } else {
    m_path = target;
    if (target.find('/') != std::string_view::npos) m_scheme = "http://";
    if (m_method == "CONNECT") {
      m_hasHost = true;
      m_host = HostOf(target, &portText, &hasPort);
      portFromLine = true;
    } else if (field("Host:")) {
      m_hasHost = true;
      m_host = HostOf(value, &portText, &hasPort);
    }
  }
  if (!hasPort && !portFromLine && field("Port:")) {
    portText = value;
    hasPort = true;
  }
  // "Host: h" gives 80, but "Host: h:abc" and "Host: h:" give 0, because a colon counts as naming
  // a port.
  m_port = hasPort ? PortOf(portText) : kHttpDefaultPort;

  m_status = GetStatus(block);
  const bool isResponse = block.starts_with("HTTP/") || block.starts_with("http/");
  m_headerLength = static_cast<int32_t>(std::min<std::ptrdiff_t>(headerEnd, INT32_MAX));

  if (field("Content-Length:")) {
    int64_t length = 0;
    if (ReadContentLength(value, &length)) {
      m_contentLength = length;
    } else {
      // The flag tells a malformed length, such as "12a", from a missing one.
      m_badContentLength = true;
    }
  }
  if (field("Content-type:")) {
    m_contentType = value;
    m_contentClass = ClassifyContentTypeValue(value);
  }

  date("Date:", &m_hasDate, &m_date);
  date("Last-Modified:", &m_hasLastModified, &m_lastModified);
  date("If-Modified-Since:", &m_hasIfModifiedSince, &m_ifModifiedSince);
  date("Expires:", &m_hasExpires, &m_expires);

  text("User-Agent:", &m_hasUserAgent, &m_userAgent);
  text("Accept-Language:", &m_hasAcceptLanguage, &m_acceptLanguage);
  text("Accept-Charset:", &m_hasAcceptCharset, &m_acceptCharset);
  text("Accept:", &m_hasAccept, &m_accept);
  text("Pragma:", &m_hasPragma, &m_pragma);
  m_noCache = m_hasPragma && ContainsNoCase(m_pragma, "no-cache");

  // The status has to be read before this, since a Location on any other status is ignored.
  if (m_status == 301 || m_status == 302) text("Location:", &m_hasLocation, &m_location);

  // A response carries its cookie as Set-Cookie; the cache decides from this field.
  text("Cookie:", &m_hasCookie, &m_cookie);
  if (!m_hasCookie && isResponse) text("Set-Cookie:", &m_hasCookie, &m_cookie);

  const std::string cacheControl = CacheControlOf(area);
  if (!isResponse) {
    m_hasAuthorization = field("Authorization:");
    m_hasRange = field("Range:");
    text("If-None-Match:", &m_hasIfNoneMatch, &m_ifNoneMatch);
    // "no-cache" may appear anywhere in the joined list, but a zero max-age must be a directive by
    // itself.
    m_ccNoCache = ContainsNoCase(cacheControl, "no-cache") || HasMaxAgeZero(cacheControl);
  } else {
    // "private" sets the same flag as "no-store", also in the form that carries a field list.
    m_noStore = ContainsNoCase(cacheControl, "no-store") || ContainsNoCase(cacheControl, "private");
    m_hasVary = field("Vary:") && !TrimBlanks(value).empty();
    // An empty value or "identity" means the body is not encoded, so neither sets the flag.
    m_contentEncoded = field("Content-Encoding:") && !TrimBlanks(value).empty() &&
                       ToLowerAscii(TrimBlanks(value)) != "identity";
  }

  // A browser talking to a proxy says Proxy-Connection for Connection.
  text("Connection:", &m_hasConnection, &m_connection);
  if (!m_hasConnection) text("Proxy-Connection:", &m_hasConnection, &m_connection);
  m_keepAlive = m_hasConnection && ContainsNoCase(m_connection, "keep-alive");

  // Unless the caller asks for these fields, their flags stay false and the schedule time stays
  // the clock reading taken above, even if the message contains them.
  if (privateFields == PrivateFields::kRead) {
    text(kPrecacheDepthField, &m_hasPrecacheDepth, &m_precacheDepth);
    text(kPrecacheClientField, &m_hasPrecacheClient, &m_precacheClient);
    text(kPrecacheMaxDepthField, &m_hasPrecacheMaxDepth, &m_precacheMaxDepth);
    text(kSchedulerItemField, &m_hasSchedulerItem, &m_schedulerItem);
    text(kDontStoreField, &m_hasDontStore, &m_dontStore);
    int64_t scheduleTime = 0;
    // The value has to fit 32 unsigned bits: 4294967295 is taken, 4294967296 is ignored.
    if (field(kScheduleTimeField) && ReadDecimal(value, &scheduleTime) && scheduleTime >= 0 &&
        scheduleTime <= int64_t{std::numeric_limits<uint32_t>::max()}) {
      m_hasScheduleTime = true;
      m_scheduleTime = scheduleTime;
    }
  }
}

bool CHttpHeader::IsDontStore() const {
  int64_t value = 0;
  // A field that is present but reads as 0, or that ReadDecimal refuses, counts as not set.
  return m_hasDontStore && ReadDecimal(m_dontStore, &value) && value != 0;
}

std::string CHttpHeader::GetUrl() const {
  std::string_view path = m_path;
  if (const size_t schemeLength = SchemeLength(path); schemeLength > 0) {
    // The search starts behind the "://", or it would find the scheme's own slashes.
    const size_t slash = path.find('/', schemeLength);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  std::string url = m_scheme;
  // The extra byte is for the "/" that may be inserted, so the appends below fit without growing
  // the string again.
  url.reserve(url.size() + HostPortKeySize(m_host) + path.size() + 1);
  AppendHostPort(url, m_host, m_port);
  if (!path.starts_with('/')) url += '/';
  url += path;
  return url;
}

// The order of the calls is the stored format. Fields without a call, such as m_noStore and
// m_hasVary, do not travel, and loading leaves them as they were.
void CHttpHeader::Serialize(tz::Archive& ar) {
  // No CTzObject part: the object message's header carries the id.
  ar.IoVersion(kVersion);  // one version so far; its reader takes every version alike
  ar.Io(m_method);
  ar.Io(m_path);
  ar.Io(m_hasPath);
  ar.Io(m_scheme);
  ar.Io(m_absolute);
  ar.Io(m_status);
  // The stored length has 32 bits, so 5000000000 is written as 2147483647. The local is copied
  // back only on loading; otherwise saving would cut the record's own value.
  int32_t contentLength = static_cast<int32_t>(std::min<int64_t>(m_contentLength, INT32_MAX));
  ar.Io(contentLength);
  if (ar.IsLoading()) m_contentLength = contentLength;
  ar.Io(m_contentClass);
  ar.Io(m_contentType);
  ar.Io(m_headerLength);
  ar.Io(m_hasDate);
  ar.IoTime(m_date);
  ar.Io(m_hasLastModified);
  ar.IoTime(m_lastModified);
  ar.Io(m_hasIfModifiedSince);
  ar.IoTime(m_ifModifiedSince);
  ar.Io(m_hasHost);
  ar.Io(m_host);
  ar.Io(m_port);
  ar.Io(m_hasUserAgent);
  ar.Io(m_userAgent);
  ar.Io(m_hasAcceptLanguage);
  ar.Io(m_acceptLanguage);
  ar.Io(m_hasAcceptCharset);
  ar.Io(m_acceptCharset);
  ar.Io(m_hasAccept);
  ar.Io(m_accept);
  ar.Io(m_hasPragma);
  ar.Io(m_pragma);
  ar.Io(m_clientAddress);
  ar.Io(m_serverAddress);
  ar.Io(m_hasPrecacheDepth);
  ar.Io(m_precacheDepth);
  ar.Io(m_hasPrecacheClient);
  ar.Io(m_precacheClient);
  ar.Io(m_hasPrecacheMaxDepth);
  ar.Io(m_precacheMaxDepth);
  ar.Io(m_parsed);
  ar.Io(m_hasLocation);
  ar.Io(m_location);
  ar.Io(m_hasScheduleTime);
  ar.IoTime(m_scheduleTime);
  ar.Io(m_transferred);
  ar.Io(m_expected);
  ar.Io(m_connectionId);
  ar.IoTime(m_cachedStoredTime);
  ar.IoTime(m_cachedUsedTime);
  ar.Io(m_hasCookie);
  ar.Io(m_cookie);
  ar.Io(m_noCache);
  // Here the time comes before its flag, unlike the other dates, and swapping the two would
  // misread stored records.
  ar.IoTime(m_expires);
  ar.Io(m_hasExpires);
  ar.Io(m_hasConnection);
  ar.Io(m_connection);
  ar.Io(m_keepAlive);
  ar.Io(m_hasDontStore);
  ar.Io(m_dontStore);
  ar.Io(m_hasSchedulerItem);
  ar.Io(m_schedulerItem);
}
