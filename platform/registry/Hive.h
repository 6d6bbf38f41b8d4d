#pragma once

#include "platform/registry/RegistryScope.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/RegValue.h"

namespace tz {

// One key of a hive: its name as first written, its values in the order they were first
// written, and its subkeys. Key and value names match without regard to ASCII case.
struct HiveKey {
  std::string name;
  std::vector<RegValue> values;
  std::map<std::string, std::unique_ptr<HiveKey>> subkeys;  // by folded name

  RegValue* FindValue(const std::string& valueName);
  const RegValue* FindValue(const std::string& valueName) const;
  HiveKey* FindSubkey(const std::string& subkeyName) const;
  HiveKey* AddSubkey(const std::string& subkeyName);  // the existing one when present
};

// The parsed contents of one hive file: a tree per root (e.g. "HKEY_LOCAL_MACHINE").
//
// File form, version 1: ASCII lines.
//   TZHIVE 1
//   K <root> :<component> :<component> ...    opens a key; the values below belong to it
//   V :<name> S :<bytes>                       string value
//   V :<name> D <decimal>                      DWORD value
//   V :<name> B :<bytes>                       binary value
//   END
// Every name and byte string is written after a ':' with '%', blanks, controls and bytes
// above 0x7E escaped as %XX, so any byte round-trips and an empty string stays visible.
class Hive {
 public:
  enum class ParseResult { kOk, kCorrupt, kNewerVersion };

  // The root tree named `root`; created when `create` is set, else null when absent.
  HiveKey* Root(const std::string& root, bool create);

  // Walks `path` (components) below `root`; creates missing keys when `create` is set.
  HiveKey* Find(const std::string& root, const std::vector<std::string>& path, bool create);
  const HiveKey* Find(const std::string& root, const std::vector<std::string>& path) const;

  // Removes the key at `path` with everything below it; false when it did not exist.
  bool Remove(const std::string& root, const std::vector<std::string>& path);

  std::string Serialize() const;

  // Replaces the contents with those of `text`. `allowedRoots` lists the root names this
  // hive may hold. On failure the contents are left empty and `reason` says why.
  ParseResult Parse(const std::string& text, const std::vector<std::string>& allowedRoots,
                    std::string* reason);

  void Clear() { m_roots.clear(); }

 private:
  std::map<std::string, HiveKey> m_roots;
};

// ASCII lower case of `text`: the form by which names are compared.
std::string FoldName(const std::string& text);

}  // namespace tz
