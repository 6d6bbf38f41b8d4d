/*
 * Keeps the ad sites with the time of their list, and decides whether a request is for an ad. The
 * list is loaded on construction and saved on destruction and whenever its time is set. A query
 * works on one snapshot from start to end: the first site whose host ends the requested host is
 * asked first, then the default record, whose patterns serve as the global rules.
 */
#include "engine/proxy/filters/AdSiteList.h"

#include <algorithm>
#include <utility>

#include "common/records/WildcardMatch.h"
#include "engine/proxy/records/AdSitesFile.h"
#include "platform/core/Clock.h"

namespace {

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (suffix.size() > text.size()) return false;
  const std::string_view end = text.substr(text.size() - suffix.size());
  return std::equal(end.begin(), end.end(), suffix.begin(),
                    [](char x, char y) { return CharEquals(x, y, true); });
}

// Keeps the handle the list gave the record.
void AssignKeepingHandle(const CAdSite& from, CAdSite& to) {
  const uint32_t handle = to.GetObjectId();
  to = from;
  to.SetObjectId(handle);
}

}  // namespace

CAdSiteList::CAdSiteList(std::string path, CErrorSink* sink, CRecordHandles& handles, CFileOps* ops)
    : CSiteRecordList(std::move(path), sink, handles, ops, kListCode, kFileVersion, "ad-site",
                      &AssignKeepingHandle),
      m_listTime(tz::WallTime()) {
  Load();
}

CAdSiteList::~CAdSiteList() {
  Save();
}

void CAdSiteList::WriteExtra(tz::Archive& ar) const {
  ar.WriteTime(m_listTime);
}

std::function<void()> CAdSiteList::ReadList(tz::Archive& ar, CAdSite& loadedDefault,
                                            std::vector<std::unique_ptr<CAdSite>>& loaded) {
  // A version-1 file is the one being read now: the data file has moved any backup into its
  // place before calling.
  AdSitesContents contents = ReadAdSites(ar, AdSitesFileTime(GetPath()));
  loadedDefault = std::move(contents.m_default);
  for (CAdSite& site : contents.m_sites) loaded.push_back(std::make_unique<CAdSite>(std::move(site)));
  const int64_t time = contents.m_listTime;
  // The time is set by the returned function and not here, so a read that throws leaves the old
  // one in place.
  return [this, time] { m_listTime = time; };
}

int64_t CAdSiteList::GetListTime() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_listTime;
}

void CAdSiteList::SetListTime(int64_t seconds) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_listTime = seconds;
  }
  Save();
}

// List order decides when several hosts fit. The pointer leads into the snapshot and is good only
// while the caller holds that.
const CAdSite* CAdSiteList::FindSiteIn(const Snapshot& snapshot, std::string_view hostText) {
  for (const CAdSite& site : snapshot.m_sites) {
    if (EndsWithNoCase(hostText, site.m_host)) return &site;
  }
  return nullptr;
}

std::unique_ptr<CAdSite> CAdSiteList::FindSite(std::string_view hostText) const {
  const std::shared_ptr<const Snapshot> now = Current();
  const CAdSite* site = FindSiteIn(*now, hostText);
  return site ? std::make_unique<CAdSite>(*site) : nullptr;
}

bool CAdSiteList::IsAd(std::string_view hostText, std::string_view url) const {
  const std::shared_ptr<const Snapshot> now = Current();
  const CAdSite& fallback = now->m_default;
  if (const CAdSite* site = FindSiteIn(*now, hostText)) {
    if (site->MatchesUrl(url)) return true;
    if (site->m_subHttp && url.size() > 1 &&
        FindText(url.substr(1), "http://", true) != std::string_view::npos) {
      return true;
    }
    // Reached only when the site's own rules found nothing; it then keeps the global patterns from
    // being tried.
    if (site->m_skipGlobals) return false;
  }
  return fallback.MatchesUrl(url) || fallback.MatchesUrl(hostText);
}
