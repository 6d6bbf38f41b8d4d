/*
 * Reads and writes the monitor's settings as registry values of the current user. Each method
 * builds the full key from the section with KeyOf and makes one registry call; nothing is cached
 * here. A failed read gives the default and writes nothing, while the writes and Delete return the
 * registry call's own result.
 */
#include "LNM/monitor/settings/MonitorProfile.h"

#include "platform/registry/Registry.h"

int32_t CMonitorProfile::GetInt(const std::string& section, const std::string& name, int32_t defaultValue) {
  uint32_t value = 0;
  if (!tz::Registry::GetDword(tz::RegRoot::kCurrentUser, KeyOf(section), name, &value)) return defaultValue;
  // The stored number is unsigned; this cast undoes the one in WriteInt, so -1 is stored as
  // 0xFFFFFFFF and reads back as -1.
  return static_cast<int32_t>(value);
}

std::string CMonitorProfile::GetString(const std::string& section, const std::string& name,
                                       const std::string& defaultValue) {
  std::string value;
  if (!tz::Registry::GetString(tz::RegRoot::kCurrentUser, KeyOf(section), name, &value)) return defaultValue;
  return value;
}

bool CMonitorProfile::WriteInt(const std::string& section, const std::string& name, int32_t value) {
  return tz::Registry::SetDword(tz::RegRoot::kCurrentUser, KeyOf(section), name,
                                static_cast<uint32_t>(value));
}

bool CMonitorProfile::WriteString(const std::string& section, const std::string& name,
                                  const std::string& value) {
  return tz::Registry::SetString(tz::RegRoot::kCurrentUser, KeyOf(section), name, value);
}

std::string CMonitorProfile::GetBinary(const std::string& section, const std::string& name) {
  std::string value;
  // A value stored empty reads the same as a missing one, so callers cannot tell them apart.
  if (!tz::Registry::GetBinary(tz::RegRoot::kCurrentUser, KeyOf(section), name, &value)) return {};
  return value;
}

bool CMonitorProfile::WriteBinary(const std::string& section, const std::string& name,
                                  const std::string& value) {
  return tz::Registry::SetBinary(tz::RegRoot::kCurrentUser, KeyOf(section), name, value);
}

bool CMonitorProfile::Delete(const std::string& section, const std::string& name) {
  return tz::Registry::DeleteValue(tz::RegRoot::kCurrentUser, KeyOf(section), name);
}
