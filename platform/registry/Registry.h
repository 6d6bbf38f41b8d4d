#pragma once

#include "platform/registry/RegistryScope.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry/HiveStore.h"
#include "platform/registry/RegValue.h"

namespace tz {

// The three roots the suite uses. HKEY_USERS (whose ".DEFAULT" subkey every user and the
// service share) and HKEY_LOCAL_MACHINE live in the machine hive in MachineDir();
// HKEY_CURRENT_USER lives in the user hive in UserDir().
enum class RegRoot { kUsers, kLocalMachine, kCurrentUser };

// The values of one hive as one save of it sees them (Registry::Update). Roots kept in
// another hive are out of its reach: their reads find nothing and their edits do nothing.
class RegEditor {
 public:
  // The value as the hive holds it now, or null.
  const RegValue* Find(RegRoot root, const std::string& key, const std::string& name) const;
  // Creates the key and its parents as needed; a value of the same name is replaced.
  void Set(RegRoot root, const std::string& key, RegValue value);
  void Remove(RegRoot root, const std::string& key, const std::string& name);
  bool Changed() const { return m_changed; }

 private:
  friend class Registry;
  RegEditor(Hive& hive, RegRoot hiveRoot) : m_hive(hive), m_hiveRoot(hiveRoot) {}
  bool InReach(RegRoot root) const;

  Hive& m_hive;
  RegRoot m_hiveRoot;
  bool m_changed = false;
};

// The registry: keys are backslash paths below a root ("Software\\Brambleworks\\..."; empty
// components, as in a trailing backslash, are ignored; the empty path is the root itself).
// Key and value names compare without regard to ASCII case and keep the case they were
// first written with; any byte may appear in a value name or a key name except '\\' in a
// key name. Every call is safe from any thread and against other processes (see
// HiveStore). Failures leave a text in LastError().
class Registry {
 public:
  // Typed reads: true and `*out` set when the value exists with that type. Otherwise
  // false, `*out` untouched, and `*status` (optional) says whether the key or value is
  // missing, has another type, or the hive could not be read.
  static bool GetString(RegRoot root, const std::string& key, const std::string& name, std::string* out,
                        RegStatus* status = nullptr);
  static bool GetDword(RegRoot root, const std::string& key, const std::string& name, uint32_t* out,
                       RegStatus* status = nullptr);
  static bool GetBinary(RegRoot root, const std::string& key, const std::string& name, std::string* out,
                        RegStatus* status = nullptr);
  // A value of any type (kOk, kNotFound or kError).
  static RegStatus GetValue(RegRoot root, const std::string& key, const std::string& name, RegValue* out);

  // Writes create the key and its parents as needed and replace a value of the same name
  // (whatever its type; the name keeps its first case). False when the hive could not be
  // saved.
  static bool SetString(RegRoot root, const std::string& key, const std::string& name,
                        const std::string& value);
  static bool SetDword(RegRoot root, const std::string& key, const std::string& name, uint32_t value);
  static bool SetBinary(RegRoot root, const std::string& key, const std::string& name,
                        const std::string& value);
  static bool CreateKey(RegRoot root, const std::string& key);

  // True when the value (or the key with all its subkeys) was there and is now gone.
  static bool DeleteValue(RegRoot root, const std::string& key, const std::string& name);

  // Several reads and edits of the hive that holds `root` as one save: `change` sees the
  // hive as it is on disk, under the writers' lock, and what it edits is saved whole or not
  // at all. With `noteInBackup`, the backup that this save keeps is the file it replaces with
  // that note's edits (see HiveStore::Write), so a hive restored from that backup carries the
  // note. False when the hive could not be read or saved.
  static bool Update(RegRoot root, const std::function<void(RegEditor&)>& change,
                     const std::function<void(RegEditor&)>& noteInBackup = {});
  static bool DeleteKey(RegRoot root, const std::string& key);

  // The values in the order they were first written / the subkey names sorted without
  // regard to case. False (and `*out` emptied) when the key does not exist.
  static bool EnumValues(RegRoot root, const std::string& key, std::vector<RegValue>* out);
  static bool EnumKeys(RegRoot root, const std::string& key, std::vector<std::string>* out);
  static bool KeyExists(RegRoot root, const std::string& key);

  // Whether the hive that holds `root` can be read now (a missing one can: it is empty).
  // Reading it deals with any damage first (see HiveStore), so a program that asks at
  // start-up hears of that damage before it reads a value.
  static bool HiveReadable(RegRoot root);
  // Where the hives' incidents go (see HiveStore::SetIncidentHandler).
  static void SetIncidentHandler(HiveIncidentHandler handler);

  // The file that holds `root`, as the current environment places it.
  static std::string HivePath(RegRoot root);

  // The calling thread's text of its last failure (hive unreadable, corrupt hive set aside,
  // write failed).
  static std::string LastError();
};

}  // namespace tz
