/*
 * Takes six counters and a text from a statistics block and carries them through an archive in the
 * same order.
 */
#include "LNM/shared/IcsStats.h"

#include <cstring>

TZ_IMPLEMENT_RECORD(CIcsStats);

void CIcsStats::FromBlock(const std::array<uint8_t, kBlockBytes>& block) {
  for (size_t i = 0; i < kCounterCount; ++i) {
    const uint8_t* b = block.data() + i * 4;
    m_counters[i] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  const char* text = reinterpret_cast<const char*>(block.data() + kCounterCount * 4);
  // The length limit keeps a text without a closing zero inside the block.
  m_text.assign(text, strnlen(text, kTextBytes));
}

void CIcsStats::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  ar.IoVersion(kVersion);
  for (uint32_t& counter : m_counters) ar.Io(counter);
  ar.Io(m_text);
}
