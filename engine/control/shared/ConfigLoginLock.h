#pragma once

#include <string>

// The lock on the engine's configuration login. An engine that lost its settings (a
// damaged machine hive without a usable backup) must not fall back to "no login", under
// which any manager logs in: it sets this lock, and while it is set every manager is
// refused. The lock is a value of the machine hive outside the engine's base key, which the
// configuration protocol cannot reach, so it outlasts a restart and is lifted only by
// someone who may write that hive on this computer, by setting the login again.
class CConfigLoginLock {
 public:
  static bool IsSet();
  // False when the hive could not be written.
  static bool Set();
  // Stores the configuration login (the password as its enciphered text, with the login
  // key text) and lifts the lock; false when the hive could not be written.
  static bool SetLogin(const std::string& userId, const std::string& password);
};
