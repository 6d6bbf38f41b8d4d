/*
 * Moves the sharing configuration between the library's fixed block, this object and an archive.
 * FromBlock fills the fields through the block helpers, which do not check their offset or index,
 * so callers must stay inside the block. Serialize writes the fields as they are but holds what it
 * reads to the bounds in the header.
 */
#include "LNM/shared/IcsConf.h"

#include <algorithm>
#include <cstring>

TZ_IMPLEMENT_RECORD(CIcsConf);

namespace {

using tz::ArchiveError;

std::string ReadBoundedText(tz::Archive& ar, size_t maxBytes) {
  std::string text = ar.ReadString();
  if (text.size() > maxBytes) throw ArchiveError(ArchiveError::Kind::kBadData, "sharing text past its bound");
  return text;
}

std::vector<std::string> ReadList(tz::Archive& ar) {
  const uint32_t count = ar.ReadUInt32();
  // Tested before the reserve, so a corrupt count cannot ask for a huge allocation: 256 passes,
  // 257 throws.
  if (count > CIcsConf::kMaxListTexts)
    throw ArchiveError(ArchiveError::Kind::kBadData, "adapter count past its bound");
  std::vector<std::string> texts;
  texts.reserve(count);
  for (uint32_t i = 0; i < count; ++i) texts.push_back(ReadBoundedText(ar, CIcsConf::kMaxListTextBytes));
  return texts;
}

void WriteList(tz::Archive& ar, const std::vector<std::string>& texts) {
  ar.WriteUInt32(static_cast<uint32_t>(texts.size()));
  for (const std::string& text : texts) ar.WriteString(text);
}

}  // namespace

std::string CIcsConf::BlockText(const Block& block, size_t offset) {
  const char* text = reinterpret_cast<const char*>(block.data() + offset);
  return std::string(text, strnlen(text, kTextBytes));
}

void CIcsConf::PutBlockText(Block& block, size_t offset, const std::string& text) {
  const size_t n = std::min(text.size(), kTextBytes - 1);
  // Clearing the whole field supplies the closing zero and wipes the rest of a longer earlier
  // text. A 300-byte text is cut to 255 bytes and byte 256 stays 0.
  std::memset(block.data() + offset, 0, kTextBytes);
  std::memcpy(block.data() + offset, text.data(), n);
}

uint32_t CIcsConf::BlockWord(const Block& block, size_t index) {
  const uint8_t* b = block.data() + index * 4;
  // Built byte by byte, lowest first, so neither the host's byte order nor alignment matters: 01
  // 02 00 00 gives 513.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void CIcsConf::PutBlockWord(Block& block, size_t index, uint32_t value) {
  uint8_t* b = block.data() + index * 4;
  b[0] = static_cast<uint8_t>(value);
  b[1] = static_cast<uint8_t>(value >> 8);
  b[2] = static_cast<uint8_t>(value >> 16);
  b[3] = static_cast<uint8_t>(value >> 24);
}

void CIcsConf::FromBlock(const Block& block) {
  // Ten words of four bytes fill bytes 0 to 39, which is why the first text starts at 40.
  for (size_t i = 0; i < kWordCount; ++i) m_words[i] = BlockWord(block, i);
  m_text = BlockText(block, kTextOffset);
  m_internetAdapter = BlockText(block, kInternetOffset);
  m_homeAdapter = BlockText(block, kHomeOffset);
}

void CIcsConf::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar.WriteUInt32(kVersion);
    for (uint32_t word : m_words) ar.WriteUInt32(word);
    ar.WriteString(m_text);
    ar.WriteString(m_internetAdapter);
    ar.WriteString(m_homeAdapter);
    WriteList(ar, m_internetAdapters);
    WriteList(ar, m_homeAdapters);
    return;
  }
  ar.ReadUInt32();
  // Everything is read into locals first: a bound exceeded or a read that throws midway leaves the
  // words, texts and lists as they were.
  std::array<uint32_t, kWordCount> words{};
  for (uint32_t& word : words) word = ar.ReadUInt32();
  // A block's texts fill at most their 256 bytes.
  std::string text = ReadBoundedText(ar, kTextBytes);
  std::string internet = ReadBoundedText(ar, kTextBytes);
  std::string home = ReadBoundedText(ar, kTextBytes);
  std::vector<std::string> internetAdapters = ReadList(ar);
  std::vector<std::string> homeAdapters = ReadList(ar);
  m_words = words;
  m_text = std::move(text);
  m_internetAdapter = std::move(internet);
  m_homeAdapter = std::move(home);
  m_internetAdapters = std::move(internetAdapters);
  m_homeAdapters = std::move(homeAdapters);
}
