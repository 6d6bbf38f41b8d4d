#pragma once

#include "platform/registry/RegistryScope.h"

#include <cstdint>
#include <string>

namespace tz {

// The three value types the suite stores.
enum class RegType { kString, kDword, kBinary };

// One named value of a key. `data` holds the bytes of a string or binary value; `dword`
// the number of a DWORD value.
struct RegValue {
  std::string name;
  RegType type = RegType::kString;
  std::string data;
  uint32_t dword = 0;

  bool operator==(const RegValue&) const = default;
};

// Why a typed read gave nothing.
enum class RegStatus {
  kOk,
  kNotFound,   // the key or the value does not exist
  kWrongType,  // the value exists with another type
  kError,      // the hive could not be read (see Registry::LastError)
};

}  // namespace tz
