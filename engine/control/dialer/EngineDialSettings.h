#pragma once

#include "engine/control/dialer/ControlDialerScope.h"

#include "engine/control/dialer/DialSettingsAccess.h"
#include "engine/control/settings/EngineSettings.h"

// Dial on demand's view of the engine's settings: the DialOnDemand copies, and each dial
// entry text stored the way a configuration write stores it, so that the registry, the
// in-memory copies and the dialer (through the settings' dial hook) all follow.
class CEngineDialSettings : public CDialSettingsAccess {
 public:
  explicit CEngineDialSettings(CEngineSettings& settings) : m_settings(settings) {}

  int32_t GetAutoDial() const override;
  int32_t GetDialTries() const override;
  int32_t GetDialSchedulerOnly() const override;
  CDodEntry GetDialEntry() const override;
  // The password is stored enciphered with the dial-up key text.
  void StoreDialText(DialEntryField field, const std::string& value) override;

 private:
  CEngineSettings& m_settings;
};
