/*
 * Keeps an editable list of URL patterns in memory and in a file, and answers whether a text
 * matches one of them. The records in m_filters are the master copy, and each load or edit derives
 * from them the shared pattern set that matches read. An edit changes records and set under
 * m_lock, releases it and then saves, because saving takes m_saveLock first and m_lock second. A
 * match touches neither the records nor the file.
 */
#include "engine/proxy/filters/FilterList.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/records/WildcardMatch.h"

// m_file is built from m_path, not from the moved-from parameter, so m_path must stay declared
// before m_file.
CFilterList::CFilterList(int32_t listCode, std::string path, std::vector<std::string> defaults,
                         IgnoreCaseSource ignoreCase, CErrorSink* sink, CRecordHandles& handles,
                         CFileOps* ops)
    : m_listCode(listCode),
      m_path(std::move(path)),
      m_ignoreCase(std::move(ignoreCase)),
      m_handles(handles),
      m_file(m_path, sink, ops) {
  Load(defaults);
}

CFilterList::~CFilterList() {
  Save();
}

std::unique_ptr<CFilterList> CFilterList::CreatePrefetchFilters(const std::string& dataFileBase,
                                                                IgnoreCaseSource ignoreCase, CErrorSink* sink,
                                                                CRecordHandles& handles, CFileOps* ops) {
  return std::make_unique<CFilterList>(kPrefetchListCode, dataFileBase + ".Filters", PrefetchDefaults(),
                                       std::move(ignoreCase), sink, handles, ops);
}

std::unique_ptr<CFilterList> CFilterList::CreateAlwaysCheckFilters(const std::string& dataFileBase,
                                                                   IgnoreCaseSource ignoreCase,
                                                                   CErrorSink* sink, CRecordHandles& handles,
                                                                   CFileOps* ops) {
  return std::make_unique<CFilterList>(kAlwaysCheckListCode, dataFileBase + ".ACF", AlwaysCheckDefaults(),
                                       std::move(ignoreCase), sink, handles, ops);
}

// A pattern without a closing star must fit the end of the text: "*.zip" matches "/a.zip" but not
// "/a.zip?x=1", while "*.mp3*" matches both "/a.mp3" and "/a.mp3?x=1".
const std::vector<std::string>& CFilterList::PrefetchDefaults() {
  // "*.rar*" twice and "*qty=" without a closing star are as the list has always shipped.
  static const std::vector<std::string> defaults = {
      "*.zip",    "*.hqx",        "*.z",    "*.exe",  "*.mov",        "*.ra",         "*.ram",
      "*.rm",     "*.au",         "*.wav",  "*.pdf",  "*.dll",        "*.pl",         "*logoff*",
      "*logout*", "*javascript*", "*add=*", "*qty=",  "*quantity=*",  "*artikelnr=*", "*edc=*",
      "*.cgi*",   "*.mp3*",       "*.rar*", "*.avi*", "*.asf*",       "*.asx*",       "*.wma*",
      "*.m3u*",   "*.rpm*",       "*.rar*", "*cart*", "*modedelete*", "*additem*"};
  return defaults;
}

const std::vector<std::string>& CFilterList::AlwaysCheckDefaults() {
  static const std::vector<std::string> defaults = {"*.asp*",   "*.cfm*",  "*.cfml*", "*.dbm*", "*.dbml*",
                                                    "*.dhtml*", "*.dhtm*", "*.exe*",  "*.dll*"};
  return defaults;
}

void CFilterList::Load(const std::vector<std::string>& defaults) {
  std::lock_guard<std::mutex> saveGuard(m_saveLock);
  std::vector<std::unique_ptr<CFilter>> loaded;
  const CDataFile::LoadResult result = m_file.Load([&loaded](tz::Archive& ar) {
    // Cleared before reading, so that records of an earlier call do not remain if ReadRecordList
    // throws.
    loaded.clear();
    loaded = ReadRecordList<CFilter>(ar);
  });
  m_lastFileError.store(m_file.GetFailed(), std::memory_order_relaxed);
  // A file that loads with no filters leaves the list empty; the defaults do not come back after a
  // manager has deleted them all.
  if (result != CDataFile::LoadResult::kLoaded) {
    loaded.clear();
    for (const std::string& pattern : defaults) loaded.push_back(std::make_unique<CFilter>(pattern));
  }
  // Handles belong to this run of the engine, whatever the file held.
  for (auto& filter : loaded) filter->SetObjectId(m_handles.Next());
  std::lock_guard<std::mutex> guard(m_lock);
  m_filters.Items() = std::move(loaded);
  RefreshPatternsLocked();
}

// Call with m_lock held. Builds a new set instead of changing the old one, which a running match
// may still share; the old set is freed when its last holder lets go.
void CFilterList::RefreshPatternsLocked() {
  auto patterns = std::make_shared<std::vector<std::string>>();
  patterns->reserve(m_filters.Items().size());
  for (const auto& filter : m_filters.Items()) patterns->push_back(filter->m_pattern);
  m_patterns = std::move(patterns);
}

// Holding m_saveLock from the copy to the write keeps an older copy from landing after a newer
// one: when edits A and B save at once, the second save copies a list that holds both.
bool CFilterList::Save() {
  std::lock_guard<std::mutex> saveGuard(m_saveLock);
  std::string bytes;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    tz::Archive ar;
    WriteRecordList(ar, kFileVersion, m_filters.Items());
    bytes = ar.GetBytes();
  }
  const bool saved = m_file.Save([&bytes](tz::Archive& ar) { ar.WriteBytes(bytes); });
  m_lastFileError.store(m_file.GetFailed(), std::memory_order_relaxed);
  return saved;
}

void CFilterList::SendAll(const RecordSender& send) const {
  std::lock_guard<std::mutex> guard(m_lock);
  m_filters.SendAll(m_listCode, send);
}

std::unique_ptr<CFilter> CFilterList::Add(std::unique_ptr<CFilter> filter) {
  std::unique_ptr<CFilter> stored;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    stored = m_filters.Add(std::move(filter), m_handles);
    RefreshPatternsLocked();
  }
  // m_lock must be free here, since Save locks it again and std::mutex is not recursive. A failed
  // write neither undoes the addition nor changes the result.
  Save();
  return stored;
}

std::unique_ptr<CFilter> CFilterList::Modify(const CFilter& received) {
  std::unique_ptr<CFilter> stored;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    stored =
        m_filters.Modify(received, [](const CFilter& from, CFilter& to) { to.m_pattern = from.m_pattern; });
    if (!stored) return nullptr;
    RefreshPatternsLocked();
  }
  Save();
  return stored;
}

uint32_t CFilterList::Delete(uint32_t handle) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_filters.Remove(handle)) return 0;
    RefreshPatternsLocked();
  }
  Save();
  return handle;
}

bool CFilterList::Match(std::string_view url, bool ignoreCase) const {
  std::shared_ptr<const std::vector<std::string>> patterns;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    patterns = m_patterns;
  }
  // The walk runs on the patterns as they were: an edit meanwhile makes a new set.
  if (!patterns) return false;
  // Stops at the first pattern that fits; an empty list matches nothing.
  return std::any_of(patterns->begin(), patterns->end(),
                     [&](const std::string& pattern) { return WildcardMatch(pattern, url, ignoreCase); });
}

// IgnoreCase is evaluated before Match takes m_lock, so the setting's source is not called under
// that lock. An empty list allows every URL.
bool CFilterList::IsPrefetchAllowed(std::string_view url) const {
  return !Match(url, IgnoreCase());
}

bool CFilterList::MustAlwaysCheck(std::string_view path) const {
  return Match(path, IgnoreCase());
}
