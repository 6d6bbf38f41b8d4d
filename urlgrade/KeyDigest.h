#pragma once

#include "urlgrade/UrlgradeScope.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace urlgrade {

using Digest = std::array<uint8_t, 16>;

// The key of the record that carries a list's date; hashed as written, so that no
// upper-cased URL key can ever collide with it.
inline constexpr std::string_view kDateKeyText = "Sievemark for Ashcombe, Date Info";

// MD4 of a lookup key text (without a terminating zero).
Digest DigestKey(std::string_view key);

}  // namespace urlgrade
