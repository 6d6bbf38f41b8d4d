#pragma once

#include "common/records/RecordsScope.h"

#include <string>

// Creates every missing level of `path` (mode 0700), from the first level below the root to
// the last; a trailing '/' ends the path. True when the last level was created now; false
// when it existed already or could not be made.
bool CreateFolderPath(const std::string& path);

// Deletes everything inside the folder `path` and, unless `keepFolder`, the folder itself.
// Refuses (false, nothing deleted) the empty path, "/" and the user's home folder, and a
// `path` that is itself a symbolic link. Never follows a symbolic link below it: a link is
// removed as an entry, never entered, so the deletion cannot leave the tree. True when
// everything was deleted.
bool DeleteFolderTree(const std::string& path, bool keepFolder);
