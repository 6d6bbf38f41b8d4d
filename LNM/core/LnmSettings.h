#pragma once

#include "LNM/core/LnmCoreScope.h"

#include <cstdint>
#include <optional>
#include <string>

#include "common/settings/SettingsStore.h"

inline constexpr char kLnmSetupSection[] = "Setup";

// The 32-bit values of the link engine's Setup section.
enum class LnmSetup : int {
  kPort,
  kWarnBeforeClosing,
  kHangUpOnExit,
  kAllowConfigDialer,
  kAllowConfigIcs,
  kAllowRemoteConfig,
  kAllowLanTest,
  kAllowAdvanced,
  kAllowRemoteDisconnect,
  kCount
};

// What a change of a Setup value asks of the engine.
class CLnmSettingsHooks {
 public:
  virtual ~CLnmSettingsHooks() = default;
  // Port or IpAddr now differs from what it was before the request.
  virtual void ListeningAddressChanged() = 0;
  // An Allow value was set: every monitor hears `code` with the value.
  virtual void AllowValueChanged(int code, int32_t value) = 0;
  virtual void HangUpOnExitChanged(int32_t /*value*/) {}
};

// The link engine's settings: the Setup values below HKEY_USERS\.DEFAULT (read with their
// defaults written back), the by-name requests of the monitor protocol, and the property
// sheet's position in the per-user profile. Every getter reads the registry, so a change
// made by any means applies at the next use.
class CLnmSettings {
 public:
  // Bounds of a by-name request: longer names or values are not stored.
  static constexpr size_t kMaxNameLength = 255;
  static constexpr size_t kMaxValueLength = CSettingsStore::kMaxStringLength;

  struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
  };

  explicit CLnmSettings(CLnmSettingsHooks* hooks = nullptr);
  CLnmSettings(const CLnmSettings&) = delete;
  CLnmSettings& operator=(const CLnmSettings&) = delete;

  const CSettingsStore& GetStore() const { return m_store; }

  int32_t Get(LnmSetup which) const;
  std::string GetIpAddr() const;
  // Reads every Setup value, so that a first start writes them all with their defaults.
  void LoadSetupSettings() const;

  // The registry name of a value and the notice that announces it (0 for none).
  static const char* NameOf(LnmSetup which);
  static int NoticeOf(LnmSetup which);

  // Whether the Setup section has a value of that name (without regard to case).
  static bool IsSetupName(const std::string& name);

  // Request 34: "<type><name>" to the value's text, or nothing for a name past its bound.
  // A missing Setup value is written with its default; a name that the section does not
  // have is answered as stored (0 or empty when missing) and never created.
  std::optional<std::string> GetSetupSetting(const std::string& typedName) const;
  // Request 35: "<name> <type><value>". Stores the value and runs the setter of a Setup
  // value of that name. Ignored (false): no blank, a name that the section does not have, a
  // value past its bound, a Port that is not a number from 1 to 65535, an IpAddr that is
  // neither empty nor a dotted address.
  bool SetSetupSetting(const std::string& text);

  // The property sheet's screen rectangle; `current` gives the defaults.
  Rect ReadWindowPosition(const Rect& current) const;
  void WriteWindowPosition(const Rect& rect) const;
  // Beside the rectangle, the sheet's own geometry as the window layer keeps it (binary
  // "Geometry"); empty when none is stored.
  std::string ReadWindowGeometry() const;
  void WriteWindowGeometry(const std::string& geometry) const;

 private:
  CSettingsStore m_store;
  CLnmSettingsHooks* m_hooks;
};
