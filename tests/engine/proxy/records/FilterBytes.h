#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

// Builds the bytes a list file or record is expected to hold, field by field.
class Bytes {
 public:
  Bytes& U32(uint32_t value) {
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return *this;
  }
  // Texts shorter than 255 bytes: a one-byte length, then the bytes.
  Bytes& Text(std::string_view text) {
    m_bytes.push_back(static_cast<char>(text.size()));
    m_bytes.append(text);
    return *this;
  }
  // The base part of every record: version 1 and the object id.
  Bytes& Base(uint32_t id) { return U32(1).U32(id); }
  Bytes& Raw(std::string_view bytes) {
    m_bytes.append(bytes);
    return *this;
  }
  const std::string& Get() const { return m_bytes; }

 private:
  std::string m_bytes;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
