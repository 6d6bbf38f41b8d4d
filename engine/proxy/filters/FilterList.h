#pragma once

#include "engine/proxy/filters/ProxyFiltersScope.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/records/DataFile.h"
#include "common/records/FileOps.h"
#include "common/records/RecordHandles.h"
#include "engine/proxy/filters/StoredRecords.h"
#include "engine/proxy/records/Filter.h"

// An ordered list of URL patterns with its list file: the prefetch filters (a matching link
// is never prefetched) or the always-check filters (a cached document whose path matches is
// revalidated before each use by a user). The two differ in their list code, their file,
// their built-in patterns and the setting that says whether case is ignored.
//
// Every stored filter's object id is its handle, a value from the engine's handle counter
// given when the filter is added or loaded. Edits save the file at once; the destructor
// saves it again. Edits hold the list's lock and then swap in a new, immutable set of the
// patterns; a match takes the set under the lock and walks it outside, so it never waits for
// an edit or another match, and a pattern is never freed while a match uses it. The file
// itself is written outside that lock, so matches on connection threads never wait for the
// disk.
class CFilterList {
 public:
  // Whether matches ignore case; asked at each match so that a manager's write takes effect
  // at the next one.
  using IgnoreCaseSource = std::function<bool()>;
  // Sends one record to the requesting manager as an object message with `code` and '+'.
  // Called under the list's lock: it must not call back into the list.
  using RecordSender = std::function<void(int32_t code, uint32_t handle, const CTzObject& record)>;

  // List codes, which are also the codes of the object messages that list the filters; a
  // changed filter is announced with code + 1, a deleted one with code + 2.
  static constexpr int32_t kPrefetchListCode = 30;
  static constexpr int32_t kAlwaysCheckListCode = 43;
  static constexpr uint32_t kFileVersion = 1;

  // Loads `path`; a missing file (or one that fails to load, with its backup) gives one
  // filter per default pattern, in order. `sink` may be null; `ignoreCase` empty means case
  // is ignored; `ops` null means the real files.
  CFilterList(int32_t listCode, std::string path, std::vector<std::string> defaults,
              IgnoreCaseSource ignoreCase, CErrorSink* sink, CRecordHandles& handles,
              CFileOps* ops = nullptr);
  ~CFilterList();
  CFilterList(const CFilterList&) = delete;
  CFilterList& operator=(const CFilterList&) = delete;

  // The engine's two lists: "<base>.Filters", whose case rule is FilterIgnoreCase, and
  // "<base>.ACF", whose case rule is AlwaysCheckIgnoreCase; the caller hands in the source
  // of that setting, so the list never reads the engine's settings itself.
  static std::unique_ptr<CFilterList> CreatePrefetchFilters(const std::string& dataFileBase,
                                                            IgnoreCaseSource ignoreCase, CErrorSink* sink,
                                                            CRecordHandles& handles, CFileOps* ops = nullptr);
  static std::unique_ptr<CFilterList> CreateAlwaysCheckFilters(const std::string& dataFileBase,
                                                               IgnoreCaseSource ignoreCase, CErrorSink* sink,
                                                               CRecordHandles& handles,
                                                               CFileOps* ops = nullptr);
  static const std::vector<std::string>& PrefetchDefaults();
  static const std::vector<std::string>& AlwaysCheckDefaults();

  const std::string& GetPath() const { return m_path; }
  // The data file's failure cause of the last load or save, 0 when it succeeded.
  int32_t GetLastFileError() const { return m_lastFileError.load(std::memory_order_relaxed); }

  // Writes the list file (the old file becomes the backup). False when it failed, which has
  // been reported; the list in memory is unchanged either way.
  bool Save();

  // Each filter in order, with the list code (requests 28 and 48).
  void SendAll(const RecordSender& send) const;
  // Appends the received filter under a fresh handle and saves; returns a copy of the
  // stored filter (its object id is the handle). Throws std::invalid_argument for null.
  std::unique_ptr<CFilter> Add(std::unique_ptr<CFilter> filter);
  // The stored filter whose handle is the received record's object id takes its pattern;
  // saves. A copy of the stored filter; null (no change, no save) for a handle the list
  // does not hold.
  std::unique_ptr<CFilter> Modify(const CFilter& received);
  // Removes the stored filter with that handle and saves; the handle, 0 when none had it.
  uint32_t Delete(uint32_t handle);

  // True when some pattern matches the whole text, tried in list order.
  bool Match(std::string_view url, bool ignoreCase) const;
  // Prefetch filters: true when no pattern matches the URL.
  bool IsPrefetchAllowed(std::string_view url) const;
  // Always-check filters: true when a pattern matches the request path.
  bool MustAlwaysCheck(std::string_view path) const;

 private:
  void Load(const std::vector<std::string>& defaults);
  // Makes the set that matches walk from the filters as they are now.
  void RefreshPatternsLocked();
  bool IgnoreCase() const { return !m_ignoreCase || m_ignoreCase(); }

  const int32_t m_listCode;
  const std::string m_path;
  IgnoreCaseSource m_ignoreCase;
  CRecordHandles& m_handles;

  // Taken before m_lock; keeps saves in order and guards m_file.
  std::mutex m_saveLock;
  CDataFile m_file;
  std::atomic<int32_t> m_lastFileError{0};

  mutable std::mutex m_lock;
  CStoredRecords<CFilter> m_filters;
  std::shared_ptr<const std::vector<std::string>> m_patterns;  // swapped under m_lock
};
