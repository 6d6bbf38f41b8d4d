/*
 * Keeps one host's documents both in a map for lookup by path and in an array that holds their
 * order, with running totals of m_reserved and m_size. Add and Remove change all of these
 * together. Reading goes through Add too, so the totals grow from the documents that stay.
 */
#include "engine/proxy/cache/HttpHostCacheEntry.h"

#include <algorithm>

void CHttpHostCacheEntry::Serialize(tz::Archive& ar) {
  if (ar.IsStoring()) {
    ar.WriteInt32(kVersion);
    ar.WriteString(m_hostName);
    ar.WriteString(m_serverAddress);
    ar.WriteUInt32(static_cast<uint32_t>(m_reservedTotal));
    ar.WriteUInt32(static_cast<uint32_t>(m_sizeTotal));
    uint32_t count = 0;
    // The count goes ahead of the documents, so this test must match the one in the loop below.
    for (const auto& document : m_order) count += document->m_onDisk ? 1 : 0;
    ar.WriteCount(count);
    for (const auto& document : m_order) {
      if (!document->m_onDisk) continue;
      ar.WriteObjectTag(CHttpCacheEntry::kClassName, CHttpCacheEntry::kSchema);
      document->Serialize(ar);
    }
    return;
  }
  ar.ReadInt32();
  m_hostName = ar.ReadString();
  m_serverAddress = ar.ReadString();
  // The stored totals are read only to move past them.
  ar.ReadUInt32();
  ar.ReadUInt32();
  // A document is at least its tag index, version, path, times, sizes and type.
  const uint32_t count = ar.ReadCount(2 + 4 + 1 + 4 * 5 + 1);
  for (uint32_t i = 0; i < count; ++i) {
    const tz::ArchiveObjectTag tag = ar.ReadObjectTag();
    if (tag.className != CHttpCacheEntry::kClassName) {
      throw tz::ArchiveError(tz::ArchiveError::Kind::kBadData, "unexpected class " + tag.className);
    }
    auto document = std::make_shared<CHttpCacheEntry>();
    document->Serialize(ar);
    document->m_host = this;
    // A path held twice keeps its first document; the totals are recounted from what stays.
    if (m_documents.count(document->m_path) != 0) continue;
    Add(document);
  }
}

std::shared_ptr<CHttpCacheEntry> CHttpHostCacheEntry::Find(const std::string& path) const {
  const auto it = m_documents.find(path);
  return it == m_documents.end() ? nullptr : it->second;
}

// The path must not be held yet: the map would drop the old document while the array and totals
// kept it.
void CHttpHostCacheEntry::Add(const std::shared_ptr<CHttpCacheEntry>& document) {
  m_documents[document->m_path] = document;
  m_order.push_back(document);
  m_reservedTotal += document->m_reserved;
  m_sizeTotal += document->m_size;
}

// Acts only on the very document held, so a replaced one cannot take out its successor and a
// second call subtracts nothing. CommitFile refuses a document marked m_removed.
void CHttpHostCacheEntry::Remove(const std::shared_ptr<CHttpCacheEntry>& document) {
  const auto it = m_documents.find(document->m_path);
  if (it == m_documents.end() || it->second != document) return;
  m_documents.erase(it);
  m_order.erase(std::remove(m_order.begin(), m_order.end(), document), m_order.end());
  m_reservedTotal -= document->m_reserved;
  m_sizeTotal -= document->m_size;
  document->m_removed = true;
}
