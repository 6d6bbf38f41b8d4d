#include "engine/proxy/FilterSiteList.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "engine/control/shared/WildcardMatch.h"

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return CharEquals(x, y, true); });
}

// A record takes at least the 8 bytes of its base part, so a count beyond that many bytes
// left is damage, not a reason to allocate.
constexpr size_t kMinRecordBytes = 8;

void CopyFields(const CFilterSite& from, CFilterSite& to) {
  to.m_host = from.m_host;
  to.m_description = from.m_description;
  to.m_options = from.m_options;
}

}  // namespace

CFilterSiteList::CFilterSiteList(std::string path, CErrorSink* sink, CRecordHandles& handles, CFileOps* ops)
    : m_path(std::move(path)), m_handles(handles), m_file(m_path, sink, ops) {
  m_default.m_options.fill(kOptionOff);
  m_default.SetObjectId(m_handles.Next());
  Load();
}

CFilterSiteList::~CFilterSiteList() {
  Save();
}

void CFilterSiteList::Load() {
  std::lock_guard<std::mutex> saveGuard(m_saveLock);
  CFilterSite loadedDefault;
  std::vector<std::unique_ptr<CFilterSite>> loaded;
  const CDataFile::LoadResult result = m_file.Load([&](tz::Archive& ar) {
    loaded.clear();
    ar.ReadUInt32();  // every version so far has the same layout
    loadedDefault.Serialize(ar);
    const uint32_t count = ar.ReadUInt32();
    if (count > ar.GetBytesLeft() / kMinRecordBytes) {
      throw tz::ArchiveError(tz::ArchiveError::Kind::kBadData,
                             "filter-site count " + std::to_string(count) + " exceeds the bytes left");
    }
    for (uint32_t i = 0; i < count; ++i) {
      auto site = std::make_unique<CFilterSite>();
      site->Serialize(ar);
      loaded.push_back(std::move(site));
    }
  });
  m_lastFileError.store(m_file.GetFailed(), std::memory_order_relaxed);
  if (result != CDataFile::LoadResult::kLoaded) return;
  for (auto& site : loaded) site->SetObjectId(m_handles.Next());
  std::lock_guard<std::mutex> guard(m_lock);
  CopyFields(loadedDefault, m_default);
  m_sites.Items() = std::move(loaded);
}

bool CFilterSiteList::Save() {
  std::lock_guard<std::mutex> saveGuard(m_saveLock);
  std::string bytes;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    tz::Archive ar;
    ar.WriteUInt32(kFileVersion);
    m_default.Serialize(ar);
    ar.WriteUInt32(static_cast<uint32_t>(m_sites.Items().size()));
    for (const auto& site : m_sites.Items()) site->Serialize(ar);
    bytes = ar.GetBytes();
  }
  const bool saved = m_file.Save([&bytes](tz::Archive& ar) { ar.WriteBytes(bytes); });
  m_lastFileError.store(m_file.GetFailed(), std::memory_order_relaxed);
  return saved;
}

void CFilterSiteList::SendAll(const RecordSender& send) const {
  std::lock_guard<std::mutex> guard(m_lock);
  m_sites.SendAll(kListCode, send);
}

std::unique_ptr<CFilterSite> CFilterSiteList::Add(std::unique_ptr<CFilterSite> site) {
  std::unique_ptr<CFilterSite> stored;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    stored = m_sites.Add(std::move(site), m_handles);
  }
  Save();
  return stored;
}

std::unique_ptr<CFilterSite> CFilterSiteList::Modify(const CFilterSite& received) {
  std::unique_ptr<CFilterSite> stored;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    stored = m_sites.Modify(received, &CopyFields);
    if (!stored) return nullptr;
  }
  Save();
  return stored;
}

uint32_t CFilterSiteList::Delete(uint32_t handle) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_sites.Remove(handle)) return 0;
  }
  Save();
  return handle;
}

std::unique_ptr<CFilterSite> CFilterSiteList::SetDefault(const CFilterSite& received) {
  std::unique_ptr<CFilterSite> stored;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    CopyFields(received, m_default);
    stored = std::make_unique<CFilterSite>(m_default);
  }
  Save();
  return stored;
}

CFilterSite CFilterSiteList::GetDefault() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_default;
}

CFilterSite CFilterSiteList::GetSiteOptions(std::string_view host) const {
  CFilterSite out;
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& site : m_sites.Items()) {
    if (EqualsNoCase(site->m_host, host)) {
      site->MergeWithDefault(m_default, out);
      return out;
    }
  }
  out.SetObjectId(m_default.GetObjectId());
  CopyFields(m_default, out);
  return out;
}
