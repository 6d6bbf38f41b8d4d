/*
 * Turns the bytes a browser sent into the bytes that go upstream. Prepare reads the request line,
 * settles the host and port, cuts the body to its announced length and hands the rest to
 * PrepareRequest, which writes the header block anew. AskToKeepConnection may then edit that
 * result, and it relies on the exact close line PrepareRequest wrote. The functions share no
 * state, but the string views point into the caller's bytes, which must outlive them.
 */
#include "engine/proxy/connection/RequestPreparation.h"

#include <algorithm>
#include <vector>

#include "engine/proxy/records/HttpHeader.h"
#include "engine/proxy/records/HttpHeaderText.h"

namespace request_preparation {

namespace {

// The text is cut to the prefix's length before the search, so a match further along the line
// can't count and long lines aren't scanned.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && FindNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

// A negative end means that no end was found, and then all the bytes count as header. Prepare also
// uses this to cut the first line out of the header.
std::string_view HeaderOf(std::string_view bytes, std::ptrdiff_t headerEnd) {
  return headerEnd < 0 ? bytes : bytes.substr(0, static_cast<size_t>(headerEnd));
}

}  // namespace

bool SplitRequestLine(std::string_view line, RequestLine* out) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return false;
  // The outer two blanks are the separators, so a target with blanks inside stays whole: "GET /a b
  // HTTP/1.0" gives the target "/a b". A line with a single blank has no version and is refused.
  // After a refusal the output may be partly filled.
  const size_t last = line.rfind(' ');
  if (last == first) return false;
  out->method = line.substr(0, first);
  out->target = TrimBlanks(line.substr(first + 1, last - first - 1));
  out->version = line.substr(last + 1);
  if (out->target.empty() || !StartsWithNoCase(out->version, "HTTP/")) return false;
  for (char c : out->method) {
    // Where char is signed, bytes above 127 are negative and fail the first test; where it is
    // unsigned, they fail the second. Both tests are needed for the same result on each platform.
    if (c <= ' ' || c >= 127) return false;
  }
  return true;
}

bool ParseConnectTarget(std::string_view target, std::string* host, int32_t* port) {
  // The last colon separates the port, so a bracketed IPv6 target such as "[::1]:443" gives the
  // host "[::1]" and port 443.
  const size_t colon = target.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view digits = target.substr(colon + 1);
  int64_t value = 0;
  // The extra digit check refuses forms such as "443x" whatever ReadDecimal itself accepts. Host
  // and port are written only after every check has passed.
  if (!ReadDecimal(digits, &value) || value <= 0 || value > 65535 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  *host = ToLowerAscii(target.substr(0, colon));
  *port = static_cast<int32_t>(value);
  return true;
}

std::string PrepareRequest(std::string_view block, bool originForm) {
  return PrepareRequest(block, FindHeaderEnd(block), originForm);
}

std::string PrepareRequest(std::string_view block, std::ptrdiff_t headerEnd, bool originForm) {
  const std::string_view header = HeaderOf(block, headerEnd);
  const std::string_view body =
      headerEnd < 0 ? std::string_view() : block.substr(static_cast<size_t>(headerEnd));

  // Split the header into lines, whatever line ends the browser used.
  std::vector<std::string_view> lines;
  std::string_view rest = header;
  while (!rest.empty()) {
    const std::ptrdiff_t end = FindLineEnd(rest);
    if (end < 0) {
      lines.push_back(rest);
      break;
    }
    lines.push_back(rest.substr(0, static_cast<size_t>(end)));
    size_t skip = static_cast<size_t>(end) + 1;
    // A CR followed by LF is one line end, so both are skipped; otherwise the LF would begin an
    // extra empty line.
    if (rest[static_cast<size_t>(end)] == '\r' && skip < rest.size() && rest[skip] == '\n') ++skip;
    rest.remove_prefix(skip);
  }
  if (lines.empty()) return std::string();
  RequestLine line;
  if (!SplitRequestLine(lines[0], &line)) return std::string();
  const bool connect = line.method == "CONNECT";

  std::string out;
  out.reserve(block.size() + 32);
  if (connect) {
    out.append(lines[0]);
  } else {
    std::string_view target = line.target;
    if (originForm) {
      const size_t scheme = target.find("://");
      if (scheme != std::string_view::npos) {
        const size_t slash = target.find('/', scheme + 3);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      }
    }
    out.append(line.method).append(" ").append(target).append(" HTTP/1.0");
  }
  out += "\r\n";
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view field = lines[i];
    // This also drops the blank line that closed the browser's block; the new block gets its own
    // after the last field.
    if (field.empty()) continue;
    if (StartsWithNoCase(field, "Proxy-Connection:") || StartsWithNoCase(field, "Tz-")) continue;
    if (!connect && (StartsWithNoCase(field, "Connection:") || StartsWithNoCase(field, "Keep-Alive:")))
      continue;
    out.append(field).append("\r\n");
  }
  if (!connect) out += "Connection: close\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

bool AskToKeepConnection(std::string& prepared) {
  // The leading line end makes this match a whole line only, not the tail of another field. The
  // spelling must stay the same as the line PrepareRequest appends.
  static constexpr std::string_view kClose = "\r\nConnection: close\r\n";
  const std::ptrdiff_t end = FindHeaderEnd(prepared);
  if (end < 0) return false;
  // Only the header block is searched, so the same text in a body stays untouched. The replacement
  // is longer than the original, so views into the string are invalid afterwards.
  const size_t at = std::string_view(prepared).substr(0, static_cast<size_t>(end)).find(kClose);
  if (at == std::string_view::npos) return false;
  prepared.replace(at, kClose.size(), "\r\nConnection: keep-alive\r\n");
  return true;
}

PreparedRequest Prepare(std::string_view bytes, const CHttpHeader& request, bool upstream) {
  PreparedRequest prepared;
  // The parse of these bytes found where their header block ends.
  const std::ptrdiff_t headerEnd = request.m_headerLength;
  const std::string_view header = HeaderOf(bytes, headerEnd);
  const std::ptrdiff_t lineEnd = FindLineEnd(header);
  RequestLine line;
  if (!SplitRequestLine(HeaderOf(header, lineEnd), &line)) return prepared;
  prepared.connect = line.method == "CONNECT";
  if (prepared.connect) {
    if (!ParseConnectTarget(line.target, &prepared.targetHost, &prepared.targetPort)) return prepared;
  } else {
    prepared.targetHost = request.m_host;
    prepared.targetPort = request.m_port;
    // A target without a scheme counts as http. Other schemes pass only when an upstream proxy
    // takes the request.
    const bool httpScheme = !request.m_absolute || request.m_scheme == "http://";
    if (prepared.targetHost.empty() || prepared.targetPort <= 0 || prepared.targetPort > 65535 ||
        (!httpScheme && !upstream))
      return prepared;
  }

  const size_t blockEnd = headerEnd < 0 ? bytes.size() : static_cast<size_t>(headerEnd);
  std::string_view after = bytes.substr(blockEnd);
  if (!prepared.connect) {
    const int64_t announced = request.m_contentLength;
    const bool unbounded = announced < 0 && request.m_method == "POST";
    if (!unbounded) {
      // With 10 bytes announced and 4 here, all 4 are kept and bodyLeft becomes 6; with 15 here,
      // 10 are kept and bodyLeft is 0. A GET without a length counts as 0, so nothing after its
      // header is kept.
      const int64_t body = std::max<int64_t>(announced, 0);
      after =
          after.substr(0, static_cast<size_t>(std::min<int64_t>(body, static_cast<int64_t>(after.size()))));
      prepared.bodyLeft = body - static_cast<int64_t>(after.size());
    }
  }
  // The kept body directly follows the header, so one cut covers both. The target is reduced to
  // its path only when no upstream proxy is used.
  prepared.bytes = PrepareRequest(bytes.substr(0, blockEnd + after.size()), headerEnd, !upstream);
  prepared.ok = !prepared.bytes.empty();
  return prepared;
}

std::string_view BytesAfterHeader(std::string_view prepared) {
  const std::ptrdiff_t end = FindHeaderEnd(prepared);
  return end < 0 ? std::string_view() : prepared.substr(static_cast<size_t>(end));
}

}  // namespace request_preparation
