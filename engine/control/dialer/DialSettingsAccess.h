#pragma once

#include "engine/control/dialer/ControlDialerScope.h"

#include <cstdint>
#include <string>

#include "common/records/DodEntry.h"

// The texts of the dial-up entry, as the dial-entry setters store them.
enum class DialEntryField { kName, kUserId, kPassword, kDomain, kCallbackNumber };

// What dial on demand needs of the engine's settings: the in-memory copies of the
// DialOnDemand values, and a way to store one text of the dial entry in memory and in the
// registry (the password enciphered with the dial-up key text). The application object
// implements it over its settings; reads may come from any thread.
class CDialSettingsAccess {
 public:
  virtual ~CDialSettingsAccess() = default;

  virtual int32_t GetAutoDial() const = 0;
  virtual int32_t GetDialTries() const = 0;
  virtual int32_t GetDialSchedulerOnly() const = 0;
  // The entry with its password in clear.
  virtual CDodEntry GetDialEntry() const = 0;
  virtual void StoreDialText(DialEntryField field, const std::string& value) = 0;
};
