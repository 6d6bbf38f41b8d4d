#pragma once

#include "engine/proxy/cache/ProxyCacheScope.h"

#include <cstdint>

// How a cached copy is revalidated with its origin before it is served: the HttpCache
// section's Compare value. The registry may hold any other number; such a value asks
// neither for a check at every use nor for one by age, so it acts as kCompareNever.
enum CompareMode : int32_t {
  kCompareEveryUse = 0,      // a conditional request before every use
  kCompareNever = 1,         // served without asking while the copy has not expired
  kCompareAfterMinutes = 2,  // asked once the copy was stored or checked CompMinutes ago
};
