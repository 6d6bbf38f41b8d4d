/*
 * Splits by-name setting texts into a name, a type flag and a value by character position alone,
 * with LeadingNumber turning the value of a numeric write into an integer.
 */
#include "common/records/SettingRequest.h"

#include <cstdlib>

namespace setting_request {

TypedName SplitTypedName(const std::string& typedName) {
  TypedName out;
  if (typedName.empty()) return out;
  out.number = typedName[0] == '1';
  out.name = typedName.substr(1);
  return out;
}

int32_t LeadingNumber(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

std::optional<NamedWrite> ParseWrite(const std::string& text) {
  const size_t blank = text.find(' ');
  if (blank == std::string::npos || blank == 0) return std::nullopt;
  NamedWrite write;
  write.name = text.substr(0, blank);
  // In "Port 1962" the blank is at index 4, so the '1' at 5 is the type and "962" the value; with
  // nothing after the blank the write stays an empty text.
  if (blank + 1 < text.size()) {
    write.number = text[blank + 1] == '1';
    write.text = text.substr(blank + 2);
  }
  if (write.number) write.numberValue = LeadingNumber(write.text);
  return write;
}

}  // namespace setting_request
