/*
 * Translates category words between the type-area layout and the server's by testing one bit per
 * category. Both directions read the same table, whose entries are 0 to 26 without repeats, so a
 * round trip loses no category: category 1, 0x4, becomes 0x800000 and returns.
 */
#include "urlgrade/ServerBits.h"

#include "urlgrade/TypeAreaOps.h"

namespace urlgrade {

namespace {

// Server bit of category n at index n-1.
constexpr int kServerBit[UG_CATEGORY_COUNT] = {23, 13, 11, 4,  16, 18, 17, 20, 15, 24, 9,  12, 1, 7,
                                               19, 8,  3,  14, 10, 21, 6,  2,  5,  26, 22, 25, 0};

}  // namespace

uint32_t CategoriesToServerBits(uint32_t categories) {
  uint32_t bits = 0;
  for (int n = 1; n <= UG_CATEGORY_COUNT; ++n)
    if ((categories & CategoryBit(n)) != 0) bits |= 1u << kServerBit[n - 1];
  return bits;
}

uint32_t ServerBitsToCategories(uint32_t serverBits) {
  uint32_t categories = 0;
  for (int n = 1; n <= UG_CATEGORY_COUNT; ++n)
    if ((serverBits & (1u << kServerBit[n - 1])) != 0) categories |= CategoryBit(n);
  return categories;
}

}  // namespace urlgrade
