#pragma once

#include "TzOrrery/pages/list/ListPagesScope.h"

#include <cstdint>
#include <string>

// One URL image a list page has already made: pages ask once per extension.
struct CUrlIconEntry {
  std::string extension;  // from the URL's last '.'; empty when it has none
  int32_t imageIndex = 0;
  std::string typeText;
};
