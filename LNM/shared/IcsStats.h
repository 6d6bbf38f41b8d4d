#pragma once

#include "LNM/shared/LnmSharedScope.h"

#include <array>
#include <cstdint>
#include <string>

#include "common/records/TzObject.h"

// The connection-sharing counters as the sharing library fills its statistics block: six
// numbers and a text, carried to monitors without being interpreted.
class CIcsStats : public CTzObject {
  TZ_DECLARE_RECORD(CIcsStats)

  static constexpr uint32_t kVersion = 1;
  static constexpr size_t kCounterCount = 6;
  // The library's block: the six counters, then a zero-terminated text of 256 bytes.
  static constexpr size_t kTextBytes = 256;
  static constexpr size_t kBlockBytes = kCounterCount * 4 + kTextBytes;

  CIcsStats() = default;

  // From a statistics block (little-endian counters; the text up to its first zero byte).
  void FromBlock(const std::array<uint8_t, kBlockBytes>& block);

  // After the base part: the version (read and not checked), the six counters, the text.
  void Serialize(tz::Archive& ar) override;

  std::array<uint32_t, kCounterCount> m_counters{};
  std::string m_text;
};
