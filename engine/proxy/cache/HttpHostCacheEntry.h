#pragma once

#include "engine/proxy/cache/ProxyCacheScope.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/proxy/cache/HttpCacheEntry.h"
#include "platform/archive/Archive.h"

// One host of the cache and its documents, keyed by canonical path. Guarded by the cache
// lock.
class CHttpHostCacheEntry {
 public:
  static constexpr const char* kClassName = "CHttpHostCacheEntry";
  static constexpr uint16_t kSchema = 1;
  static constexpr int32_t kVersion = 1;

  // Writes the host and its documents as class-tagged objects; reading fills the map and
  // the array and marks every document on disk.
  void Serialize(tz::Archive& ar);

  std::shared_ptr<CHttpCacheEntry> Find(const std::string& path) const;
  void Add(const std::shared_ptr<CHttpCacheEntry>& document);
  // Takes it out of the map and the array and subtracts its totals.
  void Remove(const std::shared_ptr<CHttpCacheEntry>& document);

  std::unordered_map<std::string, std::shared_ptr<CHttpCacheEntry>> m_documents;
  std::vector<std::shared_ptr<CHttpCacheEntry>> m_order;
  std::string m_hostName;
  std::string m_serverAddress;
  int64_t m_reservedTotal = 0;
  int64_t m_sizeTotal = 0;
};
