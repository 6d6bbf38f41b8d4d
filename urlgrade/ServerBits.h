#pragma once

#include "urlgrade/UrlgradeScope.h"

#include <cstdint>

namespace urlgrade {

// The category server numbers categories in a bit layout of its own; bits 27 to 31 of its
// word carry no category.
uint32_t CategoriesToServerBits(uint32_t categories);
uint32_t ServerBitsToCategories(uint32_t serverBits);

}  // namespace urlgrade
