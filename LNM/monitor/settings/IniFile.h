#pragma once

#include "LNM/monitor/settings/MonitorSettingsScope.h"

#include <string>
#include <vector>

// A private-profile (INI) file edited the way the profile-string writer edits one: section
// and key names compare without regard to ASCII case, a key that exists is replaced where
// it stands, a new key goes at the end of its section, a new section at the end of the
// file, and every other line stays as it was. The whole file is written at once, to a
// temporary file beside it that then takes its name, so a reader never sees half of it.
class CIniFile {
 public:
  // Reads `path`; a missing file is an empty one. False when it exists and cannot be read.
  bool Load(const std::string& path);
  // CR, LF and NUL leave the value (a text from the wire must not add lines).
  void Set(const std::string& section, const std::string& key, const std::string& value);
  // The value of a key, or `fallback` when the section or key is missing.
  std::string Get(const std::string& section, const std::string& key, const std::string& fallback = {}) const;
  // False, with a reason in *error, when the file could not be written; nothing is left
  // behind then.
  bool Save(const std::string& path, std::string* error) const;

  const std::vector<std::string>& Lines() const { return m_lines; }

 private:
  // Index of the section's header line, or -1.
  long FindSection(const std::string& section) const;
  // The end of the section whose header is at `header`: the index after its last line
  // that is not blank.
  size_t SectionEnd(size_t header) const;

  std::vector<std::string> m_lines;
};
