#pragma once

#include "common/settings/SettingsScope.h"

#include <cstdint>
#include <string>

#include "common/settings/PasswordText.h"
#include "platform/registry/Registry.h"

// Base keys (below HKEY_USERS) of the deliverables' settings: one subkey per section, shared
// by every user of the computer and by a service.
inline constexpr char kCorvantileBaseKey[] = ".DEFAULT\\Software\\Brambleworks\\Corvantile\\";
inline constexpr char kManagerBaseKey[] = ".DEFAULT\\Software\\Brambleworks\\Corvantile Manager\\";
inline constexpr char kLinkEngineBaseKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\";

// The registry layer of a deliverable. Reads never fail to their caller: a value that is
// missing is written back with the default and the default is returned, so after a first
// run every value a program reads exists. A value that exists with the other type, or a hive
// that cannot be read, gives the default without a write, so nothing stored is overwritten
// by a read. Failed writes are not reported (the registry keeps its own last error).
class CSettingsStore {
 public:
  // String values are held and read with at most this many characters.
  static constexpr size_t kMaxStringLength = 2047;

  explicit CSettingsStore(std::string baseKey);

  // The key path of a section below the base key.
  std::string SectionKey(const std::string& section) const;

  // Any root and key.
  static std::string ReadRegistryString(tz::RegRoot root, const std::string& key, const std::string& value,
                                        const std::string& defaultText);
  static int32_t ReadRegistryDword(tz::RegRoot root, const std::string& key, const std::string& value,
                                   int32_t defaultNumber);
  static bool WriteRegistryString(tz::RegRoot root, const std::string& key, const std::string& value,
                                  const std::string& text);
  static bool WriteRegistryDword(tz::RegRoot root, const std::string& key, const std::string& value,
                                 int32_t number);

  // The same under the base key in HKEY_USERS.
  std::string GetSettingString(const std::string& section, const std::string& value,
                               const std::string& defaultText) const;
  int32_t GetSettingDword(const std::string& section, const std::string& value, int32_t defaultNumber) const;
  // The number or text as it is kept, or the default when it is missing; nothing is written.
  // For names that no setting has: reading them must not create them.
  int32_t PeekSettingDword(const std::string& section, const std::string& value, int32_t defaultNumber) const;
  std::string PeekSettingString(const std::string& section, const std::string& value,
                                const std::string& defaultText) const;
  bool SetSettingString(const std::string& section, const std::string& value, const std::string& text) const;
  bool SetSettingDword(const std::string& section, const std::string& value, int32_t number) const;

  // A password stored as its enciphered hex text (default empty, so an empty or missing
  // value is an empty password).
  std::string GetSettingPassword(const std::string& section, const std::string& value,
                                 const std::string& keyText) const;
  bool SetSettingPassword(const std::string& section, const std::string& value, const std::string& keyText,
                          const std::string& password) const;

  // The key text kept in `setting` (written with its default on first use).
  std::string GetKeyText(const KeyTextSetting& setting) const;

 private:
  std::string m_baseKey;
};
