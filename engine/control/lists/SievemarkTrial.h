#pragma once

#include "engine/control/lists/ControlListsScope.h"

#include <cstdint>
#include <string>
#include <vector>

// Loads a category-list file in a service of its own, which is freed at once: a downloaded
// list is tried this way before it may replace the lists in use. Returns the categoriser's
// answer to the load (0 loaded, 1012 loaded but old, others refused), -1 when no categoriser
// library of `libraries` (absolute paths, tried in order) could be used.
int32_t SievemarkTrialLoad(const std::vector<std::string>& libraries, const std::string& listPath);
