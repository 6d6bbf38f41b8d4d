#include "common/settings/ConfigLoginLock.h"

#include <cstdint>
#include <cstdio>
#include <functional>

#include "common/settings/PasswordText.h"
#include "common/settings/SettingsStore.h"
#include "platform/registry/Registry.h"

namespace {

constexpr char kLockKey[] = "Software\\Brambleworks\\Corvantile";
constexpr char kLockValue[] = "ConfigLoginLocked";
// Beside the lock, and only ever in a backup or a hive restored from one.
constexpr char kSealValue[] = "ConfigLoginSeal";
// Where the engine reads its configuration login (its "Login" settings).
constexpr char kLoginSection[] = "Login";
constexpr char kUserIdValue[] = "UserID";
constexpr char kPasswordValue[] = "Password";

std::string LoginKey() {
  return CSettingsStore(kCorvantileBaseKey).SectionKey(kLoginSection);
}

// 64-bit FNV-1a: a fingerprint that tells two logins apart, not a secret (the file it sits
// in holds the stored password itself).
void Mix(uint64_t* hash, const std::string& bytes) {
  for (unsigned char c : bytes) {
    *hash ^= c;
    *hash *= 0x100000001b3ull;
  }
}

void MixValue(uint64_t* hash, const tz::RegValue* value) {
  if (value == nullptr) {
    Mix(hash, std::string("-", 1));
    return;
  }
  const std::string type(1, static_cast<char>('0' + static_cast<int>(value->type)));
  const std::string data = value->type == tz::RegType::kDword ? std::to_string(value->dword) : value->data;
  Mix(hash, type + std::to_string(data.size()) + ":");
  Mix(hash, data);
}

// The seal of the login that `editor` sees.
std::string SealOf(const tz::RegEditor& editor) {
  uint64_t hash = 0xcbf29ce484222325ull;
  MixValue(&hash, editor.Find(tz::RegRoot::kUsers, LoginKey(), kUserIdValue));
  MixValue(&hash, editor.Find(tz::RegRoot::kUsers, LoginKey(), kPasswordValue));
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

tz::RegValue StringValue(const std::string& name, const std::string& text) {
  return tz::RegValue{name, tz::RegType::kString, text, 0};
}

// Applies `change` to the login in one save whose backup (the file before it) gets the
// seal of the login after it.
bool SaveLogin(const std::function<void(tz::RegEditor&)>& change) {
  std::string seal;
  return tz::Registry::Update(
      tz::RegRoot::kLocalMachine,
      [&](tz::RegEditor& editor) {
        change(editor);
        // A hive restored earlier has done with its seal once the login is saved again.
        editor.Remove(tz::RegRoot::kLocalMachine, kLockKey, kSealValue);
        seal = SealOf(editor);
      },
      [&](tz::RegEditor& backup) {
        backup.Set(tz::RegRoot::kLocalMachine, kLockKey, StringValue(kSealValue, seal));
      });
}

}  // namespace

bool CConfigLoginLock::IsSet() {
  uint32_t locked = 0;
  return tz::Registry::GetDword(tz::RegRoot::kLocalMachine, kLockKey, kLockValue, &locked) && locked != 0;
}

bool CConfigLoginLock::Set() {
  return tz::Registry::SetDword(tz::RegRoot::kLocalMachine, kLockKey, kLockValue, 1);
}

bool CConfigLoginLock::IsLoginValue(const std::string& name) {
  return tz::FoldName(name) == tz::FoldName(kUserIdValue) ||
         tz::FoldName(name) == tz::FoldName(kPasswordValue);
}

bool CConfigLoginLock::SetLogin(const std::string& userId, const std::string& password) {
  const CSettingsStore store(kCorvantileBaseKey);
  const std::string passwordText = EncodePasswordText(store.GetKeyText(kLoginKeyText), password);
  if (!SaveLogin([&](tz::RegEditor& editor) {
        editor.Set(tz::RegRoot::kUsers, LoginKey(), StringValue(kUserIdValue, userId));
        editor.Set(tz::RegRoot::kUsers, LoginKey(), StringValue(kPasswordValue, passwordText));
        editor.Remove(tz::RegRoot::kLocalMachine, kLockKey, kLockValue);
      }))
    return false;
  return !IsSet();
}

bool CConfigLoginLock::StoreLoginValue(const std::string& name, const tz::RegValue& value) {
  if (!IsLoginValue(name)) return false;
  tz::RegValue named = value;
  named.name = name;
  return SaveLogin([&](tz::RegEditor& editor) { editor.Set(tz::RegRoot::kUsers, LoginKey(), named); });
}

bool CConfigLoginLock::LockIfRestoredLoginDiffers() {
  // The common case costs one read: no seal, nothing was restored.
  std::string seal;
  if (!tz::Registry::GetString(tz::RegRoot::kLocalMachine, kLockKey, kSealValue, &seal)) return false;
  bool locked = false;
  tz::Registry::Update(tz::RegRoot::kLocalMachine, [&](tz::RegEditor& editor) {
    const tz::RegValue* found = editor.Find(tz::RegRoot::kLocalMachine, kLockKey, kSealValue);
    if (found == nullptr) return;
    if (found->type != tz::RegType::kString || found->data != SealOf(editor)) {
      editor.Set(tz::RegRoot::kLocalMachine, kLockKey, tz::RegValue{kLockValue, tz::RegType::kDword, {}, 1});
      locked = true;
    }
    editor.Remove(tz::RegRoot::kLocalMachine, kLockKey, kSealValue);
  });
  return locked;
}
