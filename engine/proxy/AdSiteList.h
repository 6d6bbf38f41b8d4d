#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/control/shared/DataFile.h"
#include "engine/control/shared/FileOps.h"
#include "engine/control/shared/RecordHandles.h"
#include "engine/proxy/AdSite.h"
#include "engine/proxy/StoredRecords.h"

// The ad database with its file ".AdSites": one entry per ad host with the URL substrings
// that mark ads there, a default record whose substrings are the global ad strings, and the
// database's date (the list time), which managers read and set.
//
// Stored sites carry their handle as object id (a fresh one when added or loaded); the
// default record keeps one handle for the list's life. Edits, default changes and time
// changes save the file at once; the destructor saves again. Every operation holds the
// list's lock (IsAd for the whole test); the file is written outside it.
class CAdSiteList {
 public:
  // Called under the list's lock: it must not call back into the list.
  using RecordSender = std::function<void(int32_t code, uint32_t handle, const CTzObject& record)>;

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
  ~CAdSiteList();
  CAdSiteList(const CAdSiteList&) = delete;
  CAdSiteList& operator=(const CAdSiteList&) = delete;

  const std::string& GetPath() const { return m_path; }
  int32_t GetLastFileError() const { return m_lastFileError.load(std::memory_order_relaxed); }
  bool Save();

  // Each site in order with kListCode (request 61).
  void SendAll(const RecordSender& send) const;
  // Appends the received site under a fresh handle and saves; returns a copy of the stored
  // site (its object id is the handle). Throws std::invalid_argument for null.
  std::unique_ptr<CAdSite> Add(std::unique_ptr<CAdSite> site);
  // The stored site whose handle is the received record's object id becomes a copy of it;
  // saves. A copy of the stored site; null (no change, no save) for a handle the list does
  // not hold.
  std::unique_ptr<CAdSite> Modify(const CAdSite& received);
  // Removes the stored site with that handle and saves; the handle, 0 when none had it.
  uint32_t Delete(uint32_t handle);
  // The default record becomes a copy of the received one (it keeps its own handle); saves;
  // returns a copy of the new default.
  std::unique_ptr<CAdSite> SetDefault(const CAdSite& received);
  // A copy of the default record (request 65).
  CAdSite GetDefault() const;

  // Seconds since 1970 (request 67).
  int64_t GetListTime() const;
  // Sets the list time and saves (request 68; the caller passes now when the request
  // carries no number).
  void SetListTime(int64_t seconds);

  // A copy of the first site whose host equals the end of `hostText` ignoring case (as many
  // characters as the site's host has; a site host longer than the text never matches, an
  // empty one matches every text), or null.
  std::unique_ptr<CAdSite> FindSite(std::string_view hostText) const;

  // The ad test. `hostText` is "://" followed by a host, `url` the link or its path.
  bool IsAd(std::string_view hostText, std::string_view url) const;

 private:
  void Load();
  const CAdSite* FindSiteLocked(std::string_view hostText) const;

  const std::string m_path;
  CRecordHandles& m_handles;

  std::mutex m_saveLock;  // taken before m_lock
  CDataFile m_file;
  std::atomic<int32_t> m_lastFileError{0};

  mutable std::mutex m_lock;
  CAdSite m_default;
  int64_t m_listTime;
  CStoredRecords<CAdSite> m_sites;
};
