/*
 * Reads and writes the engine's Setup values and the window position, with one constant table
 * giving each 32-bit value its registry name, default and notice code. Typed getters look a value
 * up by its enum, while monitor requests arrive as text, are matched by name against the same
 * table and pass checks before a value is stored. An accepted write then calls the hook that fits
 * the value, if there is one. The object caches nothing: the position goes through the
 * current-user root, Setup values through the store member.
 */
#include "LNM/core/LnmSettings.h"

#include <cctype>
#include <string_view>

#include "LNM/shared/MonitorCodes.h"
#include "common/records/IPMask.h"
#include "common/records/SettingRequest.h"
#include "platform/registry/Registry.h"

namespace {

namespace mc = monitor_codes;

// A notice of 0 means that setting the value announces nothing through AllowValueChanged.
struct SetupInfo {
  LnmSetup id;
  const char* name;
  int32_t fallback;
  int notice;
};

constexpr SetupInfo kSetup[] = {
    {LnmSetup::kPort, "Port", 962, 0},
    {LnmSetup::kWarnBeforeClosing, "WarnBeforeClosing", 1, 0},
    {LnmSetup::kHangUpOnExit, "HangUpOnExit", 1, 0},
    {LnmSetup::kAllowConfigDialer, "AllowConfigDialer", 0, mc::kAllowConfigDialer},
    {LnmSetup::kAllowConfigIcs, "AllowConfigICS", 0, mc::kAllowConfigIcs},
    {LnmSetup::kAllowRemoteConfig, "AllowRemoteConfig", 0, mc::kAllowRemoteConfig},
    {LnmSetup::kAllowLanTest, "AllowLanTest", 0, mc::kAllowLanTest},
    {LnmSetup::kAllowAdvanced, "AllowAdvanced", 0, mc::kAllowAdvanced},
    {LnmSetup::kAllowRemoteDisconnect, "AllowRemoteDisconnect", 1, mc::kAllowRemoteDisconnect},
};

// Checked at compile time because Info uses the enum value as an index: kHangUpOnExit is 2, so its
// row must be the third. A row added, dropped or moved without the enum following stops the build.
constexpr bool TableInOrder() {
  for (size_t i = 0; i < std::size(kSetup); ++i) {
    if (static_cast<size_t>(kSetup[i].id) != i) return false;
  }
  return std::size(kSetup) == static_cast<size_t>(LnmSetup::kCount);
}
static_assert(TableInOrder(), "the Setup table follows its enum");

constexpr char kIpAddr[] = "IpAddr";
constexpr char kPositionKey[] = "Software\\Brambleworks\\Linkwatch Engine\\Position";

const SetupInfo& Info(LnmSetup which) {
  return kSetup[static_cast<size_t>(which)];
}

// The registry compares value names without regard to ASCII case, so a request that names
// "port" writes the port: it takes the same checks and the same setter.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts keep bytes above 127 from reaching tolower as negative numbers, for which its
    // behavior is undefined.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// IpAddr is text and has no row, so null here does not yet mean an unknown name; callers compare
// the name with kIpAddr as well.
const SetupInfo* Find(const std::string& name) {
  for (const SetupInfo& info : kSetup) {
    if (SameName(name, info.name)) return &info;
  }
  return nullptr;
}

bool IsPortText(const std::string& text) {
  // The length limit comes before std::stoi, which therefore sees 99999 at most and cannot
  // overflow; 70000 parses and then fails the range check, while 00080 passes as 80.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const int value = std::stoi(text);
  return value >= 1 && value <= 65535;
}

}  // namespace

CLnmSettings::CLnmSettings(CLnmSettingsHooks* hooks) : m_store(kLinkEngineBaseKey), m_hooks(hooks) {}

const char* CLnmSettings::NameOf(LnmSetup which) {
  return Info(which).name;
}

int CLnmSettings::NoticeOf(LnmSetup which) {
  return Info(which).notice;
}

int32_t CLnmSettings::Get(LnmSetup which) const {
  const SetupInfo& info = Info(which);
  return m_store.GetSettingDword(kLnmSetupSection, info.name, info.fallback);
}

std::string CLnmSettings::GetIpAddr() const {
  return m_store.GetSettingString(kLnmSetupSection, kIpAddr, "");
}

void CLnmSettings::LoadSetupSettings() const {
  Get(LnmSetup::kPort);
  GetIpAddr();
  for (const SetupInfo& info : kSetup) {
    if (info.id != LnmSetup::kPort) Get(info.id);
  }
}

bool CLnmSettings::IsSetupName(const std::string& name) {
  return Find(name) != nullptr || SameName(name, kIpAddr);
}

std::optional<std::string> CLnmSettings::GetSetupSetting(const std::string& typedName) const {
  const setting_request::TypedName typed = setting_request::SplitTypedName(typedName);
  if (typed.name.size() > kMaxNameLength) return std::nullopt;
  std::string value;
  // An empty name would be the key's unnamed value, which no setting is.
  if (typed.name.empty()) {
    value = typed.number ? "0" : "";
  } else if (!IsSetupName(typed.name)) {
    // Any monitor on this machine may ask, without a login: a read must not grow the hive.
    value = typed.number ? std::to_string(m_store.PeekSettingDword(kLnmSetupSection, typed.name, 0))
                         : m_store.PeekSettingString(kLnmSetupSection, typed.name, "");
  } else if (typed.number) {
    value = std::to_string(m_store.GetSettingDword(kLnmSetupSection, typed.name, 0));
  } else {
    value = m_store.GetSettingString(kLnmSetupSection, typed.name, "");
  }
  // The name goes back as the request spelled it, so a numeric request for port with 962 stored
  // answers "port 962".
  return typed.name + " " + value;
}

bool CLnmSettings::SetSetupSetting(const std::string& text) {
  const std::optional<setting_request::NamedWrite> write = setting_request::ParseWrite(text);
  // The refusals stand before the reads and the write below, so a refused request changes no value
  // and calls no hook.
  if (!write || !IsSetupName(write->name) || write->text.size() > kMaxValueLength) return false;
  const SetupInfo* info = Find(write->name);
  const bool isIpAddr = SameName(write->name, kIpAddr);
  if (info && info->id == LnmSetup::kPort && (!write->number || !IsPortText(write->text))) return false;
  uint32_t ignored = 0;
  if (isIpAddr &&
      (write->number || (!write->text.empty() && !CIPMask::ParseAddress(write->text, &ignored)))) {
    return false;
  }

  // The listening sockets follow Port and IpAddr only when they change.
  const int32_t oldPort = Get(LnmSetup::kPort);
  // Taken before the write, like the old port: read afterwards, it would already be the new text
  // and no change would ever be seen.
  const std::string oldIpAddr = GetIpAddr();
  if (write->number) {
    m_store.SetSettingDword(kLnmSetupSection, write->name, write->numberValue);
  } else {
    m_store.SetSettingString(kLnmSetupSection, write->name, write->text);
  }
  if (!m_hooks) return true;
  if (isIpAddr) {
    if (write->text != oldIpAddr) m_hooks->ListeningAddressChanged();
    return true;
  }
  if (!info) return true;
  const int32_t number = setting_request::LeadingNumber(write->text);
  // Only Port and IpAddr are compared with their old values: with 962 stored, writing 962 again
  // leaves the listeners alone, whereas the HangUpOnExit and Allow hooks run on each accepted
  // write, even of the same number. WarnBeforeClosing has notice 0 and reaches no hook.
  if (info->id == LnmSetup::kPort) {
    if (number != oldPort) m_hooks->ListeningAddressChanged();
  } else if (info->id == LnmSetup::kHangUpOnExit) {
    m_hooks->HangUpOnExitChanged(number);
  } else if (info->notice != 0) {
    m_hooks->AllowValueChanged(info->notice, number);
  }
  return true;
}

CLnmSettings::Rect CLnmSettings::ReadWindowPosition(const Rect& current) const {
  Rect rect;
  // Each edge falls back by itself, so a profile holding only Left and Top yields those two with
  // the caller's Right and Bottom.
  rect.left =
      CSettingsStore::ReadRegistryDword(tz::RegRoot::kCurrentUser, kPositionKey, "Left", current.left);
  rect.top = CSettingsStore::ReadRegistryDword(tz::RegRoot::kCurrentUser, kPositionKey, "Top", current.top);
  rect.right =
      CSettingsStore::ReadRegistryDword(tz::RegRoot::kCurrentUser, kPositionKey, "Right", current.right);
  rect.bottom =
      CSettingsStore::ReadRegistryDword(tz::RegRoot::kCurrentUser, kPositionKey, "Bottom", current.bottom);
  return rect;
}

void CLnmSettings::WriteWindowPosition(const Rect& rect) const {
  CSettingsStore::WriteRegistryDword(tz::RegRoot::kCurrentUser, kPositionKey, "Left", rect.left);
  CSettingsStore::WriteRegistryDword(tz::RegRoot::kCurrentUser, kPositionKey, "Top", rect.top);
  CSettingsStore::WriteRegistryDword(tz::RegRoot::kCurrentUser, kPositionKey, "Right", rect.right);
  CSettingsStore::WriteRegistryDword(tz::RegRoot::kCurrentUser, kPositionKey, "Bottom", rect.bottom);
}

std::string CLnmSettings::ReadWindowGeometry() const {
  std::string geometry;
  if (!tz::Registry::GetBinary(tz::RegRoot::kCurrentUser, kPositionKey, "Geometry", &geometry)) return {};
  return geometry;
}

void CLnmSettings::WriteWindowGeometry(const std::string& geometry) const {
  tz::Registry::SetBinary(tz::RegRoot::kCurrentUser, kPositionKey, "Geometry", geometry);
}
