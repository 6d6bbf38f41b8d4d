// Type areas: creation, single bits and the set operations.
#include <cstring>
#include <new>

#include "urlgrade/ServerBits.h"
#include "urlgrade/TypeAreaOps.h"
#include "urlgrade/urlgrade.h"

using urlgrade::CategoryBit;
using urlgrade::CheckArea;
using urlgrade::ControlBit;

namespace {

bool ValidCategory(int n) {
  return n >= 1 && n <= UG_CATEGORY_COUNT;
}
// The range test runs first, so ControlBit is only asked for bits 1 to 32. Controls outside
// UG_SETTABLE_CONTROLS are refused by the set, clear and test calls alike.
bool SettableControl(int n) {
  return n >= 1 && n <= 32 && (UG_SETTABLE_CONTROLS & ControlBit(n)) != 0;
}

int CheckPair(const UgTypeArea* a, const UgTypeArea* b) {
  if (const int rc = CheckArea(a)) return rc;
  return CheckArea(b);
}

}  // namespace

extern "C" {

// The area belongs to the caller and goes back through UG_FreeTypes; null means there was no
// memory.
UgTypeArea* UG_AllocateTypes(void) {
  UgTypeArea* area = new (std::nothrow) UgTypeArea;
  if (area != nullptr) urlgrade::InitArea(area);
  return area;
}

int UG_FreeTypes(UgTypeArea* area) {
  if (const int rc = CheckArea(area)) return rc;
  std::memset(area->magic, 0, sizeof area->magic);  // a second free now finds no magic
  delete area;
  return 0;
}

// The storage stays the caller's and must be large enough and aligned for a UgTypeArea. Such an
// area must not go to UG_FreeTypes, which would delete memory that did not come from new.
UgTypeArea* UG_InitTypeArea(void* storage) {
  if (storage == nullptr) return nullptr;
  UgTypeArea* area = static_cast<UgTypeArea*>(storage);
  urlgrade::InitArea(area);
  return area;
}

int UG_ClearTypes(UgTypeArea* area) {
  if (const int rc = CheckArea(area)) return rc;
  // All controls go, including those that UG_ClearThisControl refuses to clear one at a time.
  area->controls = 0;
  area->categories = 0;
  return 0;
}

int UG_SetThisCategory(UgTypeArea* area, int category) {
  if (const int rc = CheckArea(area)) return rc;
  if (!ValidCategory(category)) return UG_ERR_CATEGORY;
  area->categories |= CategoryBit(category);
  return 0;
}

int UG_ClearThisCategory(UgTypeArea* area, int category) {
  if (const int rc = CheckArea(area)) return rc;
  if (!ValidCategory(category)) return UG_ERR_CATEGORY;
  area->categories &= ~CategoryBit(category);
  return 0;
}

// The answer is UG_YES or UG_NO, but a bad area or number gives an error code instead, so the
// result must not be used as a plain truth value.
int UG_TestThisCategory(const UgTypeArea* area, int category) {
  if (const int rc = CheckArea(area)) return rc;
  if (!ValidCategory(category)) return UG_ERR_CATEGORY;
  return (area->categories & CategoryBit(category)) != 0 ? UG_YES : UG_NO;
}

int UG_SetThisControl(UgTypeArea* area, int control) {
  if (const int rc = CheckArea(area)) return rc;
  if (!SettableControl(control)) return UG_ERR_CONTROL;
  area->controls |= ControlBit(control);
  return 0;
}

int UG_ClearThisControl(UgTypeArea* area, int control) {
  if (const int rc = CheckArea(area)) return rc;
  if (!SettableControl(control)) return UG_ERR_CONTROL;
  area->controls &= ~ControlBit(control);
  return 0;
}

int UG_TestThisControl(const UgTypeArea* area, int control) {
  if (const int rc = CheckArea(area)) return rc;
  if (!SettableControl(control)) return UG_ERR_CONTROL;
  return (area->controls & ControlBit(control)) != 0 ? UG_YES : UG_NO;
}

int UG_SetAllCategory(UgTypeArea* area) {
  if (const int rc = CheckArea(area)) return rc;
  area->categories = UG_ALL_CATEGORIES;
  return 0;
}

int UG_SetAllControl(UgTypeArea* area) {
  if (const int rc = CheckArea(area)) return rc;
  // This assigns rather than adds, so a control bit outside the settable set is lost.
  area->controls = UG_SETTABLE_CONTROLS;
  return 0;
}

// Categories 1 and 3 against 3 and 5 give UG_YES with category 3 in out. A null out asks only
// whether the two areas meet.
int UG_CategoryAndCategory(const UgTypeArea* a, const UgTypeArea* b, UgTypeArea* out) {
  if (const int rc = CheckPair(a, b)) return rc;
  if (out != nullptr)
    if (const int rc = CheckArea(out)) return rc;
  // Computed before out is written, so out may be the same area as a or b.
  const uint32_t common = a->categories & b->categories;
  if (out != nullptr) {
    out->categories = common;
    // The result holds categories only; whatever controls out had are dropped.
    out->controls = 0;
  }
  return common != 0 ? UG_YES : UG_NO;
}

int UG_ControlAndControl(const UgTypeArea* a, const UgTypeArea* b, UgTypeArea* out) {
  if (const int rc = CheckPair(a, b)) return rc;
  if (out != nullptr)
    if (const int rc = CheckArea(out)) return rc;
  const uint32_t common = a->controls & b->controls;
  if (out != nullptr) {
    out->controls = common;
    out->categories = 0;
  }
  return common != 0 ? UG_YES : UG_NO;
}

int UG_ControlOrControl(const UgTypeArea* a, const UgTypeArea* b, UgTypeArea* out) {
  if (const int rc = CheckPair(a, b)) return rc;
  // Unlike the two intersections, the union needs a valid out.
  if (const int rc = CheckArea(out)) return rc;
  const uint32_t both = a->controls | b->controls;
  out->controls = both;
  out->categories = 0;
  return both != 0 ? UG_YES : UG_NO;
}

// An invalid area gives its error code in the same return value as the bits, so callers should
// pass only areas known to be valid.
uint32_t UG_TypeToBit(const UgTypeArea* area) {
  if (const int rc = CheckArea(area)) return static_cast<uint32_t>(rc);
  return urlgrade::CategoriesToServerBits(area->categories);
}

// Replaces the area's categories and leaves its controls alone. The return value is the given
// server bits, not the categories made from them.
uint32_t UG_BitToType(UgTypeArea* area, uint32_t serverBits) {
  if (const int rc = CheckArea(area)) return static_cast<uint32_t>(rc);
  area->categories = urlgrade::ServerBitsToCategories(serverBits);
  return serverBits;
}

}  // extern "C"
