#pragma once

#include "LNM/core/LnmCoreScope.h"

#include <cstdint>

// The link engine's string table.
namespace lnm_strings {

inline constexpr uint32_t kSheetCaption = 111;
inline constexpr uint32_t kLegalNotice = 117;
inline constexpr uint32_t kAboutItem = 118;
inline constexpr uint32_t kAnyAddress = 119;
inline constexpr uint32_t kInvalidAddress = 121;
inline constexpr uint32_t kMonitorListenFailed = 147;
// "Linkwatch Engine" and what follows its line break; the application name is the first
// line.
inline constexpr uint32_t kAppTitle = 161;
inline constexpr uint32_t kVersionFormat = 162;

void Register();

}  // namespace lnm_strings
