#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CManagerSettings;

// The File menu's recent engines, newest first ("Most Recent Servers", "Server 1" the
// newest). Names are kept as they are; two names are the same engine when they match
// without regard to case.
class CServerMruList {
 public:
  // Menu commands of the entries: entry n + 1 is kFirstCommand + n.
  static constexpr int32_t kFirstCommand = 57616;
  static constexpr int32_t kLastCommand = 57631;
  // Longest name the menu shows; longer ones are cut with an ellipsis.
  static constexpr size_t kDisplayLength = 30;

  CServerMruList(const CManagerSettings& settings, int32_t size);

  int32_t GetSize() const { return static_cast<int32_t>(m_names.size()); }
  // Entry `index` (from 0), "" for an unused one.
  const std::string& GetAt(size_t index) const { return m_names.at(index); }
  std::string GetDisplayName(size_t index) const;

  // The name becomes entry 1; its earlier entry goes, else the last entry falls off.
  void Add(const std::string& name);
  void Remove(size_t index);

  void ReadList();
  // Replaces the whole section with the used entries.
  void WriteList() const;

 private:
  const CManagerSettings& m_settings;
  std::vector<std::string> m_names;
};
