#include "engine/proxy/records/HttpHeaderText.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsLineBreak(char c) {
  return c == '\r' || c == '\n';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

// The first position at or after `from` inside `area` where a header line begins with
// `name`; npos when none. The first line is the request or status line, never a field.
size_t FindFieldLine(std::string_view area, std::string_view name, size_t from) {
  if (name.empty()) return std::string_view::npos;
  const char* const data = area.data();
  const size_t size = area.size();
  // Fields are looked for many times per request, mostly in vain: the scan jumps from one
  // line break to the next (found many bytes at a time) instead of testing every byte.
  // Each cached position is the next such byte at or after the scan, or `size`.
  size_t nextCr = 0;
  size_t nextLf = 0;
  const auto nextOf = [&](char c, size_t& cached, size_t at) {
    if (cached < at) {
      const void* hit = std::memchr(data + at, c, size - at);
      cached = hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - data) : size;
    }
    return cached;
  };
  size_t pos = std::max<size_t>(from, 1);
  while (pos + name.size() <= size) {
    if (IsLineBreak(data[pos - 1]) && !IsLineBreak(data[pos]) && StartsWithNoCase(area.substr(pos), name)) {
      return pos;
    }
    const size_t lineBreak = std::min(nextOf('\r', nextCr, pos), nextOf('\n', nextLf, pos));
    if (lineBreak >= size) break;
    pos = lineBreak + 1;
  }
  return std::string_view::npos;
}

// The length of the line break at `pos` ("\r\n" counts as one), 0 when there is none.
size_t LineBreakLength(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  if (text[pos] == '\r') return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
  return text[pos] == '\n' ? 1 : 0;
}

constexpr std::array<std::pair<std::string_view, uint32_t>, 11> kContentTexts = {{
    {"html", kContentHtml},
    {"image", kContentImage},
    {"css", kContentCss},
    {"basic", kContentBasic},
    {"plain", kContentPlain},
    {"quicktime", kContentQuicktime},
    {"java/", kContentJava},
    {"video/", kContentVideo},
    {"text/", kContentText},
    {"audio/", kContentAudio},
    {"application/", kContentApplication},
}};

}  // namespace

std::ptrdiff_t FindNoCase(std::string_view buffer, std::string_view text) {
  if (text.size() > buffer.size()) return -1;
  for (size_t pos = 0; pos + text.size() <= buffer.size(); ++pos) {
    if (StartsWithNoCase(buffer.substr(pos), text)) return static_cast<std::ptrdiff_t>(pos);
  }
  return -1;
}

std::ptrdiff_t FindHeaderEnd(std::string_view buffer, size_t* separatorLength) {
  static constexpr std::array<std::string_view, 4> kSeparators = {"\r\n\r\n", "\n\r\n\r", "\n\n", "\r\r"};
  // One walk from line break to line break, ending as soon as no later separator could end
  // sooner: a cached answer's first chunk (header and body) is searched on every hit, and
  // four searches of it for separators that are not there would read its body four times.
  const char* const data = buffer.data();
  const size_t size = buffer.size();
  // The next such byte at or after the walk, or `size`; npos before the first look.
  size_t nextCr = std::string_view::npos;
  size_t nextLf = std::string_view::npos;
  const auto nextOf = [&](char c, size_t& cached, size_t at) {
    if (cached == std::string_view::npos || cached < at) {
      const void* hit = std::memchr(data + at, c, size - at);
      cached = hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - data) : size;
    }
    return cached;
  };
  size_t bestEnd = std::string_view::npos;
  size_t bestLength = 0;
  // The shortest separator is two bytes: a start past bestEnd - 2 cannot end sooner.
  for (size_t pos = 0; pos < size;) {
    const size_t at = std::min(nextOf('\r', nextCr, pos), nextOf('\n', nextLf, pos));
    if (at >= size || (bestEnd != std::string_view::npos && at + 2 > bestEnd)) break;
    for (std::string_view separator : kSeparators) {
      if (size - at < separator.size() || !std::equal(separator.begin(), separator.end(), data + at))
        continue;
      const size_t end = at + separator.size();
      // No two separators end alike (their last two bytes differ): no tie to break.
      if (end < bestEnd) {
        bestEnd = end;
        bestLength = separator.size();
      }
    }
    pos = at + 1;
  }
  if (bestEnd == std::string_view::npos) return -1;
  if (separatorLength) *separatorLength = bestLength;
  return static_cast<std::ptrdiff_t>(bestEnd);
}

size_t FindLineBreak(std::string_view text, size_t from) {
  for (size_t at = from; at < text.size(); ++at) {
    if (text[at] == '\r' || text[at] == '\n') return at;
  }
  return std::string_view::npos;
}

std::ptrdiff_t FindLineEnd(std::string_view text) {
  const size_t at = FindLineBreak(text);
  return at == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(at);
}

std::string_view HeaderFieldArea(std::string_view buffer) {
  return HeaderFieldArea(buffer, FindHeaderEnd(buffer));
}

std::string_view HeaderFieldArea(std::string_view buffer, std::ptrdiff_t headerEnd) {
  if (headerEnd >= 0) return buffer.substr(0, static_cast<size_t>(headerEnd));
  return buffer.substr(0, std::min(buffer.size(), kMaxHeaderBlockBytes));
}

bool GetFieldValue(std::string_view name, std::string_view block, std::string* value) {
  return GetFieldValueInArea(name, HeaderFieldArea(block), value);
}

bool GetFieldValueInArea(std::string_view name, std::string_view area, std::string* value) {
  value->clear();
  const size_t at = FindFieldLine(area, name, 0);
  if (at == std::string_view::npos) return false;
  std::string_view rest = area.substr(at + name.size());
  const size_t start = rest.find_first_not_of(" \t");
  rest = start == std::string_view::npos ? std::string_view() : rest.substr(start);
  const std::ptrdiff_t lineEnd = FindLineEnd(rest);
  value->assign(lineEnd < 0 ? rest : rest.substr(0, static_cast<size_t>(lineEnd)));
  return true;
}

CHeaderFieldLines::CHeaderFieldLines(std::string_view area) : m_area(area) {
  // A field line begins after a line break; the first line is the request or status line.
  // One pass over the bytes finds each line's end and its first colon.
  const char* const data = area.data();
  const size_t size = area.size();
  size_t start = 0;
  while (start < size) {
    size_t end = start;
    size_t colon = std::string_view::npos;
    for (; end < size && !IsLineBreak(data[end]); ++end) {
      if (data[end] == ':' && colon == std::string_view::npos) colon = end - start;
    }
    if (start > 0 && end > start) {
      if (m_count == kMaxLines) {
        m_overflow = true;
        return;
      }
      m_colons[m_count] = colon;
      m_lines[m_count++] = area.substr(start, end - start);
    }
    start = end + 1;
  }
}

bool CHeaderFieldLines::Get(std::string_view name, std::string* value) const {
  if (m_overflow) return GetFieldValueInArea(name, m_area, value);
  value->clear();
  if (name.empty()) return false;
  // A line begins with "Name:" only where its first colon ends the name.
  size_t colon = 0;
  while (colon < name.size() && name[colon] != ':') ++colon;
  const bool byColon = colon == name.size() - 1;
  for (size_t i = 0; i < m_count; ++i) {
    const std::string_view line = m_lines[i];
    if (byColon && m_colons[i] != colon) continue;
    if (line.size() < name.size() || !StartsWithNoCase(line, name)) continue;
    std::string_view rest = line.substr(name.size());
    const size_t first = rest.find_first_not_of(" \t");
    value->assign(first == std::string_view::npos ? std::string_view() : rest.substr(first));
    return true;
  }
  return false;
}

uint32_t ClassifyContentTypeValue(std::string_view type) {
  uint32_t contentClass = 0;
  for (const auto& [text, bit] : kContentTexts) {
    if (type.find(text) != std::string_view::npos) contentClass |= bit;
  }
  return contentClass == 0 ? kContentOther : contentClass;
}

uint32_t ClassifyContentType(std::string_view block, std::string* typeText) {
  std::string type;
  const bool present = GetFieldValue("Content-type:", block, &type);
  const uint32_t contentClass = present ? ClassifyContentTypeValue(type) : 0;
  if (typeText) *typeText = std::move(type);
  return contentClass;
}

int32_t GetStatus(std::string_view block) {
  if (!block.starts_with("HTTP/") && !block.starts_with("http/")) return -1;
  const std::ptrdiff_t lineEnd = FindLineEnd(block);
  const std::string_view line = lineEnd < 0 ? block : block.substr(0, static_cast<size_t>(lineEnd));
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return -1;
  int64_t status = 0;
  if (!ReadDecimal(line.substr(blank + 1), &status) || status <= 100 || status > INT32_MAX) return -1;
  return static_cast<int32_t>(status);
}

size_t RemoveHeaderLine(std::string_view name, std::string& block) {
  const std::ptrdiff_t headerEnd = FindHeaderEnd(block);
  size_t areaEnd = headerEnd >= 0 ? static_cast<size_t>(headerEnd) : block.size();
  size_t removed = 0;
  size_t pos = 0;
  while ((pos = FindFieldLine(std::string_view(block).substr(0, areaEnd), name, pos)) !=
         std::string_view::npos) {
    const std::ptrdiff_t lineEnd = FindLineEnd(std::string_view(block).substr(pos, areaEnd - pos));
    if (lineEnd < 0) {
      // The last line without a line end: the block ends where the name began.
      removed += block.size() - pos;
      block.resize(pos);
      break;
    }
    const size_t breakAt = pos + static_cast<size_t>(lineEnd);
    const size_t count = breakAt - pos + LineBreakLength(block, breakAt);
    block.erase(pos, count);
    areaEnd -= count;
    removed += count;
  }
  return removed;
}

bool ReadDecimal(std::string_view text, int64_t* value) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  int64_t result = 0;
  size_t digits = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
    if (result > (INT64_C(1) << 62) / 10) return false;
    result = result * 10 + (text[pos] - '0');
  }
  if (digits == 0) return false;
  *value = negative ? -result : result;
  return true;
}

std::string ToLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}
