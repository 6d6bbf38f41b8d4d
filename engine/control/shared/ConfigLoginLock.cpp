/*
 * Keeps a lock flag in the local-machine registry and ties its removal to storing a login.
 * SetLogin clears the flag only after both the user id and the password are written, then asks
 * IsSet for the outcome.
 */
#include "engine/control/shared/ConfigLoginLock.h"

#include <cstdint>

#include "engine/control/shared/PasswordText.h"
#include "engine/control/shared/SettingsStore.h"
#include "platform/registry/Registry.h"

namespace {

constexpr char kLockKey[] = "Software\\Brambleworks\\Corvantile";
constexpr char kLockValue[] = "ConfigLoginLocked";
// Where the engine reads its configuration login (its "Login" settings).
constexpr char kLoginSection[] = "Login";

}  // namespace

bool CConfigLoginLock::IsSet() {
  uint32_t locked = 0;
  return tz::Registry::GetDword(tz::RegRoot::kLocalMachine, kLockKey, kLockValue, &locked) && locked != 0;
}

bool CConfigLoginLock::Set() {
  return tz::Registry::SetDword(tz::RegRoot::kLocalMachine, kLockKey, kLockValue, 1);
}

bool CConfigLoginLock::SetLogin(const std::string& userId, const std::string& password) {
  const CSettingsStore store(kCorvantileBaseKey);
  if (!store.SetSettingString(kLoginSection, "UserID", userId) ||
      !store.SetSettingPassword(kLoginSection, "Password", store.GetKeyText(kLoginKeyText), password))
    return false;
  // A failed write has returned by now with the lock untouched. Reading the flag back decides the
  // result, so a lock that was never set also gives true.
  tz::Registry::DeleteValue(tz::RegRoot::kLocalMachine, kLockKey, kLockValue);
  return !IsSet();
}
