#pragma once

#include "engine/proxy/filters/ProxyFiltersScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/proxy/filters/SiteRecordList.h"
#include "engine/proxy/records/AdSite.h"

// The ad database with its file ".AdSites": one entry per ad host with the URL substrings
// that mark ads there, a default record whose substrings are the global ad strings, and the
// database's date (the list time), which managers read and set (a change saves the file).
// A manager's edit replaces a whole site. IsAd holds the list's lock for the whole test.
class CAdSiteList final : public CSiteRecordList<CAdSite> {
 public:
  // Codes of the object messages: a listed or added site, a changed one, the deletion
  // notice, the default record, and the reply that carries the list time.
  static constexpr int32_t kListCode = 59;
  static constexpr int32_t kChangedCode = 60;
  static constexpr int32_t kDeletedCode = 61;
  static constexpr int32_t kDefaultCode = 62;
  static constexpr int32_t kListTimeCode = 66;
  // Version 1 files have no list time; theirs is the file's modification time.
  static constexpr uint32_t kFileVersion = 2;

  // Loads `path`; the list time is now until a file gives it. A missing file, or one that
  // fails to load with its backup, leaves the list and the global ad strings empty. `sink`
  // may be null; `ops` null means the real files.
  CAdSiteList(std::string path, CErrorSink* sink, CRecordHandles& handles, CFileOps* ops = nullptr);
  ~CAdSiteList() override;

  // Seconds since 1970 (request 67).
  int64_t GetListTime() const;
  // Sets the list time and saves (request 68; the caller passes now when the request
  // carries no number).
  void SetListTime(int64_t seconds);

  // A copy of the first site whose host equals the end of `hostText` ignoring case (as many
  // characters as the site's host has; a site host longer than the text never matches, an
  // empty one matches every text), or null. IsAd looks in its snapshot itself; this copy is
  // kept for a caller outside the ad test, though none asks today.
  std::unique_ptr<CAdSite> FindSite(std::string_view hostText) const;

  // The ad test. `hostText` is "://" followed by a host, `url` the link or its path.
  bool IsAd(std::string_view hostText, std::string_view url) const;

 private:
  void WriteExtra(tz::Archive& ar) const override;
  std::function<void()> ReadList(tz::Archive& ar, CAdSite& loadedDefault,
                                 std::vector<std::unique_ptr<CAdSite>>& loaded) override;
  static const CAdSite* FindSiteIn(const Snapshot& snapshot, std::string_view hostText);

  int64_t m_listTime;
};
