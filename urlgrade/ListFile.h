#pragma once

#include "urlgrade/UrlgradeScope.h"

#include <string>

#include "urlgrade/HostRoutines.h"
#include "urlgrade/ListBuffer.h"
#include "urlgrade/urlgrade.h"

namespace urlgrade {

// Reads one category-list file: a 32-bit record count, then that many 24-byte records in
// strictly increasing digest order. The filter area (or null) keeps only matching records.
// Returns 0 with the list in `out`, or the error code with `out` empty.
int ReadListFile(const HostRoutines& routines, const std::string& listName, const UgTypeArea* filter,
                 const char* path, ListBuffer* out);

}  // namespace urlgrade
