// Text helpers and URL parsing without a service.
#include <string>
#include <string_view>

#include "urlgrade/Guard.h"
#include "urlgrade/LookupKeys.h"
#include "urlgrade/TextOps.h"
#include "urlgrade/UrlParser.h"
#include "urlgrade/urlgrade.h"

extern "C" {

// The result points into the caller's text and is valid only as long as that text; as with strstr,
// const is dropped from it.
char* stristr(const char* text, const char* part) {
  if (text == nullptr || part == nullptr) return nullptr;
  const size_t at = urlgrade::FindNoCase(text, part);
  return at == std::string_view::npos ? nullptr : const_cast<char*>(text + at);
}

// Gives 0 for a URL that does not parse, 10 when it has no path segments, 11 when the last segment
// has no dot and 12 when it has one: readme gives 11, index.html gives 12. The host buffer must
// hold UG_HOST_FIELD characters.
int UG_ParseUrl(const char* url, char* host) {
  const int rc = urlgrade::Guarded([&] {
    UgParsedUrl parsed;
    if (!urlgrade::ParseUrl(&parsed, url)) return 0;
    if (host != nullptr) urlgrade::CopyToField(host, UG_HOST_FIELD, parsed.host);
    if (parsed.segmentCount == 0) return 10;
    const std::string_view last(parsed.segments[parsed.segmentCount - 1]);
    return last.find('.') == std::string_view::npos ? 11 : 12;
  });
  // The body returns none of these codes, so they come from Guarded; callers see them as "not
  // parsed".
  return rc == UG_ERR_MEMORY || rc == UG_ERR_ARGUMENT ? 0 : rc;
}

int ugprsurl(UgParsedUrl* parsed, const char* url) {
  if (parsed == nullptr) return 0;
  const int rc = urlgrade::Guarded([&] { return urlgrade::ParseUrl(parsed, url) ? 1 : 0; });
  return rc == 1 ? 1 : 0;
}

int ugtsturl(UgParsedUrl* parsed, const UgRecord* records, uint32_t count, char* keyText) {
  if (parsed == nullptr) return 0;
  const int found = urlgrade::Guarded([&] {
    std::string key;
    if (!urlgrade::TestUrl(parsed, records, count, &key)) return 0;
    // No length is passed in, so the caller's buffer must have UG_KEY_TEXT_BUFFER characters.
    if (keyText != nullptr) urlgrade::CopyToField(keyText, UG_KEY_TEXT_BUFFER, key);
    return 1;
  });
  return found == 1 ? 1 : 0;
}

}  // extern "C"
