/*
 * Turns a parsed URL into key texts and looks up their digests in a sorted record array. TestUrl
 * drives the rest: it builds one key at a time, from the most specific to the more general, hashes
 * it, and stops at the first record found, copying that record's data into the parsed URL.
 */
#include "urlgrade/LookupKeys.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "urlgrade/UrlParser.h"

namespace urlgrade {

namespace {

// A parsed URL may come from the caller: never read past a field, terminated or not.
std::string_view Field(const char* field, size_t size) {
  return {field, strnlen(field, size)};
}

}  // namespace

// The segment number is capped by both the URL's count and the array size; 0 gives the host alone.
std::string PathKey(const UgParsedUrl& parsed, int segments) {
  std::string key(Field(parsed.host, UG_HOST_FIELD));
  const int n = std::min<int>(segments, std::min<int>(parsed.segmentCount, UG_SEGMENT_MAX));
  for (int i = 0; i < n; ++i) {
    key += '/';
    key += Field(parsed.segments[i], UG_SEGMENT_FIELD);
  }
  return key;
}

std::string PersonalPageKey(const UgParsedUrl& parsed) {
  std::string key = PathKey(parsed, parsed.tildeIndex);
  key += "/~";
  return key;
}

std::optional<std::string> DomainKey(const UgParsedUrl& parsed) {
  const std::string host(Field(parsed.host, UG_HOST_FIELD));
  if ((parsed.flags & kParsedNumericHost) != 0) {
    const size_t dot = host.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    return host.substr(0, dot);
  }
  const size_t lastDot = host.rfind('.');
  if (lastDot == std::string::npos) return std::nullopt;
  const int labels = host.size() - lastDot - 1 == 3 ? 2 : 3;
  // The domain starts after the labels-th dot from the end; it must be shorter than the host.
  size_t dot = lastDot;
  for (int i = 1; i < labels; ++i) {
    // With the dot at position 0 there is nothing before it, and dot - 1 would wrap round to a
    // search of the whole host.
    if (dot == 0) return std::nullopt;
    dot = host.rfind('.', dot - 1);
    if (dot == std::string::npos) return std::nullopt;
  }
  return host.substr(dot + 1);
}

// lower_bound gives the first digest not below the one sought, which may be a different one or the
// end, so equality is tested afterwards.
const UgRecord* FindRecord(const UgRecord* records, uint32_t count, const Digest& digest) {
  if (records == nullptr || count == 0) return nullptr;
  const UgRecord* end = records + count;
  const UgRecord* it = std::lower_bound(records, end, digest, [](const UgRecord& record, const Digest& d) {
    return std::memcmp(record.digest, d.data(), d.size()) < 0;
  });
  if (it != end && std::memcmp(it->digest, digest.data(), digest.size()) == 0) return it;
  return nullptr;
}

bool TestUrl(UgParsedUrl* parsed, const UgRecord* records, uint32_t count, std::string* keyText) {
  if (records == nullptr || count == 0) return false;
  auto tryKey = [&](const std::string& key) -> bool {
    const Digest digest = DigestKey(key);
    // Written on every try, so after a miss the parsed URL holds the digest of the last key tried.
    std::memcpy(parsed->digest, digest.data(), digest.size());
    const UgRecord* record = FindRecord(records, count, digest);
    if (record == nullptr) return false;
    parsed->siteType = record->siteType;
    parsed->categories = record->categories;
    parsed->marked = record->flags & 0x01u;
    if (keyText != nullptr) *keyText = key;
    return true;
  };

  const int segments = std::min<int>(parsed->segmentCount, UG_SEGMENT_MAX);
  for (int n = segments; n >= 0; --n) {
    if (tryKey(PathKey(*parsed, n))) {
      // Set for path keys only; a hit on the domain or the last key leaves this field as it was.
      parsed->matchedSegments = static_cast<uint32_t>(n);
      return true;
    }
  }
  if (const auto domain = DomainKey(*parsed); domain && tryKey(*domain)) return true;
  const std::string last =
      (parsed->flags & kParsedPersonalPage) != 0 ? PersonalPageKey(*parsed) : PathKey(*parsed, segments);
  return tryKey(last);
}

}  // namespace urlgrade
