#pragma once

#include "engine/proxy/records/ProxyRecordsScope.h"

#include <cstdint>
#include <string>
#include <vector>

#include "engine/proxy/records/AdSite.h"
#include "platform/archive/Archive.h"

// The bytes of an ".AdSites" file, read without touching the file: the engine's list loads
// through it, and the manager imports with it (it never renames, restores or writes the
// file it imports). The file is the version, the default record (the global ad strings),
// the count, the list time (version 2 and later) and the sites.
struct AdSitesContents {
  uint32_t m_version = 0;
  CAdSite m_default;
  std::vector<CAdSite> m_sites;
  int64_t m_listTime = 0;
};

// Reads the whole list from `ar`; a version-1 file's list time is `fileTime`. Throws
// tz::ArchiveError when the bytes end early or make no sense (a count beyond what the bytes
// left can hold is damage, not a reason to allocate).
AdSitesContents ReadAdSites(tz::Archive& ar, int64_t fileTime);

// Reads `path` whole; false when it cannot be opened or does not hold a whole list (then
// `contents` is left as it was). A version-1 file's list time is its modification time.
bool ReadAdSitesFile(const std::string& path, AdSitesContents* contents);

// The modification time of `path` in seconds since 1970, or now when it cannot be read.
int64_t AdSitesFileTime(const std::string& path);
