#pragma once

#include "urlgrade/UrlgradeScope.h"

#include <new>

#include "urlgrade/urlgrade.h"

namespace urlgrade {

// No C++ exception may cross the C interface: memory exhaustion becomes 1008.
template <typename Body>
int Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return UG_ERR_MEMORY;
  } catch (...) {
    return UG_ERR_ARGUMENT;
  }
}

}  // namespace urlgrade
