#include "engine/proxy/cache/HttpCache.h"

#include <sys/stat.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "common/records/DataFile.h"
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
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_lastError = file.GetFailed();
  if (result == CDataFile::LoadResult::kMissing) m_lastSaved = tz::WallTime();
  if (result != CDataFile::LoadResult::kLoaded) return;
  m_reservedTotal = m_sizeTotal = 0;
  for (CHttpHostCacheEntry* host : order) {
    if (host->m_documents.empty()) {
      hosts.erase(host->m_hostName);
      continue;
    }
    m_hostOrder.push_back(host);
    for (const auto& document : host->m_order) m_ageOrder.InsertSorted(document.get());
    m_reservedTotal += host->m_reservedTotal;
    m_sizeTotal += host->m_sizeTotal;
  }
  m_hosts = std::move(hosts);
  m_lastSaved = tz::WallTime();
  m_dirty = false;
}

bool CHttpCache::Save() {
  std::lock_guard<std::mutex> saveLock(m_saveLock);
  tz::Archive ar;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    ar.WriteInt32(1);
    ar.WriteUInt32(static_cast<uint32_t>(m_reservedTotal));
    ar.WriteUInt32(static_cast<uint32_t>(m_sizeTotal));
    ar.WriteCount(static_cast<uint32_t>(m_hostOrder.size()));
    for (CHttpHostCacheEntry* host : m_hostOrder) {
      ar.WriteObjectTag(CHttpHostCacheEntry::kClassName, CHttpHostCacheEntry::kSchema);
      host->Serialize(ar);
    }
    m_dirty = false;
    m_lastSaved = tz::WallTime();
  }
  CDataFile file(GetIndexPath(), m_sink);
  const bool saved = file.Save([&](tz::Archive& out) { out.WriteBytes(ar.GetBytes()); });
  if (!saved) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_dirty = true;
    m_lastError = file.GetFailed();
  }
  return saved;
}

void CHttpCache::SaveIfDue() {
  const int64_t after = m_hooks.GetStoreIndexAfter();
  bool due = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    due = m_dirty && tz::WallTime() - m_lastSaved > after;
  }
  if (due && m_hooks.GetAddressClientCount() == 0) Save();
}
