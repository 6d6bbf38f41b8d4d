#include "common/client/TzMessage.h"

#include <charconv>
#include <limits>

namespace {

// A decimal number at `pos` (an optional sign, then digits), as the engines write them;
// `pos` moves past what was read. No digits give 0; digits that do not fit give 0 too and are
// skipped, so a hostile number cannot shift the fields that follow it.
int64_t ReadNumber(std::string_view text, size_t& pos) {
  size_t end = pos;
  if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
  const size_t digitsBegin = end;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == digitsBegin) return 0;
  int64_t value = 0;
  const size_t signSkip = text[pos] == '+' ? 1 : 0;
  const auto result = std::from_chars(text.data() + pos + signSkip, text.data() + end, value);
  pos = end;
  if (result.ec != std::errc() || value > std::numeric_limits<uint32_t>::max() ||
      value < std::numeric_limits<int32_t>::min()) {
    return 0;
  }
  return value;
}

}  // namespace

int32_t CTzMessage::CodeOf(std::string_view payload) {
  size_t pos = 0;
  return static_cast<int32_t>(ReadNumber(CObjectMessage::Header(payload), pos));
}

CTzMessage::CTzMessage(std::string_view payload) : m_raw(payload) {
  const std::string_view text = CObjectMessage::Header(payload);
  size_t pos = 0;
  m_code = static_cast<int32_t>(ReadNumber(text, pos));
  if (pos >= text.size()) return;
  ++pos;  // the blank
  m_id = static_cast<uint32_t>(ReadNumber(text, pos));
  if (pos >= text.size()) return;
  ++pos;  // the blank
  if (pos >= text.size()) return;
  if (text[pos] == '+' || text[pos] == '-') {
    m_ok = text[pos] == '+' ? 1 : 0;
    ++pos;
    if (pos >= text.size()) return;
    ++pos;  // the blank
    if (pos < text.size()) m_text = std::string(text.substr(pos));
    return;
  }
  m_text = std::string(text.substr(pos));
}

void CTzMessage::SplitNameValue() {
  const size_t blank = m_text.find(' ');
  if (blank == std::string::npos) return;
  m_name = m_text.substr(0, blank);
  m_value = m_text.substr(blank + 1);
}
