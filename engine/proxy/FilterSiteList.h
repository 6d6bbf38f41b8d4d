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
#include "engine/proxy/FilterSite.h"
#include "engine/proxy/StoredRecords.h"

// The filter sites with their file ".FilterSites": one entry per host naming which page
// elements the HTML filter removes from its pages, and the default site whose options apply
// to hosts without an entry and to every option an entry leaves at kOptionUseDefault.
//
// Stored sites carry their handle as object id (a fresh one when added or loaded); the
// default site keeps one handle for the list's life. Edits save the file at once; the
// destructor saves again. Every operation holds the list's lock; the file is written outside
// it.
class CFilterSiteList {
 public:
  // Called under the list's lock: it must not call back into the list.
  using RecordSender = std::function<void(int32_t code, uint32_t handle, const CTzObject& record)>;

  // Codes of the object messages: a listed or added site, a changed one, the deletion
  // notice, and the default site.
  static constexpr int32_t kListCode = 54;
  static constexpr int32_t kChangedCode = 55;
  static constexpr int32_t kDeletedCode = 56;
  static constexpr int32_t kDefaultCode = 57;
  static constexpr uint32_t kFileVersion = 1;

  // Loads `path`. A missing file, or one that fails to load with its backup, leaves the list
  // empty and the default site with every option kOptionOff. `sink` may be null;
  // `ops` null means the real files.
  CFilterSiteList(std::string path, CErrorSink* sink, CRecordHandles& handles, CFileOps* ops = nullptr);
  ~CFilterSiteList();
  CFilterSiteList(const CFilterSiteList&) = delete;
  CFilterSiteList& operator=(const CFilterSiteList&) = delete;

  const std::string& GetPath() const { return m_path; }
  int32_t GetLastFileError() const { return m_lastFileError.load(std::memory_order_relaxed); }
  bool Save();

  // Each site in order with kListCode (request 55).
  void SendAll(const RecordSender& send) const;
  // Appends the received site under a fresh handle and saves; returns a copy of the stored
  // site (its object id is the handle). Throws std::invalid_argument for null.
  std::unique_ptr<CFilterSite> Add(std::unique_ptr<CFilterSite> site);
  // The stored site whose handle is the received record's object id takes its host,
  // description and options; saves. A copy of the stored site; null (no change, no save)
  // for a handle the list does not hold.
  std::unique_ptr<CFilterSite> Modify(const CFilterSite& received);
  // Removes the stored site with that handle and saves; the handle, 0 when none had it.
  uint32_t Delete(uint32_t handle);
  // The default site takes the received host, description and options (it keeps its own
  // handle); saves; returns a copy of the new default.
  std::unique_ptr<CFilterSite> SetDefault(const CFilterSite& received);
  // A copy of the default site (request 59).
  CFilterSite GetDefault() const;

  // The effective options for a page host: the first site whose host equals `host` ignoring
  // case, merged with the default site; else a copy of the default site.
  CFilterSite GetSiteOptions(std::string_view host) const;

 private:
  void Load();

  const std::string m_path;
  CRecordHandles& m_handles;

  std::mutex m_saveLock;  // taken before m_lock
  CDataFile m_file;
  std::atomic<int32_t> m_lastFileError{0};

  mutable std::mutex m_lock;
  CFilterSite m_default;
  CStoredRecords<CFilterSite> m_sites;
};
