#pragma once

#include "LNM/core/LnmCoreScope.h"

#include <cstdint>
#include <optional>
#include <string>

#include "common/settings/SettingsStore.h"

inline constexpr char kLnmDialSection[] = "DialOnDemand";

// The link engine's DialOnDemand values as stored in the registry (read with their
// defaults written back). The password is kept enciphered with the dial-up key text and
// read back in clear. The engine keeps copies of what it last loaded.
class CLnmDialSettings {
 public:
  struct Values {
    int32_t autoDial = 0;
    int32_t dialTries = 3;
    int32_t idleDisconnect = 300;
    int32_t dialSchedulerOnly = 0;
    std::string name;
    std::string userId;
    std::string password;
    std::string domain;
    std::string callbackNumber;
  };
  enum class Text { kName, kUserId, kPassword, kDomain, kCallbackNumber };

  CLnmDialSettings();

  // Every value from the registry; `name` as stored (the engine's getter fills it in).
  Values Load() const;
  std::string ReadText(Text which) const;
  void WriteText(Text which, const std::string& value) const;
  static const char* NameOf(Text which);

  // Whether the section has a value of that name (without regard to case).
  static bool IsDialName(const std::string& name);

  // Request 17: "<type><name>" to the value's text (a password is never given out: as a
  // number, "1Password" is 1 when one is stored and 0 when none is), or
  // nothing for a name past its bound. A missing value of the section is written with its
  // default; a name that the section does not have is answered as stored (0 or empty when
  // missing) and never created.
  std::optional<std::string> Get(const std::string& typedName) const;
  // Request 18: "<name> <type><value>". The password is stored enciphered; an empty one
  // keeps the stored password. Returns the name written, nothing when ignored (a name that
  // the section does not have among them).
  std::optional<std::string> Set(const std::string& text) const;

 private:
  CSettingsStore m_store;
};
