#include "engine/proxy/cache/HttpCache.h"

#include <sys/stat.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "common/records/DataFile.h"
#include "engine/proxy/records/HttpDate.h"
#include "platform/core/Clock.h"

// The index file: the hosts and documents the cache knows, read at start and written back
// when it changed.

void CHttpCache::Load() {
  const std::string folder = m_hooks.GetCacheFolder();
  CDataFile file(folder + m_indexFileName, m_sink);
  std::unordered_map<std::string, std::unique_ptr<CHttpHostCacheEntry>> hosts;
  std::vector<CHttpHostCacheEntry*> order;
  const auto read = [&](tz::Archive& ar) {
    hosts.clear();
    order.clear();
    ar.ReadInt32();
    ar.ReadUInt32();
    ar.ReadUInt32();
    const uint32_t count = ar.ReadCount(2 + 4 + 1 + 1 + 4 + 4 + 2);
    for (uint32_t i = 0; i < count; ++i) {
      const tz::ArchiveObjectTag tag = ar.ReadObjectTag();
      if (tag.className != CHttpHostCacheEntry::kClassName) {
        throw tz::ArchiveError(tz::ArchiveError::Kind::kBadData, "unexpected class " + tag.className);
      }
      auto host = std::make_unique<CHttpHostCacheEntry>();
      host->Serialize(ar);
      if (host->m_documents.empty() || hosts.count(host->m_hostName) != 0) continue;
      order.push_back(host.get());
      hosts[host->m_hostName] = std::move(host);
    }
  };
  const CDataFile::LoadResult result = file.Load(read);
  // The documents' files are looked at before the lock is taken.
  // Still alone with the cache here: no other thread can take either lock yet.
  if (result == CDataFile::LoadResult::kLoaded) {
    for (CHttpHostCacheEntry* host : order) {
      std::vector<DocumentPtr> unsafe;
      for (const auto& document : host->m_order) {
        document->m_finalPath = DocumentFilePath(folder, host->m_hostName, document->m_path);
        document->m_generation = ++m_nextGeneration;
        if (document->m_finalPath.empty()) {
          unsafe.push_back(document);
          continue;
        }
        struct stat info {};
        if (!document->IsMoved() && ::lstat(document->m_finalPath.c_str(), &info) == 0 &&
            S_ISREG(info.st_mode)) {
          m_fileOwners[document->m_finalPath] = document->m_generation;
        }
      }
      // An index entry whose path cannot be made safe is not trusted.
      for (const auto& document : unsafe) host->Remove(document);
    }
    LoadHeaders(folder, hosts);
  }
  std::lock_guard<tz::BriefMutex> lock(m_lock);
  m_lastError = file.GetFailed();
  if (result == CDataFile::LoadResult::kMissing) m_lastSaved = tz::WallTime();
  if (result != CDataFile::LoadResult::kLoaded) return;
  m_reservedTotal = m_sizeTotal = m_headerTotal = 0;
  for (CHttpHostCacheEntry* host : order) {
    if (host->m_documents.empty()) {
      hosts.erase(host->m_hostName);
      continue;
    }
    m_hostOrder.push_back(host);
    for (const auto& document : host->m_order) {
      m_ageOrder.InsertSorted(document.get());
      CountHeaderLocked(*document);
    }
    m_reservedTotal += host->m_reservedTotal;
    m_sizeTotal += host->m_sizeTotal;
  }
  m_hosts = std::move(hosts);
  m_lastSaved = tz::WallTime();
  m_dirty = false;
}

// The stored headers file: a version, then for each committed document that has its header,
// its host key, path, size, last-modified and stored times (the index's own values, which
// tell whether a record belongs to the document the index names), its file's modification
// time (which tells whether the file is still the one it committed) and the header.
namespace {
constexpr int32_t kHeaderStoreVersion = 1;
}  // namespace

std::string CHttpCache::GetHeaderStorePath() const {
  return m_hooks.GetCacheFolder() + m_indexFileName + ".Headers";
}

void CHttpCache::LoadHeaders(
    const std::string& folder,
    const std::unordered_map<std::string, std::unique_ptr<CHttpHostCacheEntry>>& hosts) {
  CDataFile file(folder + m_indexFileName + ".Headers", m_sink);
  const auto read = [&](tz::Archive& ar) {
    // A damaged file is read again (its backup): nothing of a failed read stays attached.
    for (const auto& [name, host] : hosts) {
      for (const auto& document : host->m_order) document->m_header.reset();
    }
    if (ar.ReadInt32() != kHeaderStoreVersion) {
      throw tz::ArchiveError(tz::ArchiveError::Kind::kBadData, "unknown stored headers version");
    }
    const uint32_t count = ar.ReadCount(1 + 1 + 4 + 4 + 4 + 4 + 4);
    for (uint32_t i = 0; i < count; ++i) {
      const std::string hostKey = ar.ReadString();
      const std::string path = ar.ReadString();
      const int64_t size = ar.ReadUInt32();
      const int64_t lastModified = ar.ReadTime();
      const int64_t storedTime = ar.ReadTime();
      const int64_t fileMtime = ar.ReadTime();
      auto header = std::make_shared<CCachedResponseHeader>();
      header->Read(ar);
      const auto hostIt = hosts.find(hostKey);
      if (hostIt == hosts.end()) continue;
      const DocumentPtr document = hostIt->second->Find(path);
      // Saved beside another index (a kill between the two files' saves): not this one's.
      if (!document || document->m_size != size || document->m_lastModified != lastModified ||
          document->m_storedTime != storedTime)
        continue;
      document->m_header = std::move(header);
      document->m_fileMtime = fileMtime;
    }
  };
  file.Load(read);
}

bool CHttpCache::SaveHeaders(const tz::Archive& headers) {
  CDataFile file(GetHeaderStorePath(), m_sink);
  return file.Save([&](tz::Archive& out) { out.WriteBytes(headers.GetBytes()); });
}

bool CHttpCache::Save() {
  std::lock_guard<std::mutex> saveLock(m_saveLock);
  tz::Archive ar;
  tz::Archive headers;
  {
    std::lock_guard<tz::BriefMutex> lock(m_lock);
    ar.WriteInt32(1);
    ar.WriteUInt32(static_cast<uint32_t>(m_reservedTotal));
    ar.WriteUInt32(static_cast<uint32_t>(m_sizeTotal));
    ar.WriteCount(static_cast<uint32_t>(m_hostOrder.size()));
    uint32_t withHeaders = 0;
    for (CHttpHostCacheEntry* host : m_hostOrder) {
      ar.WriteObjectTag(CHttpHostCacheEntry::kClassName, CHttpHostCacheEntry::kSchema);
      host->Serialize(ar);
      for (const auto& document : host->m_order)
        withHeaders += document->m_onDisk && document->m_header ? 1 : 0;
    }
    headers.WriteInt32(kHeaderStoreVersion);
    headers.WriteCount(withHeaders);
    for (CHttpHostCacheEntry* host : m_hostOrder) {
      for (const auto& document : host->m_order) {
        if (!document->m_onDisk || !document->m_header) continue;
        headers.WriteString(host->m_hostName);
        headers.WriteString(document->m_path);
        headers.WriteUInt32(static_cast<uint32_t>(document->m_size));
        headers.WriteTime(document->m_lastModified);
        headers.WriteTime(document->m_storedTime);
        headers.WriteTime(document->m_fileMtime >= 0 ? document->m_fileMtime
                                                     : FromGmtReading(document->m_lastModified));
        document->m_header->Write(headers);
      }
    }
    m_dirty = false;
    m_lastSaved = tz::WallTime();
  }
  CDataFile file(GetIndexPath(), m_sink);
  const bool saved =
      file.Save([&](tz::Archive& out) { out.WriteBytes(ar.GetBytes()); }) && SaveHeaders(headers);
  if (!saved) {
    std::lock_guard<tz::BriefMutex> lock(m_lock);
    m_dirty = true;
    m_lastError = file.GetFailed();
  }
  return saved;
}

void CHttpCache::SaveIfDue() {
  const int64_t after = m_hooks.GetStoreIndexAfter();
  bool due = false;
  {
    std::lock_guard<tz::BriefMutex> lock(m_lock);
    due = m_dirty && tz::WallTime() - m_lastSaved > after;
  }
  if (due && m_hooks.GetAddressClientCount() == 0) Save();
}
