#pragma once

#include "engine/control/settings/ControlSettingsScope.h"

#include <cstdint>
#include <optional>

// What the category-list part knows about its two lists (the basic list and the
// resolved-address list), for the Sievemark values that are answered from memory.
class CSievemarkListInfo {
 public:
  virtual ~CSievemarkListInfo() = default;

  // 1 loaded; 0 no list object, or its file had expired; 2 no list for another reason.
  virtual int32_t GetBasicListState() const = 0;
  virtual int32_t GetAddressListState() const = 0;
  // 1 when the basic list is the professional list.
  virtual int32_t IsProfessionalList() const = 0;
  // The list file's time in seconds since 1970; empty without a list.
  virtual std::optional<int64_t> GetBasicListFileTime() const = 0;
  virtual std::optional<int64_t> GetAddressListFileTime() const = 0;
};
