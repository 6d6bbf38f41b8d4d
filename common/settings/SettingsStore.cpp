/*
 * Reads and writes settings as registry values, one subkey per section below a base key. The
 * member functions build the section's key and, except for the Peek functions, go through the
 * static functions with the HKEY_USERS root. The object holds nothing but the base key, so each
 * call asks the registry layer again. Passwords and key texts travel through the string functions
 * and so share their length limit and their handling of missing values.
 */
#include "common/settings/SettingsStore.h"

#include <utility>

CSettingsStore::CSettingsStore(std::string baseKey) : m_baseKey(std::move(baseKey)) {}

std::string CSettingsStore::SectionKey(const std::string& section) const {
  std::string key = m_baseKey;
  // Adds the separator only when the base key lacks it, so a base of "A" and one ending in a
  // backslash lead to the same section key. An empty base key gives the section name alone.
  if (!key.empty() && key.back() != '\\') key.push_back('\\');
  key += section;
  return key;
}

std::string CSettingsStore::ReadRegistryString(tz::RegRoot root, const std::string& key,
                                               const std::string& value, const std::string& defaultText) {
  std::string text;
  tz::RegStatus status = tz::RegStatus::kOk;
  if (tz::Registry::GetString(root, key, value, &text, &status)) {
    // Only the returned copy is cut; the stored text keeps its full length.
    if (text.size() > kMaxStringLength) text.resize(kMaxStringLength);
    return text;
  }
  // The default is written only on an explicit kNotFound, and it is returned whether or not this
  // write succeeds.
  if (status == tz::RegStatus::kNotFound) tz::Registry::SetString(root, key, value, defaultText);
  return defaultText;
}

int32_t CSettingsStore::ReadRegistryDword(tz::RegRoot root, const std::string& key, const std::string& value,
                                          int32_t defaultNumber) {
  uint32_t number = 0;
  tz::RegStatus status = tz::RegStatus::kOk;
  // Numbers are stored unsigned and cast back here, so a setting of -1 is kept as 0xFFFFFFFF and
  // still reads as -1.
  if (tz::Registry::GetDword(root, key, value, &number, &status)) return static_cast<int32_t>(number);
  if (status == tz::RegStatus::kNotFound) {
    tz::Registry::SetDword(root, key, value, static_cast<uint32_t>(defaultNumber));
  }
  return defaultNumber;
}

bool CSettingsStore::WriteRegistryString(tz::RegRoot root, const std::string& key, const std::string& value,
                                         const std::string& text) {
  return tz::Registry::SetString(root, key, value, text);
}

bool CSettingsStore::WriteRegistryDword(tz::RegRoot root, const std::string& key, const std::string& value,
                                        int32_t number) {
  return tz::Registry::SetDword(root, key, value, static_cast<uint32_t>(number));
}

// The method is const for the object only: reading a missing value can still write to the
// registry.
std::string CSettingsStore::GetSettingString(const std::string& section, const std::string& value,
                                             const std::string& defaultText) const {
  return ReadRegistryString(tz::RegRoot::kUsers, SectionKey(section), value, defaultText);
}

int32_t CSettingsStore::GetSettingDword(const std::string& section, const std::string& value,
                                        int32_t defaultNumber) const {
  return ReadRegistryDword(tz::RegRoot::kUsers, SectionKey(section), value, defaultNumber);
}

int32_t CSettingsStore::PeekSettingDword(const std::string& section, const std::string& value,
                                         int32_t defaultNumber) const {
  uint32_t number = 0;
  // No status is requested, because a missing value, another type and a failed read all end in the
  // default here.
  if (!tz::Registry::GetDword(tz::RegRoot::kUsers, SectionKey(section), value, &number)) return defaultNumber;
  return static_cast<int32_t>(number);
}

std::string CSettingsStore::PeekSettingString(const std::string& section, const std::string& value,
                                              const std::string& defaultText) const {
  std::string text;
  if (!tz::Registry::GetString(tz::RegRoot::kUsers, SectionKey(section), value, &text)) return defaultText;
  // Applies the same limit as ReadRegistryString, so both ways of reading give the same text for a
  // stored value.
  if (text.size() > kMaxStringLength) text.resize(kMaxStringLength);
  return text;
}

bool CSettingsStore::SetSettingString(const std::string& section, const std::string& value,
                                      const std::string& text) const {
  return WriteRegistryString(tz::RegRoot::kUsers, SectionKey(section), value, text);
}

bool CSettingsStore::SetSettingDword(const std::string& section, const std::string& value,
                                     int32_t number) const {
  return WriteRegistryDword(tz::RegRoot::kUsers, SectionKey(section), value, number);
}

std::string CSettingsStore::GetSettingPassword(const std::string& section, const std::string& value,
                                               const std::string& keyText) const {
  // The length limit applies to the hex text: 2047 digits hold 127 whole blocks of 16, so at most
  // 127 password characters are read back.
  const std::string hexText = GetSettingString(section, value, std::string());
  return hexText.empty() ? std::string() : DecodePasswordText(keyText, hexText);
}

bool CSettingsStore::SetSettingPassword(const std::string& section, const std::string& value,
                                        const std::string& keyText, const std::string& password) const {
  // An empty password encodes to an empty text, which GetSettingPassword reads as an empty
  // password again.
  return SetSettingString(section, value, EncodePasswordText(keyText, password));
}

std::string CSettingsStore::GetKeyText(const KeyTextSetting& setting) const {
  // Since a missing key text is stored on first use, later calls keep returning that text even if
  // the default in the program changes.
  return GetSettingString(setting.section, setting.name, setting.defaultText);
}
