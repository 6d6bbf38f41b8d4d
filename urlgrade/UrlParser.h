#pragma once

#include "urlgrade/UrlgradeScope.h"

#include "urlgrade/urlgrade.h"

namespace urlgrade {

inline constexpr uint8_t kParsedPersonalPage = 0x01;
inline constexpr uint8_t kParsedNumericHost = 0x02;
inline constexpr uint8_t kParsedQuery = 0x08;

// Splits a URL into its normalised host and path segments. The parsed storage is zeroed
// first. False when the URL has neither "://" nor a "news:" start.
bool ParseUrl(UgParsedUrl* parsed, const char* url);

}  // namespace urlgrade
