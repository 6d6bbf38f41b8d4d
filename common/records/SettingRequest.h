#pragma once

#include "common/records/RecordsScope.h"

#include <cstdint>
#include <optional>
#include <string>

// The texts of the by-name setting requests that engines take from their clients: a get
// names a value as a type character and the name ("1Port"), a set as
// "<name> <type><value>" ("Port 1962"). Type '1' is a number; any other character a text.
namespace setting_request {

struct TypedName {
  bool number = false;
  std::string name;
};

// "<type><name>"; an empty text gives an empty name.
TypedName SplitTypedName(const std::string& typedName);

// The decimal number at the start of a text, 0 when there is none; a number past 32 bits
// keeps its low 32 bits, as a 32-bit store of it would.
int32_t LeadingNumber(const std::string& text);

struct NamedWrite {
  std::string name;
  bool number = false;
  int32_t numberValue = 0;
  std::string text;
};

// "<name> <type><value>"; nothing for a text without a blank or without a name.
std::optional<NamedWrite> ParseWrite(const std::string& text);

}  // namespace setting_request
