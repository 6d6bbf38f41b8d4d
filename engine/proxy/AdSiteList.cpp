/*
 * Keeps the ad sites and the default record in memory, answers whether a link is an ad, and writes
 * the whole database to its file after a change. Two locks split the work: m_lock covers the
 * records and the list time, m_saveLock covers the file and is taken first when both are needed.
 * Editing methods change the records under m_lock, leave that scope, then call Save, which takes
 * both locks itself. Pointers into the list stay inside the lock; callers get copies.
 */
#include "engine/proxy/AdSiteList.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "engine/control/shared/WildcardMatch.h"
#include "platform/core/Clock.h"

namespace {

constexpr size_t kMinRecordBytes = 8;  // the base part of every record
constexpr uint32_t kFirstVersion = 1;

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (suffix.size() > text.size()) return false;
  const std::string_view end = text.substr(text.size() - suffix.size());
  return std::equal(end.begin(), end.end(), suffix.begin(),
                    [](char x, char y) { return CharEquals(x, y, true); });
}

// The file's last modification, for files that do not carry their own time.
int64_t FileTime(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return tz::WallTime();
  return static_cast<int64_t>(info.st_mtime);
}

// Keeps the handle the list gave the record.
void AssignKeepingHandle(CAdSite& to, const CAdSite& from) {
  const uint32_t handle = to.GetObjectId();
  to = from;
  to.SetObjectId(handle);
}

}  // namespace

CAdSiteList::CAdSiteList(std::string path, CErrorSink* sink, CRecordHandles& handles, CFileOps* ops)
    : m_path(std::move(path)), m_handles(handles), m_file(m_path, sink, ops), m_listTime(tz::WallTime()) {
  // The default record's handle is drawn before Load, which then puts the file's contents into the
  // record but keeps this handle.
  m_default.SetObjectId(m_handles.Next());
  Load();
}

CAdSiteList::~CAdSiteList() {
  Save();
}

void CAdSiteList::Load() {
  std::lock_guard<std::mutex> saveGuard(m_saveLock);
  CAdSite loadedDefault;
  int64_t loadedTime = 0;
  std::vector<std::unique_ptr<CAdSite>> loaded;
  const CDataFile::LoadResult result = m_file.Load([&](tz::Archive& ar) {
    // Should the reader be run more than once, sites from a broken attempt must not stay in front
    // of the new ones.
    loaded.clear();
    const uint32_t version = ar.ReadUInt32();
    loadedDefault.Serialize(ar);
    const uint32_t count = ar.ReadUInt32();
    // A version-1 file is the one being read now: the data file has moved any backup into
    // its place before calling.
    loadedTime = version > kFirstVersion ? ar.ReadTime() : FileTime(m_path);
    // Checked before the loop so that a damaged count can't drive it: with 80 bytes left, 10
    // records of 8 bytes could fit, and a count of 11 is refused.
    if (count > ar.GetBytesLeft() / kMinRecordBytes) {
      throw tz::ArchiveError(tz::ArchiveError::Kind::kBadData,
                             "ad-site count " + std::to_string(count) + " exceeds the bytes left");
    }
    for (uint32_t i = 0; i < count; ++i) {
      auto site = std::make_unique<CAdSite>();
      site->Serialize(ar);
      loaded.push_back(std::move(site));
    }
  });
  m_lastFileError.store(m_file.GetFailed(), std::memory_order_relaxed);
  // Up to here only local variables were filled, so a failed load leaves the current records and
  // time as they were and uses up no handles.
  if (result != CDataFile::LoadResult::kLoaded) return;
  for (auto& site : loaded) site->SetObjectId(m_handles.Next());
  std::lock_guard<std::mutex> guard(m_lock);
  AssignKeepingHandle(m_default, loadedDefault);
  m_listTime = loadedTime;
  m_sites.Items() = std::move(loaded);
}

bool CAdSiteList::Save() {
  std::lock_guard<std::mutex> saveGuard(m_saveLock);
  // The records are turned into bytes under m_lock and written after it is released, so ad tests
  // don't wait for the disk. Holding m_saveLock throughout keeps an older snapshot from landing on
  // top of a newer one.
  std::string bytes;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    tz::Archive ar;
    ar.WriteUInt32(kFileVersion);
    m_default.Serialize(ar);
    ar.WriteUInt32(static_cast<uint32_t>(m_sites.Items().size()));
    ar.WriteTime(m_listTime);
    for (const auto& site : m_sites.Items()) site->Serialize(ar);
    bytes = ar.GetBytes();
  }
  const bool saved = m_file.Save([&bytes](tz::Archive& ar) { ar.WriteBytes(bytes); });
  m_lastFileError.store(m_file.GetFailed(), std::memory_order_relaxed);
  return saved;
}

void CAdSiteList::SendAll(const RecordSender& send) const {
  std::lock_guard<std::mutex> guard(m_lock);
  m_sites.SendAll(kListCode, send);
}

std::unique_ptr<CAdSite> CAdSiteList::Add(std::unique_ptr<CAdSite> site) {
  std::unique_ptr<CAdSite> stored;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    stored = m_sites.Add(std::move(site), m_handles);
  }
  // Has to stay outside the block above: Save locks m_lock, and a std::mutex must not be locked
  // twice by one thread.
  Save();
  return stored;
}

std::unique_ptr<CAdSite> CAdSiteList::Modify(const CAdSite& received) {
  std::unique_ptr<CAdSite> stored;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The handles are equal, so a plain copy keeps the stored record's identity.
    stored = m_sites.Modify(received, [](const CAdSite& from, CAdSite& to) { to = from; });
    if (!stored) return nullptr;
  }
  Save();
  return stored;
}

uint32_t CAdSiteList::Delete(uint32_t handle) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_sites.Remove(handle)) return 0;
  }
  Save();
  return handle;
}

std::unique_ptr<CAdSite> CAdSiteList::SetDefault(const CAdSite& received) {
  std::unique_ptr<CAdSite> stored;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    AssignKeepingHandle(m_default, received);
    stored = std::make_unique<CAdSite>(m_default);
  }
  Save();
  return stored;
}

CAdSite CAdSiteList::GetDefault() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_default;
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

const CAdSite* CAdSiteList::FindSiteLocked(std::string_view hostText) const {
  for (const auto& site : m_sites.Items()) {
    // The first match wins, so order counts: for "://ads.example.com" an entry "example.com" ahead
    // of "ads.example.com" hides the longer one.
    if (EndsWithNoCase(hostText, site->m_host)) return site.get();
  }
  return nullptr;
}

std::unique_ptr<CAdSite> CAdSiteList::FindSite(std::string_view hostText) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const CAdSite* site = FindSiteLocked(hostText);
  return site ? std::make_unique<CAdSite>(*site) : nullptr;
}

bool CAdSiteList::IsAd(std::string_view hostText, std::string_view url) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (const CAdSite* site = FindSiteLocked(hostText)) {
    if (site->MatchesUrl(url)) return true;
    if (site->m_subHttp && url.size() > 1 &&
        FindText(url.substr(1), "http://", true) != std::string_view::npos) {
      return true;
    }
    // This site opted out of the global strings, so the default record is not asked.
    if (site->m_skipGlobals) return false;
  }
  return m_default.MatchesUrl(url) || m_default.MatchesUrl(hostText);
}
