/*
 * Turns registry calls into single reads or writes of a hive file through HiveStore. A call on a
 * key splits it into components, picks the file from the root and passes HiveStore a callback; a
 * read's callback answers with a status, a write's with whether it changed anything. Value reads
 * go through Lookup and the typed setters through Put, while RegEditor applies the same PutValue
 * and RemoveValue rules to the hive that Update lends it. Nothing is kept here between calls, so
 * edits that depend on what was read belong in one Update.
 */
#include "platform/registry/Registry.h"

#include <utility>

#include "platform/registry/HiveStore.h"
#include "platform/registry/Paths.h"

namespace tz {
namespace {

constexpr char kUsersRoot[] = "HKEY_USERS";
constexpr char kMachineRoot[] = "HKEY_LOCAL_MACHINE";
constexpr char kCurrentUserRoot[] = "HKEY_CURRENT_USER";

// Hive file names are fixed: nothing a caller passes ever becomes part of a path.
constexpr char kMachineHiveFile[] = "/machine.hive";
constexpr char kUserHiveFile[] = "/user.hive";

const char* RootName(RegRoot root) {
  switch (root) {
    case RegRoot::kUsers:
      return kUsersRoot;
    case RegRoot::kLocalMachine:
      return kMachineRoot;
    case RegRoot::kCurrentUser:
      return kCurrentUserRoot;
  }
  // The switch covers the three roots, so only a value from outside the enum gets here.
  return kMachineRoot;
}

// Users and local machine share one file and are told apart by the root name inside it. The folder
// is asked for on each call, so a changed environment counts from the next call on.
HiveSpec SpecFor(RegRoot root) {
  if (root == RegRoot::kCurrentUser) return {UserDir() + kUserHiveFile, {kCurrentUserRoot}};
  return {MachineDir() + kMachineHiveFile, {kUsersRoot, kMachineRoot}};
}

// Splits at backslashes and drops empty components: "Software\\A\" gives "Software" and "A", while
// "" and "\" give an empty path, which the callers take as the root itself.
std::vector<std::string> SplitKey(const std::string& key) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('\\', start);
    if (end == std::string::npos) end = key.size();
    if (end > start) parts.push_back(key.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Copies the value out inside the callback, so nothing points into the hive once the read is over.
// `*out` is left alone unless the value is found.
RegStatus Lookup(RegRoot root, const std::string& key, const std::string& name, RegValue* out) {
  std::vector<std::string> path = SplitKey(key);
  return HiveStore::Read(SpecFor(root), [&](const Hive& hive) {
    const HiveKey* found = hive.Find(RootName(root), path);
    const RegValue* value = found ? found->FindValue(name) : nullptr;
    if (!value) return RegStatus::kNotFound;
    *out = *value;
    return RegStatus::kOk;
  });
}

// On a type mismatch `*value` has been filled already. The getters therefore pass a local and hand
// its contents on only after success, which keeps the caller's `*out` untouched.
bool TypedGet(RegRoot root, const std::string& key, const std::string& name, RegType type, RegValue* value,
              RegStatus* status) {
  RegStatus result = Lookup(root, key, name, value);
  if (result == RegStatus::kOk && value->type != type) result = RegStatus::kWrongType;
  if (status) *status = result;
  return result == RegStatus::kOk;
}

// Answers whether the key changed, which the callers use to tell whether there is anything to
// save.
bool PutValue(HiveKey* target, RegValue value) {
  RegValue* existing = target->FindValue(value.name);
  if (!existing) {
    target->values.push_back(std::move(value));
    return true;
  }
  // The stored spelling is taken over before the comparison: setting "port" to 80 where "Port" is
  // already 80 then compares equal and counts as no change.
  value.name = existing->name;
  if (*existing == value) return false;
  *existing = std::move(value);
  return true;
}

bool RemoveValue(HiveKey* target, const std::string& name) {
  // A lookup that does not create gives null for a missing key; there is nothing to remove then.
  if (!target) return false;
  for (auto it = target->values.begin(); it != target->values.end(); ++it) {
    if (FoldName(it->name) == FoldName(name)) {
      target->values.erase(it);
      return true;
    }
  }
  return false;
}

bool Put(RegRoot root, const std::string& key, RegValue value) {
  std::vector<std::string> path = SplitKey(key);
  return HiveStore::Write(SpecFor(root), [&](Hive* hive) {
    // A key created here has no values yet, so PutValue adds one and answers true; a new key is
    // thus never mistaken for no change.
    return PutValue(hive->Find(RootName(root), path, true), std::move(value));
  });
}

}  // namespace

bool RegEditor::InReach(RegRoot root) const {
  // Compares files rather than roots, so an editor opened for local machine also reaches users,
  // but not the current user.
  return SpecFor(root).path == SpecFor(m_hiveRoot).path;
}

// The result points into the key's own list of values. A later Set or Remove on that key may move
// or erase it, so copy what is needed before editing.
const RegValue* RegEditor::Find(RegRoot root, const std::string& key, const std::string& name) const {
  if (!InReach(root)) return nullptr;
  const Hive& hive = m_hive;
  const HiveKey* found = hive.Find(RootName(root), SplitKey(key));
  return found ? found->FindValue(name) : nullptr;
}

void RegEditor::Set(RegRoot root, const std::string& key, RegValue value) {
  if (!InReach(root)) return;
  // Accumulates with |=, so a later edit that changes nothing does not hide an earlier one that
  // did.
  m_changed |= PutValue(m_hive.Find(RootName(root), SplitKey(key), true), std::move(value));
}

void RegEditor::Remove(RegRoot root, const std::string& key, const std::string& name) {
  if (!InReach(root)) return;
  m_changed |= RemoveValue(m_hive.Find(RootName(root), SplitKey(key), false), name);
}

bool Registry::GetString(RegRoot root, const std::string& key, const std::string& name, std::string* out,
                         RegStatus* status) {
  RegValue value;
  if (!TypedGet(root, key, name, RegType::kString, &value, status)) return false;
  if (out) *out = std::move(value.data);
  return true;
}

bool Registry::GetDword(RegRoot root, const std::string& key, const std::string& name, uint32_t* out,
                        RegStatus* status) {
  RegValue value;
  if (!TypedGet(root, key, name, RegType::kDword, &value, status)) return false;
  if (out) *out = value.dword;
  return true;
}

bool Registry::GetBinary(RegRoot root, const std::string& key, const std::string& name, std::string* out,
                         RegStatus* status) {
  RegValue value;
  if (!TypedGet(root, key, name, RegType::kBinary, &value, status)) return false;
  if (out) *out = std::move(value.data);
  return true;
}

RegStatus Registry::GetValue(RegRoot root, const std::string& key, const std::string& name, RegValue* out) {
  // The local allows a null `out`, for a caller that only asks whether the value exists.
  RegValue value;
  RegStatus status = Lookup(root, key, name, &value);
  if (status == RegStatus::kOk && out) *out = std::move(value);
  return status;
}

bool Registry::SetString(RegRoot root, const std::string& key, const std::string& name,
                         const std::string& value) {
  return Put(root, key, RegValue{name, RegType::kString, value, 0});
}

bool Registry::SetDword(RegRoot root, const std::string& key, const std::string& name, uint32_t value) {
  return Put(root, key, RegValue{name, RegType::kDword, {}, value});
}

bool Registry::SetBinary(RegRoot root, const std::string& key, const std::string& name,
                         const std::string& value) {
  return Put(root, key, RegValue{name, RegType::kBinary, value, 0});
}

bool Registry::CreateKey(RegRoot root, const std::string& key) {
  std::vector<std::string> path = SplitKey(key);
  return HiveStore::Write(SpecFor(root), [&](Hive* hive) {
    // Looks without creating first, so that a key that exists already is reported as no change.
    if (hive->Find(RootName(root), path, false)) return false;
    hive->Find(RootName(root), path, true);
    return true;
  });
}

bool Registry::DeleteValue(RegRoot root, const std::string& key, const std::string& name) {
  std::vector<std::string> path = SplitKey(key);
  bool changed = false;
  bool ok = HiveStore::Write(
      SpecFor(root), [&](Hive* hive) { return RemoveValue(hive->Find(RootName(root), path, false), name); },
      &changed);
  // Success alone does not show that the value was there; `changed` does.
  return ok && changed;
}

bool Registry::Update(RegRoot root, const std::function<void(RegEditor&)>& change,
                      const std::function<void(RegEditor&)>& noteInBackup) {
  std::function<void(Hive*)> note;
  if (noteInBackup) {
    // The backup gets an editor of its own, so edits to it do not count as changes to the live
    // hive.
    note = [&](Hive* backup) {
      RegEditor editor(*backup, root);
      noteInBackup(editor);
    };
  }
  return HiveStore::Write(
      SpecFor(root),
      [&](Hive* hive) {
        RegEditor editor(*hive, root);
        change(editor);
        // False when no edit altered a value, as when Set repeats what is stored.
        return editor.Changed();
      },
      nullptr, note);
}

bool Registry::DeleteKey(RegRoot root, const std::string& key) {
  std::vector<std::string> path = SplitKey(key);
  if (path.empty()) {
    HiveStore::SetLastError("a root key cannot be deleted");
    return false;
  }
  bool changed = false;
  bool ok = HiveStore::Write(
      SpecFor(root), [&](Hive* hive) { return hive->Remove(RootName(root), path); }, &changed);
  return ok && changed;
}

bool Registry::EnumValues(RegRoot root, const std::string& key, std::vector<RegValue>* out) {
  out->clear();
  std::vector<std::string> path = SplitKey(key);
  return HiveStore::Read(SpecFor(root), [&](const Hive& hive) {
           const HiveKey* found = hive.Find(RootName(root), path);
           // A root with no entry in the hive still exists and is merely empty, so it gives an
           // empty list and success; EnumKeys and KeyExists treat it the same way.
           if (!found) return path.empty() ? RegStatus::kOk : RegStatus::kNotFound;
           *out = found->values;
           return RegStatus::kOk;
         }) == RegStatus::kOk;
}

bool Registry::EnumKeys(RegRoot root, const std::string& key, std::vector<std::string>* out) {
  out->clear();
  std::vector<std::string> path = SplitKey(key);
  return HiveStore::Read(SpecFor(root), [&](const Hive& hive) {
           const HiveKey* found = hive.Find(RootName(root), path);
           if (!found) return path.empty() ? RegStatus::kOk : RegStatus::kNotFound;
           // The map is keyed by the folded name; the caller gets the name as it was written.
           for (const auto& [folded, child] : found->subkeys) out->push_back(child->name);
           return RegStatus::kOk;
         }) == RegStatus::kOk;
}

bool Registry::KeyExists(RegRoot root, const std::string& key) {
  std::vector<std::string> path = SplitKey(key);
  return HiveStore::Read(SpecFor(root), [&](const Hive& hive) {
           if (path.empty()) return RegStatus::kOk;
           return hive.Find(RootName(root), path) ? RegStatus::kOk : RegStatus::kNotFound;
         }) == RegStatus::kOk;
}

bool Registry::HiveReadable(RegRoot root) {
  return HiveStore::Read(SpecFor(root), [](const Hive&) { return RegStatus::kOk; }) == RegStatus::kOk;
}

void Registry::SetIncidentHandler(HiveIncidentHandler handler) {
  HiveStore::SetIncidentHandler(std::move(handler));
}

std::string Registry::HivePath(RegRoot root) {
  return SpecFor(root).path;
}

std::string Registry::LastError() {
  return HiveStore::LastError();
}

}  // namespace tz
