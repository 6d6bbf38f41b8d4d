/*
 * Reads the dial values from the engine's settings on each call and keeps no copy here, and turns
 * a changed entry text into a single configuration write, so a later read goes back to the
 * settings.
 */
#include "engine/control/dialer/EngineDialSettings.h"

#include "common/settings/PasswordText.h"

int32_t CEngineDialSettings::GetAutoDial() const {
  return m_settings.Get(EngineDword::kAutoDial);
}

int32_t CEngineDialSettings::GetDialTries() const {
  return m_settings.Get(EngineDword::kDialTries);
}

int32_t CEngineDialSettings::GetDialSchedulerOnly() const {
  return m_settings.Get(EngineDword::kDialSchedulerOnly);
}

CDodEntry CEngineDialSettings::GetDialEntry() const {
  return CDodEntry(m_settings.Get(EngineText::kDialName), m_settings.Get(EngineText::kDialUserId),
                   m_settings.Get(EngineText::kDialPassword), m_settings.Get(EngineText::kDialDomain),
                   m_settings.Get(EngineText::kDialCallbackNumber));
}

// Builds the write as one string: kDomain with "OFFICE" gives "Domain 0OFFICE", and an empty value
// leaves just "Domain 0".
void CEngineDialSettings::StoreDialText(DialEntryField field, const std::string& value) {
  // Already right for kName, so its case changes nothing.
  const char* name = "Name";
  std::string text = value;
  switch (field) {
    case DialEntryField::kName:
      break;
    case DialEntryField::kUserId:
      name = "UserID";
      break;
    case DialEntryField::kPassword:
      name = "Password";
      // Only the password is transformed; the other texts go into the write as given.
      text = EncodePasswordText(m_settings.GetStore().GetKeyText(kDialKeyText), value);
      break;
    case DialEntryField::kDomain:
      name = "Domain";
      break;
    case DialEntryField::kCallbackNumber:
      name = "CallbackNumber";
      break;
  }
  // A text write ("<name> 0<text>") followed by the section's reload, as request 18 does.
  m_settings.SetDialSetting(std::string(name) + " 0" + text);
}
