/*
 * Loads an ad list from an archive in one forward pass and reports failure either by exception or,
 * for a path, as false.
 */
#include "engine/proxy/records/AdSitesFile.h"

#include <sys/stat.h>

#include <utility>

#include "platform/core/Clock.h"

namespace {

constexpr uint32_t kFirstVersion = 1;
// A record takes at least the 8 bytes of its base part.
constexpr size_t kMinRecordBytes = 8;

}  // namespace

AdSitesContents ReadAdSites(tz::Archive& ar, int64_t fileTime) {
  AdSitesContents contents;
  contents.m_version = ar.ReadUInt32();
  contents.m_default.Serialize(ar);
  const uint32_t count = ar.ReadUInt32();
  contents.m_listTime = contents.m_version > kFirstVersion ? ar.ReadTime() : fileTime;
  // Comparing by division cannot overflow, and the check must come before reserve: with 80 bytes
  // left a count of 10 passes and 11 throws.
  if (count > ar.GetBytesLeft() / kMinRecordBytes) {
    throw tz::ArchiveError(tz::ArchiveError::Kind::kBadData,
                           "ad-site count " + std::to_string(count) + " exceeds the bytes left");
  }
  contents.m_sites.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    CAdSite site;
    site.Serialize(ar);
    contents.m_sites.push_back(std::move(site));
  }
  return contents;
}

int64_t AdSitesFileTime(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return tz::WallTime();
  return static_cast<int64_t>(info.st_mtime);
}

bool ReadAdSitesFile(const std::string& path, AdSitesContents* contents) {
  try {
    tz::Archive ar = tz::Archive::OpenFile(path);
    // The list is built in a local, so a throw halfway through never reaches the caller's object.
    AdSitesContents read = ReadAdSites(ar, AdSitesFileTime(path));
    *contents = std::move(read);
    return true;
  } catch (const tz::ArchiveError&) {
    return false;
  }
}
