#pragma once

#include "urlgrade/UrlgradeScope.h"

#include <cstdint>
#include <cstring>

#include "urlgrade/urlgrade.h"

namespace urlgrade {

inline constexpr char kTypeAreaMagic[4] = {'U', 'G', 'T', 'P'};
inline constexpr char kServiceMagic[4] = {'U', 'G', 'C', 'T'};

// Control numbers as the interface names them (control n is bit n-1).
enum Control : int {
  kControlMarked = 1,
  kControlSearchWord = 2,
  kControlNumericHost = 3,
  kControlPersonalPage = 4,
  kControlBackDoor = 5,
  kControlNotMarked = 6,
  kControlRestrictedWord = 8,
  kControlInSiteList = 9,
  kControlSiteType1 = 10,
  kControlSiteType3 = 11,
  kControlSiteType2 = 12,
  kControlQuery = 14,
  kControlFileType = 16,
};

inline constexpr uint32_t ControlBit(int control) {
  return 1u << (control - 1);
}
inline constexpr uint32_t CategoryBit(int category) {
  return 1u << (category + 1);
}

inline bool HasControl(const UgTypeArea& area, int control) {
  return (area.controls & ControlBit(control)) != 0;
}

// 0 for a usable area, else the handle error (null 1005, wrong magic 1004).
inline int CheckArea(const UgTypeArea* area) {
  if (area == nullptr) return UG_ERR_NULL_HANDLE;
  if (std::memcmp(area->magic, kTypeAreaMagic, 4) != 0) return UG_ERR_MAGIC;
  return 0;
}

inline void InitArea(UgTypeArea* area) {
  std::memcpy(area->magic, kTypeAreaMagic, 4);
  area->controls = 0;
  area->categories = 0;
}

}  // namespace urlgrade
