#pragma once

#include "urlgrade/UrlgradeScope.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace urlgrade {

// ASCII-only case handling: the keys and policy texts are bytes, never locale text.
inline char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string UpperCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

inline bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Position of the first occurrence of `part` in `text` without regard to case, or npos.
inline size_t FindNoCase(std::string_view text, std::string_view part) {
  if (part.empty()) return 0;
  if (part.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (EqualNoCase(text.substr(i, part.size()), part)) return i;
  return std::string_view::npos;
}

// Copies at most `field - 1` bytes and a terminating zero into a fixed field.
inline void CopyToField(char* field, size_t fieldSize, std::string_view text) {
  const size_t n = text.size() < fieldSize - 1 ? text.size() : fieldSize - 1;
  text.copy(field, n);
  field[n] = '\0';
}

}  // namespace urlgrade
