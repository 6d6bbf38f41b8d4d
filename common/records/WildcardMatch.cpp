/*
 * Matches text against a pattern in one forward pass. The loop keeps a position in each, and
 * neither ever moves back, so a star's choice is final. A star passes the literal after it to the
 * substring search, which compares characters by the same case rule as the single-character steps.
 */
#include "common/records/WildcardMatch.h"

namespace {

char ToUpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EndsLiteral(char c) {
  return c == '*' || c == '?' || c == '[' || c == '\\';
}

}  // namespace

bool CharEquals(char a, char b, bool ignoreCase) {
  if (ignoreCase) return ToUpperAscii(a) == ToUpperAscii(b);
  return a == b;
}

size_t FindText(std::string_view text, std::string_view part, bool ignoreCase) {
  if (!ignoreCase) return text.find(part);
  if (part.empty()) return 0;
  if (part.size() > text.size()) return std::string_view::npos;
  // The last start at which the part still fits; the size check above keeps this subtraction from
  // wrapping.
  const size_t last = text.size() - part.size();
  for (size_t at = 0; at <= last; ++at) {
    if (!CharEquals(text[at], part[0], true)) continue;
    size_t i = 1;
    while (i < part.size() && CharEquals(text[at + i], part[i], true)) ++i;
    if (i == part.size()) return at;
  }
  return std::string_view::npos;
}

bool WildcardMatch(std::string_view pattern, std::string_view text, bool ignoreCase) {
  size_t p = 0;
  size_t t = 0;
  for (;;) {
    if (p == pattern.size()) return t == text.size();
    const char c = pattern[p];
    if (c == '*') {
      if (p + 1 == pattern.size()) return true;
      const char next = pattern[p + 1];
      if (next == '*' || next == '?') return false;
      size_t end = p + 1;
      while (end < pattern.size() && !EndsLiteral(pattern[end])) ++end;
      // When '[' or '\' follows the star directly, this literal is empty and is found at once, so
      // the star takes no text.
      const std::string_view literal = pattern.substr(p + 1, end - (p + 1));
      const size_t found = FindText(text.substr(t), literal, ignoreCase);
      if (found == std::string_view::npos) return false;
      // For "*ab?" on "xxabc" the literal "ab" is found at 2, t becomes 4 and '?' takes the 'c'.
      // For "*a" on "aba" t stops at 1 and the match fails.
      t += found + literal.size();
      p = end;
    } else if (c == '?') {
      if (t == text.size()) return false;
      ++t;
      ++p;
    } else if (c == '[') {
      ++p;
      bool matched = false;
      while (p < pattern.size() && pattern[p] != ']') {
        if (pattern[p] == '\\' && p + 1 < pattern.size()) ++p;
        // After the first equal member the rest of the set is only skipped.
        if (!matched && t < text.size() && CharEquals(pattern[p], text[t], ignoreCase)) matched = true;
        ++p;
      }
      if (p < pattern.size()) ++p;  // the closing ']'
      if (!matched) return false;
      // A member can only have matched while text was left, so this step stays within the text.
      ++t;
    } else {
      if (c == '\\' && p + 1 < pattern.size()) ++p;
      if (t == text.size() || !CharEquals(pattern[p], text[t], ignoreCase)) return false;
      ++t;
      ++p;
    }
  }
}
