#pragma once

#include "urlgrade/UrlgradeScope.h"

#include <cstdint>
#include <optional>
#include <string>

#include "urlgrade/KeyDigest.h"
#include "urlgrade/urlgrade.h"

namespace urlgrade {

// The host followed by '/' and each of the first `segments` path segments.
std::string PathKey(const UgParsedUrl& parsed, int segments);
// The host, the segments before the first '~' segment, then "/~".
std::string PersonalPageKey(const UgParsedUrl& parsed);
// The registered domain: the address without its last octet for a numeric host; the last
// two labels (last label of 3 characters) or three labels of a named host; none when the
// host has too few dots for that.
std::optional<std::string> DomainKey(const UgParsedUrl& parsed);

// Binary search of a digest-sorted record array.
const UgRecord* FindRecord(const UgRecord* records, uint32_t count, const Digest& digest);

// Tries the URL's keys in their order of precedence: path keys from the longest down to
// the host alone, the domain key, then the personal-page key. On a hit the parsed URL takes
// the record's site type, categories and marked bit, and `keyText` (when given) the key.
bool TestUrl(UgParsedUrl* parsed, const UgRecord* records, uint32_t count, std::string* keyText);

}  // namespace urlgrade
