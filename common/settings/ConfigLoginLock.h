#pragma once

#include "common/settings/SettingsScope.h"

#include <string>

#include "platform/registry/RegValue.h"

// The lock on the engine's configuration login, and the seal that keeps a restored backup
// from bringing an older login back.
//
// An engine that lost its settings (a damaged machine hive without a usable backup) must
// not fall back to "no login", under which any manager logs in: it sets this lock, and while
// it is set every manager is refused. The lock is a value of the machine hive outside the
// engine's base key, which the configuration protocol cannot reach, so it outlasts a restart
// and is lifted only by someone who may write that hive on this computer, by setting the
// login again.
//
// Every save of the hive keeps the file it replaces as the backup, so after a change of the
// login the backup holds the login before it: a damaged hive restored from it would open the
// engine to the old password (or to none). A change of the login is therefore one save that
// puts into that backup, beside the old login, the seal of the new one (a fingerprint of the
// user ID and the stored password). A hive restored from such a backup carries the seal;
// when its login does not match it, the login is locked as for lost settings.
class CConfigLoginLock {
 public:
  static bool IsSet();
  // Sets the lock; false when the hive could not be written.
  static bool Set();
  // Stores the configuration login (the password as its enciphered text, with the login
  // key text) and lifts the lock, in one save; false when the hive could not be written.
  static bool SetLogin(const std::string& userId, const std::string& password);
  // Stores one value of the login as the configuration protocol writes it ("UserID", or
  // "Password" as its enciphered text), in one save; false when the hive could not be
  // written.
  static bool StoreLoginValue(const std::string& name, const tz::RegValue& value);
  // Whether the name is one of the login's two values (without regard to case).
  static bool IsLoginValue(const std::string& name);
  // Looks for the seal of a restored backup: when the login beside it differs, sets the
  // lock; either way the seal has done its work and goes. True when the login is to be
  // locked (also when the lock could not be saved).
  static bool LockIfRestoredLoginDiffers();
};
