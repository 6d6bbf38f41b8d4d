/*
 * Holds an ordered list of wildcard patterns, kept in a file, and answers whether a URL or path
 * matches one of them. The two factory methods set up the same class for opposite uses: a match
 * forbids prefetching in one list and demands a check in the other. Edits change the list under
 * m_lock and call Save once that lock is released. Load and Save take m_saveLock before m_lock,
 * and a std::mutex cannot be taken twice by one thread, so code that holds m_lock must not call
 * Save.
 */
#include "engine/proxy/FilterList.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "engine/control/EngineSettings.h"
#include "engine/control/shared/WildcardMatch.h"

// m_file is built from the member m_path, because the parameter path has already been moved from
// by then.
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
                                                                const CEngineSettings& settings,
                                                                CErrorSink* sink, CRecordHandles& handles,
                                                                CFileOps* ops) {
  // The callback holds a reference to settings and reads the value each time it is called, so a
  // changed setting needs no reload of the list, and settings must outlive the list.
  return std::make_unique<CFilterList>(
      kPrefetchListCode, dataFileBase + ".Filters", PrefetchDefaults(),
      [&settings] { return settings.Get(EngineDword::kFilterIgnoreCase) != 0; }, sink, handles, ops);
}

std::unique_ptr<CFilterList> CFilterList::CreateAlwaysCheckFilters(const std::string& dataFileBase,
                                                                   const CEngineSettings& settings,
                                                                   CErrorSink* sink, CRecordHandles& handles,
                                                                   CFileOps* ops) {
  return std::make_unique<CFilterList>(
      kAlwaysCheckListCode, dataFileBase + ".ACF", AlwaysCheckDefaults(),
      [&settings] { return settings.Get(EngineDword::kAlwaysCheckIgnoreCase) != 0; }, sink, handles, ops);
}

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
    // Starting from empty keeps the records of a read that broke off out of a later one.
    loaded.clear();
    loaded = ReadRecordList<CFilter>(ar);
  });
  m_lastFileError.store(m_file.GetFailed(), std::memory_order_relaxed);
  // The defaults stand in only when nothing was loaded; a file that loads with no patterns leaves
  // the list empty.
  if (result != CDataFile::LoadResult::kLoaded) {
    loaded.clear();
    for (const std::string& pattern : defaults) loaded.push_back(std::make_unique<CFilter>(pattern));
  }
  // Handles belong to this run of the engine, whatever the file held.
  for (auto& filter : loaded) filter->SetObjectId(m_handles.Next());
  std::lock_guard<std::mutex> guard(m_lock);
  m_filters = std::move(loaded);
}

// The records are turned into bytes under m_lock and written to disk after it is released, so
// matching does not wait for the disk. m_saveLock spans both steps; without it, a slower save
// could put an older state over a newer one.
bool CFilterList::Save() {
  std::lock_guard<std::mutex> saveGuard(m_saveLock);
  std::string bytes;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    tz::Archive ar;
    WriteRecordList(ar, kFileVersion, m_filters);
    bytes = ar.GetBytes();
  }
  const bool saved = m_file.Save([&bytes](tz::Archive& ar) { ar.WriteBytes(bytes); });
  m_lastFileError.store(m_file.GetFailed(), std::memory_order_relaxed);
  return saved;
}

void CFilterList::SendAll(const RecordSender& send) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // send runs under m_lock, so it must not call back into this list.
  for (const auto& filter : m_filters) send(m_listCode, filter->GetObjectId(), *filter);
}

// Callers hold m_lock, and the iterator is good only while they keep it. Modify and Delete refuse
// handle 0 themselves.
std::vector<std::unique_ptr<CFilter>>::iterator CFilterList::FindLocked(uint32_t handle) {
  return std::find_if(m_filters.begin(), m_filters.end(),
                      [handle](const auto& filter) { return filter->GetObjectId() == handle; });
}

std::unique_ptr<CFilter> CFilterList::Add(std::unique_ptr<CFilter> filter) {
  if (!filter) throw std::invalid_argument("no filter to add");
  std::unique_ptr<CFilter> stored;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    filter->SetObjectId(m_handles.Next());
    // The copy is made before m_lock is released, since another thread could change or delete the
    // stored filter right afterwards.
    stored = std::make_unique<CFilter>(*filter);
    m_filters.push_back(std::move(filter));
  }
  Save();
  return stored;
}

std::unique_ptr<CFilter> CFilterList::Modify(const CFilter& received) {
  std::unique_ptr<CFilter> stored;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = FindLocked(received.GetObjectId());
    // An unknown handle returns before Save, so the file is not rewritten for nothing.
    if (received.GetObjectId() == 0 || it == m_filters.end()) return nullptr;
    (*it)->m_pattern = received.m_pattern;
    stored = std::make_unique<CFilter>(**it);
  }
  Save();
  return stored;
}

uint32_t CFilterList::Delete(uint32_t handle) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = FindLocked(handle);
    if (handle == 0 || it == m_filters.end()) return 0;
    m_filters.erase(it);
  }
  Save();
  return handle;
}

bool CFilterList::Match(std::string_view url, bool ignoreCase) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // An empty list matches nothing, so prefetching is then allowed and no check is forced.
  return std::any_of(m_filters.begin(), m_filters.end(),
                     [&](const auto& filter) { return WildcardMatch(filter->m_pattern, url, ignoreCase); });
}

bool CFilterList::IsPrefetchAllowed(std::string_view url) const {
  return !Match(url, IgnoreCase());
}

bool CFilterList::MustAlwaysCheck(std::string_view path) const {
  return Match(path, IgnoreCase());
}
