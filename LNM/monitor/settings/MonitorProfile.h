#pragma once

#include "LNM/monitor/settings/MonitorSettingsScope.h"

#include <cstdint>
#include <string>

// The link monitor's settings in its per-user profile, HKEY_CURRENT_USER
// Software\Brambleworks\Linkwatch\<section>. A missing value reads as its default and is
// not written: only a change is stored.
class CMonitorProfile {
 public:
  static constexpr char kKey[] = "Software\\Brambleworks\\Linkwatch";

  static int32_t GetInt(const std::string& section, const std::string& name, int32_t defaultValue);
  static std::string GetString(const std::string& section, const std::string& name,
                               const std::string& defaultValue);
  static bool WriteInt(const std::string& section, const std::string& name, int32_t value);
  static bool WriteString(const std::string& section, const std::string& name, const std::string& value);
  // A binary value; empty when missing.
  static std::string GetBinary(const std::string& section, const std::string& name);
  static bool WriteBinary(const std::string& section, const std::string& name, const std::string& value);
  static bool Delete(const std::string& section, const std::string& name);

  static std::string KeyOf(const std::string& section) { return std::string(kKey) + "\\" + section; }
};
