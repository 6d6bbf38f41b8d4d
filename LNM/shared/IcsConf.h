#pragma once

#include "LNM/shared/LnmSharedScope.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/records/TzObject.h"

// The connection-sharing configuration as monitors read and apply it: the first ten words
// of the sharing library's configuration block (enabled, show icon and eight words that
// only the library reads), the block's three texts, and the adapters offered for the
// Internet connection and for the home network.
class CIcsConf : public CTzObject {
  TZ_DECLARE_RECORD(CIcsConf)

  static constexpr uint32_t kVersion = 1;
  static constexpr size_t kWordCount = 10;
  static constexpr size_t kTextBytes = 256;
  static constexpr size_t kBlockBytes = 808;
  static constexpr size_t kTextOffset = 40;
  static constexpr size_t kInternetOffset = 296;
  static constexpr size_t kHomeOffset = 552;
  // Bounds of a record read from the wire; a larger one is unreadable.
  static constexpr size_t kMaxListTexts = 256;
  static constexpr size_t kMaxListTextBytes = 255;
  using Block = std::array<uint8_t, kBlockBytes>;

  CIcsConf() = default;

  // The words and texts of a configuration block; the lists stay as they are.
  void FromBlock(const Block& block);

  // A text of a block: up to its first zero byte, at most the 256 bytes of its field.
  static std::string BlockText(const Block& block, size_t offset);
  // Writes at most 255 bytes of `text` and a zero into the block's field at `offset`.
  static void PutBlockText(Block& block, size_t offset, const std::string& text);
  static uint32_t BlockWord(const Block& block, size_t index);
  static void PutBlockWord(Block& block, size_t index, uint32_t value);

  // After the base part: the version (read and not checked), the ten words, the three
  // texts, then each list as a 32-bit count and its texts.
  void Serialize(tz::Archive& ar) override;

  std::array<uint32_t, kWordCount> m_words{};
  std::string m_text;
  std::string m_internetAdapter;
  std::string m_homeAdapter;
  std::vector<std::string> m_internetAdapters;
  std::vector<std::string> m_homeAdapters;
};
