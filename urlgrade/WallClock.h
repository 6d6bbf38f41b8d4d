#pragma once

#include "urlgrade/UrlgradeScope.h"

#include <cstdint>

namespace urlgrade {

// Seconds since 1970 as the list-age checks and business hours see them.
int64_t Now();

// Tests fix the clock; null restores the real one. Not exported from the shared library.
void SetNowSourceForTest(int64_t (*source)());

}  // namespace urlgrade
