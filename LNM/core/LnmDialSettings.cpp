/*
 * Moves the dial-on-demand values between the registry and the engine, and answers the monitors'
 * requests to read or write one of them by name. Load, ReadText and WriteText serve the engine
 * itself and handle the password in clear, while Get and Set take request text and restrict what
 * passes. No value is cached here, so a caller that holds copies must load again after a
 * successful Set.
 */
#include "LNM/core/LnmDialSettings.h"

#include <strings.h>

#include "LNM/core/LnmSettings.h"
#include "common/records/SettingRequest.h"
#include "common/settings/PasswordText.h"

namespace {

// Ignores case as IsDialName does, so that "PASSWORD" takes the same branches in Get and Set as
// "Password".
bool IsPassword(const std::string& name) {
  return strcasecmp(name.c_str(), "Password") == 0;
}

// A value added to the section must be entered in one of these two tables: otherwise Set ignores
// its name and Get merely peeks at it.
constexpr const char* kNumberNames[] = {"AutoDial", "DialTries", "IdleDisconnect", "DialSchedulerOnly"};
constexpr CLnmDialSettings::Text kTexts[] = {
    CLnmDialSettings::Text::kName, CLnmDialSettings::Text::kUserId, CLnmDialSettings::Text::kPassword,
    CLnmDialSettings::Text::kDomain, CLnmDialSettings::Text::kCallbackNumber};

}  // namespace

CLnmDialSettings::CLnmDialSettings() : m_store(kLinkEngineBaseKey) {}

const char* CLnmDialSettings::NameOf(Text which) {
  switch (which) {
    case Text::kName:
      return "Name";
    case Text::kUserId:
      return "UserID";
    case Text::kPassword:
      return "Password";
    case Text::kDomain:
      return "Domain";
    case Text::kCallbackNumber:
      return "CallbackNumber";
  }
  return "";
}

CLnmDialSettings::Values CLnmDialSettings::Load() const {
  Values values;
  values.autoDial = m_store.GetSettingDword(kLnmDialSection, "AutoDial", 0);
  values.dialTries = m_store.GetSettingDword(kLnmDialSection, "DialTries", 3);
  values.idleDisconnect = m_store.GetSettingDword(kLnmDialSection, "IdleDisconnect", 300);
  values.dialSchedulerOnly = m_store.GetSettingDword(kLnmDialSection, "DialSchedulerOnly", 0);
  values.name = ReadText(Text::kName);
  values.userId = ReadText(Text::kUserId);
  values.password = ReadText(Text::kPassword);
  values.domain = ReadText(Text::kDomain);
  values.callbackNumber = ReadText(Text::kCallbackNumber);
  return values;
}

// Reading and writing the password must use the same key text, so both this and WriteText fetch it
// under kDialKeyText.
std::string CLnmDialSettings::ReadText(Text which) const {
  if (which == Text::kPassword) {
    return m_store.GetSettingPassword(kLnmDialSection, NameOf(which), m_store.GetKeyText(kDialKeyText));
  }
  return m_store.GetSettingString(kLnmDialSection, NameOf(which), "");
}

void CLnmDialSettings::WriteText(Text which, const std::string& value) const {
  if (which == Text::kPassword) {
    m_store.SetSettingPassword(kLnmDialSection, NameOf(which), m_store.GetKeyText(kDialKeyText), value);
    return;
  }
  m_store.SetSettingString(kLnmDialSection, NameOf(which), value);
}

bool CLnmDialSettings::IsDialName(const std::string& name) {
  for (const char* number : kNumberNames) {
    if (strcasecmp(name.c_str(), number) == 0) return true;
  }
  for (Text text : kTexts) {
    if (strcasecmp(name.c_str(), NameOf(text)) == 0) return true;
  }
  return false;
}

// The password is tested before the general branches because IsDialName accepts its name too, and
// the last branch would answer with the stored text.
std::optional<std::string> CLnmDialSettings::Get(const std::string& typedName) const {
  const setting_request::TypedName typed = setting_request::SplitTypedName(typedName);
  if (typed.name.size() > CLnmSettings::kMaxNameLength) return std::nullopt;
  std::string value;
  if (IsPassword(typed.name)) {
    // The stored password never leaves the engine: as text it is answered empty, as a number
    // it tells only whether one is stored, so that a monitor can say so.
    if (typed.number) value = ReadText(Text::kPassword).empty() ? "0" : "1";
  } else if (typed.name.empty()) {
    // An empty name is no setting.
    if (typed.number) value = "0";
  } else if (!IsDialName(typed.name)) {
    // Any monitor on this machine may ask, without a login: a read must not grow the hive.
    value = typed.number ? std::to_string(m_store.PeekSettingDword(kLnmDialSection, typed.name, 0))
                         : m_store.PeekSettingString(kLnmDialSection, typed.name, "");
  } else if (typed.number) {
    value = std::to_string(m_store.GetSettingDword(kLnmDialSection, typed.name, 0));
  } else {
    value = m_store.GetSettingString(kLnmDialSection, typed.name, "");
  }
  // The name is echoed as the request spelled it: "1DialTries" with 3 stored gives "DialTries 3".
  return typed.name + " " + value;
}

std::optional<std::string> CLnmDialSettings::Set(const std::string& text) const {
  const std::optional<setting_request::NamedWrite> write = setting_request::ParseWrite(text);
  // Refusing unknown names keeps a monitor from creating new values in the section.
  if (!write || !IsDialName(write->name)) return std::nullopt;
  if (!write->number && write->text.size() > CLnmSettings::kMaxValueLength) return std::nullopt;
  if (IsPassword(write->name)) {
    // A number would replace the enciphered text with a plain value that ReadText could not
    // decipher.
    if (write->number || write->text.empty()) return std::nullopt;
    WriteText(Text::kPassword, write->text);
  } else if (write->number) {
    m_store.SetSettingDword(kLnmDialSection, write->name, write->numberValue);
  } else {
    m_store.SetSettingString(kLnmDialSection, write->name, write->text);
  }
  // The spelling is the request's, so callers must compare it without regard to case.
  return write->name;
}
