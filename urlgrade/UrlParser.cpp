/*
 * Cuts a URL into host text and path text, then normalises each into the fixed fields of the
 * parsed structure. ParseUrl finds the boundaries, NormaliseHost cleans the host and sets the
 * numeric flag, and SplitPath fills the segments and sets the query and personal-page flags. The
 * helpers only add flags and count segments upwards, so they depend on the zeroed storage.
 */
#include "urlgrade/UrlParser.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "urlgrade/TextOps.h"

namespace urlgrade {

namespace {

// Working limits: the host is handled in 511 characters, the path in 2047.
constexpr size_t kHostWork = 511;
constexpr size_t kPathWork = 2047;

bool IsNumericHost(std::string_view host) {
  // Empty and one-character hosts are not numeric. No dot is required, so a plain number such as
  // 12345 counts.
  if (host.size() < 2) return false;
  for (char c : host)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Every octet after the first loses up to two leading zeros, each only when it is not the
// whole octet followed by a dot ('010' first stays, '.001.' -> '.1.', a last '00' empties).
std::string NormaliseNumeric(std::string_view host) {
  std::string out;
  out.reserve(host.size());
  size_t i = 0;
  while (i < host.size()) {
    const char c = host[i++];
    out += c;
    if (c != '.') continue;
    for (int k = 0; k < 2; ++k) {
      if (i < host.size() && host[i] == '0' && (i + 1 >= host.size() || host[i + 1] != '.'))
        ++i;
      else
        break;
    }
  }
  return out;
}

std::string NormaliseHost(std::string_view text, uint8_t* flags) {
  std::string host;
  for (char c : text.substr(0, kHostWork)) {
    if (c == '\\') continue;
    if (c == '@') {
      // What came before was user information, so USER@HOST leaves HOST.
      host.clear();
      continue;
    }
    host += UpperAscii(c);
  }
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (IsNumericHost(host)) {
    *flags |= kParsedNumericHost;
    host = NormaliseNumeric(host);
  }
  return host;
}

// Fills the segments from the text after the first slash: docs/%7Ejoe/a.html?x gives DOCS, ~JOE
// and A.HTML, with tildeIndex 1 and the query flag set. The text is upper-cased first, so %7e is
// recognised as well.
void SplitPath(std::string_view text, UgParsedUrl* parsed) {
  std::string path = UpperCopy(text.substr(0, kPathWork));
  const size_t query = path.find('?');
  if (query != std::string::npos) {
    path.resize(query);
    parsed->flags |= kParsedQuery;
  }
  if (path.empty()) return;
  size_t pos = 0;
  while (parsed->segmentCount < UG_SEGMENT_MAX) {
    const size_t slash = path.find('/', pos);
    std::string segment = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (segment.compare(0, 3, "%7E") == 0) segment.replace(0, 3, "~");
    const uint16_t index = parsed->segmentCount;
    // Only the first segment with a tilde sets the index.
    if (!segment.empty() && segment[0] == '~' && (parsed->flags & kParsedPersonalPage) == 0) {
      parsed->flags |= kParsedPersonalPage;
      parsed->tildeIndex = index;
    }
    CopyToField(parsed->segments[index], UG_SEGMENT_FIELD, segment);
    ++parsed->segmentCount;
    if (slash == std::string::npos) break;
    pos = slash + 1;
    // A trailing slash adds no empty segment, but a double slash inside the path does.
    if (pos >= path.size()) break;
  }
}

}  // namespace

bool ParseUrl(UgParsedUrl* parsed, const char* url) {
  // Comes before the null check, so a failed parse also leaves zeroed storage.
  std::memset(parsed, 0, sizeof *parsed);
  if (url == nullptr) return false;
  const std::string_view text(url);

  std::string_view hostText;
  std::optional<std::string> pathText;
  const size_t scheme = FindNoCase(text, "://");
  if (scheme != std::string_view::npos) {
    const std::string_view rest = text.substr(scheme + 3);
    const size_t end = rest.find_first_of(" /?");
    hostText = rest.substr(0, end);
    // A '?' right after the host leaves no path, so SplitPath does not run and the query flag
    // stays clear.
    if (end != std::string_view::npos && rest[end] != '?') pathText = std::string(rest.substr(end + 1));
    // User information and port: cut at the first ':' after an '@', or at the first ':'.
    const size_t colon = hostText.find(':');
    if (colon != std::string_view::npos) {
      const size_t at = hostText.find('@', colon + 1);
      if (at == std::string_view::npos) {
        hostText = hostText.substr(0, colon);
      } else {
        const size_t port = hostText.find(':', at + 1);
        if (port != std::string_view::npos) hostText = hostText.substr(0, port);
      }
    }
  } else if (StartsWithNoCase(text, "news:")) {
    // The group name is treated as a host and path: news:comp.lang.c gives host COMP with segments
    // LANG and C.
    const std::string_view rest = text.substr(5);
    const size_t dot = rest.find('.');
    hostText = rest.substr(0, dot);
    if (dot != std::string_view::npos) {
      std::string path(rest.substr(dot + 1));
      for (char& c : path)
        if (c == '.') c = '/';
      pathText = std::move(path);
    }
  } else {
    return false;
  }

  const std::string host = NormaliseHost(hostText, &parsed->flags);
  // The field keeps 255 characters; cutting only now lets user information go first.
  CopyToField(parsed->host, UG_HOST_FIELD, host);
  if (pathText) SplitPath(*pathText, parsed);
  return true;
}

}  // namespace urlgrade
