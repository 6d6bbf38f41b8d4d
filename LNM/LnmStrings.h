#pragma once

#include <cstdint>

// The link engine's string table.
namespace lnm_strings {

inline constexpr uint32_t kMonitorListenFailed = 147;
// "Linkwatch Engine" and what follows its line break; the application name is the first
// line.
inline constexpr uint32_t kAppTitle = 161;

void Register();

}  // namespace lnm_strings
