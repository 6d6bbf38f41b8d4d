/*
 * Keeps the engine's settings in memory and in step with the settings store. Two tables, indexed
 * by the enums, give each value its section, name and defaults. The section loaders read through
 * them into the copies and tell the hooks about the tray icon, the listening sockets and the dial
 * settings. A write by name parses the request text, stores it, then refreshes the copies, either
 * from the request itself or by running the section's loader again. Reads by name go to the store,
 * apart from passwords and the list state. Until a loader has run, the getters answer the start
 * values.
 */
#include "engine/control/settings/EngineSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "common/records/ConfigCodes.h"
#include "common/records/Folders.h"
#include "common/records/SettingRequest.h"
#include "common/settings/ConfigLoginLock.h"
#include "platform/core/Clock.h"
#include "platform/registry/Paths.h"

namespace {

// One row per 32-bit setting: where it is stored and what stands in for it while it is missing.
struct DwordInfo {
  EngineDword id;
  const char* section;
  const char* name;
  // The copy from construction until the first read. Without a fixed default it is also what a
  // first read falls back on.
  int32_t start;
  // False: a missing value is written with the copy in use. True: with `fixedDefault`.
  bool hasFixedDefault;
  // Looked at only when hasFixedDefault is true; the 0 in the other rows has no effect.
  int32_t fixedDefault;
};

// Rows must stand in the order of EngineDword, because Info() uses the enum value as the index. A
// new setting needs its enum entry and its row at the same position.
constexpr DwordInfo kDwords[] = {
    {EngineDword::kPort, kSetupSection, "Port", 80, false, 0},
    {EngineDword::kAllowRemoteConfig, kSetupSection, "AllowRemoteConfig", 0, false, 0},
    {EngineDword::kEnableFiltering, kSetupSection, "EnableFiltering", 1, false, 0},
    {EngineDword::kSysTrayEnableFiltering, kSetupSection, "SysTrayEnableFiltering", 1, false, 0},
    {EngineDword::kSysTrayEnablePrefetching, kSetupSection, "SysTrayEnablePrefetching", 1, false, 0},
    {EngineDword::kSysTrayEnableSievemark, kSetupSection, "SysTrayEnableSievemark", 0, false, 0},
    {EngineDword::kDisplaySplash, kSetupSection, "DisplaySplash", 1, false, 0},
    {EngineDword::kWarnOnExit, kSetupSection, "WarnOnExit", 1, false, 0},
    {EngineDword::kRefreshDnsCache, kSetupSection, "RefreshDnsCache", 0, false, 0},
    {EngineDword::kAskPasswordAtShutDown, kSetupSection, "AskPasswordAtShutDown", 1, false, 0},
    {EngineDword::kForceIeProxy, kSetupSection, "ForceIeProxy", 0, false, 0},
    // No icon until the value has been read, so the first load adds it as configured.
    {EngineDword::kShowSystemTrayIcon, kSetupSection, "ShowSystemTrayIcon", 0, true, 1},
    {EngineDword::kOkayToPrefetchAfter, kPrefetchSection, "OkayToPrefetchAfter", 5000, false, 0},
    {EngineDword::kPrecacheDepth, kPrefetchSection, "PrecacheDepth", 1, false, 0},
    {EngineDword::kFilterIgnoreCase, kPrefetchSection, "FilterIgnoreCase", 1, false, 0},
    {EngineDword::kMaxThreads, kPrefetchSection, "MaxThreads", 2, false, 0},
    {EngineDword::kPrefetchEnabled, kPrefetchSection, "PrefetchEnabled", 1, false, 0},
    {EngineDword::kMaxSocketsPerThread, kPrefetchSection, "MaxSocketsPerThread", 2, false, 0},
    {EngineDword::kMemorySize, kCacheSection, "MemorySize", 50, false, 0},
    {EngineDword::kDiskSize, kCacheSection, "DiskSize", 50, false, 0},
    {EngineDword::kCompare, kCacheSection, "Compare", 2, false, 0},
    {EngineDword::kStoreIndexAfter, kCacheSection, "StoreIndexAfter", 300, false, 0},
    {EngineDword::kCompMinutes, kCacheSection, "CompMinutes", 1200, false, 0},
    {EngineDword::kAlwaysCheckIgnoreCase, kCacheSection, "AlwaysCheckIgnoreCase", 1, false, 0},
    {EngineDword::kEnableProxy, kProxySection, "EnableProxy", 0, false, 0},
    {EngineDword::kUseSameProxy, kProxySection, "UseSameProxy", 1, false, 0},
    {EngineDword::kProxyPort, kProxySection, "ProxyPort", 80, false, 0},
    {EngineDword::kSecureProxyPort, kProxySection, "SecureProxyPort", 80, false, 0},
    {EngineDword::kAutoDial, kDialSection, "AutoDial", 0, true, 0},
    {EngineDword::kDialTries, kDialSection, "DialTries", 3, true, 3},
    {EngineDword::kIdleDisconnect, kDialSection, "IdleDisconnect", 300, true, 300},
    {EngineDword::kDialSchedulerOnly, kDialSection, "DialSchedulerOnly", 0, true, 0},
    {EngineDword::kBannedCategories, kSievemarkSection, "BannedCategories", 0x8100BE, false, 0},
    {EngineDword::kCheckIp, kSievemarkSection, "CheckIP", 1, false, 0},
    {EngineDword::kEnableSievemark, kSievemarkSection, "EnableSievemark", 1, false, 0},
};

// How ReadText obtains a text: kPlain falls back on the table's start text, kInUse on the current
// copy, kPassword goes through a key text, and kJoined has no stored value of its own.
enum class TextKind { kPlain, kInUse, kPassword, kJoined };

// One row per text setting, the counterpart of DwordInfo.
struct TextInfo {
  EngineText id;
  const char* section;
  const char* name;
  TextKind kind;
  // For kPlain this is both the first copy and the default of every later read, so a value deleted
  // from the store returns to it on the next load.
  const char* start;
  // Must be set for kPassword, where ReadText dereferences it; null in the other rows.
  const KeyTextSetting* keyText;
};

// In the order of EngineText, for the same reason as kDwords.
constexpr TextInfo kTexts[] = {
    {EngineText::kSysAdminText, kSetupSection, "", TextKind::kJoined, "", nullptr},
    {EngineText::kAcceptIp, kSetupSection, "AcceptIP", TextKind::kInUse, "", nullptr},
    {EngineText::kCacheFolder, kCacheSection, "Folder", TextKind::kInUse, "",
     nullptr},  // set at construction
    {EngineText::kProxyName, kProxySection, "ProxyName", TextKind::kPlain, "", nullptr},
    {EngineText::kSecureProxyName, kProxySection, "SecureProxyName", TextKind::kPlain, "", nullptr},
    {EngineText::kDialName, kDialSection, "Name", TextKind::kPlain, "", nullptr},
    {EngineText::kDialUserId, kDialSection, "UserID", TextKind::kPlain, "", nullptr},
    {EngineText::kDialPassword, kDialSection, "Password", TextKind::kPassword, "", &kDialKeyText},
    {EngineText::kDialDomain, kDialSection, "Domain", TextKind::kPlain, "", nullptr},
    {EngineText::kDialCallbackNumber, kDialSection, "CallbackNumber", TextKind::kPlain, "", nullptr},
    {EngineText::kLoginUserId, kLoginSection, "UserID", TextKind::kPlain, "", nullptr},
    {EngineText::kLoginPassword, kLoginSection, "Password", TextKind::kPassword, "", &kLoginKeyText},
    // Placeholders in a reserved domain: nothing is fetched until an administrator names the
    // real category-list service.
    {EngineText::kListServer, kSievemarkSection, "ListServer", TextKind::kPlain,
     "sievemark.brambleworks.example", nullptr},
    {EngineText::kProListTestUrl, kSievemarkSection, "ProListTestUrl", TextKind::kPlain,
     "http://pro-test.sievemark.brambleworks.example/", nullptr},
    {EngineText::kListDownloadPage, kSievemarkSection, "ListDownloadPage", TextKind::kPlain,
     "http://sievemark.brambleworks.example/download/", nullptr},
};

// Checks at compile time that row i carries enum value i. The size comparison at the end is needed
// as well: a table that lacks its last rows would pass both loops.
constexpr bool TablesInOrder() {
  for (size_t i = 0; i < std::size(kDwords); ++i) {
    if (static_cast<size_t>(kDwords[i].id) != i) return false;
  }
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    if (static_cast<size_t>(kTexts[i].id) != i) return false;
  }
  return std::size(kDwords) == static_cast<size_t>(EngineDword::kCount) &&
         std::size(kTexts) == static_cast<size_t>(EngineText::kCount);
}
static_assert(TablesInOrder(), "the setting tables follow their enums");

// No range check: kCount is not a setting and would index one past the table.
const DwordInfo& Info(EngineDword which) {
  return kDwords[static_cast<size_t>(which)];
}
const TextInfo& Info(EngineText which) {
  return kTexts[static_cast<size_t>(which)];
}

// Registry value names compare without regard to ASCII case, so the names that arrive by
// name do too.
bool SameName(const std::string& a, const char* b) {
  // The sizes are compared first, so the loop can index both texts with the same i.
  const std::string_view other(b);
  if (a.size() != other.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for a negative char other than EOF, and names come
    // from requests, so they may hold bytes above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(other[i]))) {
      return false;
    }
  }
  return true;
}

using setting_request::LeadingNumber;
using setting_request::NamedWrite;
using setting_request::ParseWrite;
using setting_request::SplitTypedName;
using setting_request::TypedName;

// The answer for a value that is withheld or has no name. It looks the same as a missing value,
// which is created and answered as 0 or an empty text.
std::string EmptyAnswer(bool number) {
  return number ? "0" : "";
}

// Compares without case, so that "PASSWORD" is withheld and refused just like "Password".
bool IsPasswordName(const std::string& name) {
  return SameName(name, "Password");
}

// A stored password is never sent back; an empty one from a manager means "unchanged", and
// a password is always text.
bool IsRefusedPasswordWrite(const NamedWrite& write) {
  return IsPasswordName(write.name) && (write.number || write.text.empty());
}

// Lets callers append a file name directly: "/var/cache" becomes "/var/cache/", a path that ends
// with a slash stays as it is, and an empty one becomes "/".
std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

}  // namespace

// Fills the copies from the tables and runs no loader, so the hooks are not called from here.
CEngineSettings::CEngineSettings(CEngineSettingsHooks* hooks, const CSievemarkListInfo* sievemarkLists)
    : m_store(kCorvantileBaseKey), m_hooks(hooks), m_sievemarkLists(sievemarkLists) {
  for (const DwordInfo& info : kDwords) m_dwords[static_cast<size_t>(info.id)].store(info.start);
  for (const TextInfo& info : kTexts) m_texts[static_cast<size_t>(info.id)] = info.start;
  // Must follow the loop, which has just set this copy to the table's empty start text.
  // LoadCacheSettings uses the folder as its fallback.
  m_texts[static_cast<size_t>(EngineText::kCacheFolder)] = WithTrailingSlash(tz::CacheDir());
}

// Relaxed order is enough for a single value, but it promises nothing between two settings: a
// reader may see a new ProxyPort together with an old EnableProxy.
int32_t CEngineSettings::Get(EngineDword which) const {
  return m_dwords[static_cast<size_t>(which)].load(std::memory_order_relaxed);
}

// Returns a copy made under the lock; a reference would let a reader see the text while SetCopy
// replaces it.
std::string CEngineSettings::Get(EngineText which) const {
  std::lock_guard<std::mutex> lock(m_textLock);
  return m_texts[static_cast<size_t>(which)];
}

void CEngineSettings::SetCopy(EngineDword which, int32_t value) {
  m_dwords[static_cast<size_t>(which)].store(value, std::memory_order_relaxed);
}

void CEngineSettings::SetCopy(EngineText which, std::string value) {
  std::lock_guard<std::mutex> lock(m_textLock);
  m_texts[static_cast<size_t>(which)] = std::move(value);
}

// Reads one value from the store and refreshes its copy. Without a fixed default the copy in use
// is the fallback: if Port is removed while the engine runs on 8080, the next load yields 8080 and
// not the table's 80. DialTries, which has one, goes back to 3.
int32_t CEngineSettings::ReadDword(EngineDword which) {
  const DwordInfo& info = Info(which);
  const int32_t fallback = info.hasFixedDefault ? info.fixedDefault : Get(which);
  const int32_t value = m_store.GetSettingDword(info.section, info.name, fallback);
  SetCopy(which, value);
  return value;
}

// The text counterpart of ReadDword; the row's kind decides the fallback and whether the text is
// deciphered.
std::string CEngineSettings::ReadText(EngineText which) {
  const TextInfo& info = Info(which);
  std::string value;
  switch (info.kind) {
    case TextKind::kPlain:
      value = m_store.GetSettingString(info.section, info.name, info.start);
      break;
    case TextKind::kInUse:
      value = m_store.GetSettingString(info.section, info.name, Get(which));
      break;
    case TextKind::kPassword:
      // The key text is fetched first, since it is needed to decipher the password. The copy then
      // holds the password in clear.
      value = m_store.GetSettingPassword(info.section, info.name, m_store.GetKeyText(*info.keyText));
      break;
    case TextKind::kJoined:
      // Returns before SetCopy: there is no single value to read, and LoadSetupSettings builds
      // this text from three.
      return Get(which);
  }
  SetCopy(which, value);
  return value;
}

// Reads the section, then acts on the differences from the previous copies. It runs at each load
// and after each by-name write to the section, so the hooks must be called for real changes only.
void CEngineSettings::LoadSetupSettings() {
  // The old values have to be taken before the reads below, which overwrite the copies they are
  // compared with.
  const int32_t oldPort = Get(EngineDword::kPort);
  const std::string oldAcceptIp = Get(EngineText::kAcceptIp);
  const int32_t oldTray = Get(EngineDword::kShowSystemTrayIcon);

  const std::string line1 = m_store.GetSettingString(kSetupSection, "SysAdminLine1", "");
  const std::string line2 = m_store.GetSettingString(kSetupSection, "SysAdminLine2", "");
  const std::string line3 = m_store.GetSettingString(kSetupSection, "SysAdminLine3", "");
  const int32_t port = ReadDword(EngineDword::kPort);
  const std::string acceptIp = ReadText(EngineText::kAcceptIp);
  for (auto which :
       {EngineDword::kAllowRemoteConfig, EngineDword::kEnableFiltering, EngineDword::kSysTrayEnableFiltering,
        EngineDword::kSysTrayEnablePrefetching, EngineDword::kSysTrayEnableSievemark,
        EngineDword::kDisplaySplash, EngineDword::kWarnOnExit, EngineDword::kRefreshDnsCache,
        EngineDword::kAskPasswordAtShutDown, EngineDword::kForceIeProxy}) {
    ReadDword(which);
  }
  const int32_t tray = ReadDword(EngineDword::kShowSystemTrayIcon);

  if (m_hooks) {
    // Transitions that do not depend on the link come first. On the first load the old value is
    // the table's 0, so a stored or defaulted 1 adds the icon, and a stored 0 calls nothing.
    if (tray == 0 && oldTray != 0) {
      m_hooks->RemoveTrayIcon();
    } else if (tray == 1 && oldTray != 1) {
      // From 2 as well as from 0: "always" must show an icon that the link had hidden.
      m_hooks->AddTrayIcon();
    } else if (m_hooks->HasMonitorLink()) {
      // What is left to decide is a change to 2, where the icon shows only while the link is down:
      // 0 to 2 adds it if not connected, 1 to 2 removes it if connected. In the other two cases
      // the icon is already as it should be.
      const bool connected = m_hooks->IsMonitorLinkConnected();
      if (oldTray == 0 && tray == 2 && !connected) {
        m_hooks->AddTrayIcon();
      } else if (oldTray == 1 && tray == 2 && connected) {
        m_hooks->RemoveTrayIcon();
      }
    }
  }

  // Empty second and third lines leave no break behind: "A", "" and "C" give "A<br>C".
  std::string joined = line1;
  if (!line2.empty()) joined += "<br>" + line2;
  if (!line3.empty()) joined += "<br>" + line3;
  SetCopy(EngineText::kSysAdminText, std::move(joined));

  // Compared with the copies from before the load, so a write to another Setup value, such as
  // WarnOnExit, leaves the listening sockets alone. A first load that finds port 80 and an empty
  // AcceptIP makes no call either, as these equal the start values.
  if ((port != oldPort || acceptIp != oldAcceptIp) && m_hooks) {
    m_hooks->ReplaceProxyListeningSockets(acceptIp, port);
  }
}

void CEngineSettings::LoadPrefetchSettings() {
  for (auto which :
       {EngineDword::kOkayToPrefetchAfter, EngineDword::kPrecacheDepth, EngineDword::kFilterIgnoreCase,
        EngineDword::kMaxThreads, EngineDword::kPrefetchEnabled, EngineDword::kMaxSocketsPerThread}) {
    ReadDword(which);
  }
  // Not kept (it is read at each use), but written with its default when missing, so that
  // managers find it.
  m_store.GetSettingDword(kPrefetchSection, "LoadTextOnly", 0);
}

void CEngineSettings::LoadCacheSettings() {
  for (auto which : {EngineDword::kMemorySize, EngineDword::kDiskSize}) ReadDword(which);
  // Read directly and not through ReadText, which would put the text into the copy before it has
  // been checked.
  const std::string folder = m_store.GetSettingString(kCacheSection, "Folder", Get(EngineText::kCacheFolder));
  // Only an absolute folder: a relative one would land wherever the host happens to run.
  if (!folder.empty() && folder[0] == '/') SetCopy(EngineText::kCacheFolder, WithTrailingSlash(folder));
  // Creates the folder in use, which is the previous one when the stored text was empty or
  // relative.
  CreateFolderPath(Get(EngineText::kCacheFolder));
  for (auto which : {EngineDword::kCompare, EngineDword::kStoreIndexAfter, EngineDword::kCompMinutes}) {
    ReadDword(which);
  }
}

// Kept apart from LoadCacheSettings, which does not read this value; SetCacheSetting therefore has
// to update the copy itself.
void CEngineSettings::ReadAlwaysCheckIgnoreCase() {
  ReadDword(EngineDword::kAlwaysCheckIgnoreCase);
}

void CEngineSettings::LoadProxySettings() {
  ReadDword(EngineDword::kEnableProxy);
  ReadDword(EngineDword::kUseSameProxy);
  ReadText(EngineText::kProxyName);
  ReadDword(EngineDword::kProxyPort);
  ReadText(EngineText::kSecureProxyName);
  ReadDword(EngineDword::kSecureProxyPort);
}

// Refreshes the copies and hands the entry to the hooks on every call, changed or not. AutoDial
// and DialSchedulerOnly are not passed on; they are only kept as copies.
void CEngineSettings::LoadDialSettings() {
  ReadDword(EngineDword::kAutoDial);
  const int32_t tries = ReadDword(EngineDword::kDialTries);
  const int32_t idle = ReadDword(EngineDword::kIdleDisconnect);
  ReadDword(EngineDword::kDialSchedulerOnly);
  DialEntrySettings entry;
  entry.name = ReadText(EngineText::kDialName);
  entry.userId = ReadText(EngineText::kDialUserId);
  entry.domain = ReadText(EngineText::kDialDomain);
  entry.callbackNumber = ReadText(EngineText::kDialCallbackNumber);
  entry.password = ReadText(EngineText::kDialPassword);
  // The hook gets one less than DialTries and no negative number: 3 gives 2, while 1 and 0 both
  // give 0.
  if (m_hooks) m_hooks->ApplyDialSettings(entry, idle, std::max(0, tries - 1));
}

void CEngineSettings::LoadSievemarkSettings() {
  ReadDword(EngineDword::kBannedCategories);
  ReadDword(EngineDword::kCheckIp);
  ReadDword(EngineDword::kEnableSievemark);
  ReadText(EngineText::kListServer);
  ReadText(EngineText::kProListTestUrl);
  ReadText(EngineText::kListDownloadPage);
}

void CEngineSettings::LoadLoginSettings() {
  ReadText(EngineText::kLoginUserId);
  ReadText(EngineText::kLoginPassword);
}

// A different value from HTTP\Setup Port, though both are named "Port"; no copy is updated.
int32_t CEngineSettings::ReadConfigPort() const {
  return m_store.GetSettingDword(kOrrerySetupSection, "Port", 913);
}

int32_t CEngineSettings::GetLoadTextOnly() const {
  return m_store.PeekSettingDword(kPrefetchSection, "LoadTextOnly", 0);
}

// Refreshes the copy as well, so a later Get answers the same value.
int32_t CEngineSettings::IsDisplaySplash() {
  return ReadDword(EngineDword::kDisplaySplash);
}

int32_t CEngineSettings::GetBannedCategories() {
  return ReadDword(EngineDword::kBannedCategories);
}

// Updates store and copy together, without a reload of the Setup section and without telling the
// managers, unlike Toggle.
void CEngineSettings::SetWarnOnExit(int32_t warn) {
  m_store.SetSettingDword(kSetupSection, "WarnOnExit", warn);
  SetCopy(EngineDword::kWarnOnExit, warn);
}

// With UseSameProxy set, or for HTTP, the main proxy counts if it is enabled and has a name. With
// separate proxies, the secure one counts as soon as it has a name, whatever EnableProxy says.
// Other schemes use no proxy then.
int32_t CEngineSettings::IsUpstreamProxyUsed(int32_t scheme) const {
  if (scheme == kSchemeHttp || Get(EngineDword::kUseSameProxy)) {
    return Get(EngineDword::kEnableProxy) && !Get(EngineText::kProxyName).empty() ? 1 : 0;
  }
  if (scheme == kSchemeSecure) return Get(EngineText::kSecureProxyName).empty() ? 0 : 1;
  return 0;
}

// Chooses between the two proxies as IsUpstreamProxyUsed does, but does not look at EnableProxy: a
// disabled proxy still has its name returned, so ask IsUpstreamProxyUsed first.
std::string CEngineSettings::GetUpstreamProxyName(int32_t scheme) const {
  if (scheme == kSchemeHttp || Get(EngineDword::kUseSameProxy)) return Get(EngineText::kProxyName);
  if (scheme == kSchemeSecure) return Get(EngineText::kSecureProxyName);
  return std::string();
}

// Must choose by the same conditions as GetUpstreamProxyName, or a name would be paired with the
// other proxy's port.
int32_t CEngineSettings::GetUpstreamProxyPort(int32_t scheme) const {
  if (scheme == kSchemeHttp || Get(EngineDword::kUseSameProxy)) return Get(EngineDword::kProxyPort);
  if (scheme == kSchemeSecure) return Get(EngineDword::kSecureProxyPort);
  return 80;
}

// Asks the store and not the copies. For example "1Port" reads the number Port, and any other
// first character reads it as a text.
std::string CEngineSettings::GetSettingText(const std::string& section, const std::string& typedName) const {
  const TypedName typed = SplitTypedName(typedName);
  // An empty name would be the key's unnamed value, which no setting is.
  if (typed.name.empty()) return EmptyAnswer(typed.number);
  if (typed.number) return std::to_string(m_store.GetSettingDword(section, typed.name, 0));
  return m_store.GetSettingString(section, typed.name, "");
}

// Changes the store only, so the caller has to refresh the copies. True means that the text could
// be parsed; it says nothing about the outcome of the store's write.
bool CEngineSettings::SetSettingText(const std::string& section, const std::string& text) const {
  const std::optional<NamedWrite> write = ParseWrite(text);
  if (!write) return false;
  // The type character sits directly before the value: "Port 18080" stores the number 8080, not
  // 18080.
  if (write->number) {
    m_store.SetSettingDword(section, write->name, write->numberValue);
  } else {
    m_store.SetSettingString(section, write->name, write->text);
  }
  return true;
}

std::string CEngineSettings::GetPrefetchSetting(const std::string& typedName) const {
  return GetSettingText(kPrefetchSection, typedName);
}

// Takes the number from the request instead of reloading the section. Names without a copy, such
// as LoadTextOnly, match nothing and are left to the store.
void CEngineSettings::ApplyPrefetchWrite(const std::string& name, int32_t number) {
  for (auto which : {EngineDword::kPrecacheDepth, EngineDword::kFilterIgnoreCase, EngineDword::kMaxThreads,
                     EngineDword::kPrefetchEnabled, EngineDword::kMaxSocketsPerThread,
                     EngineDword::kOkayToPrefetchAfter}) {
    if (!SameName(name, Info(which).name)) continue;
    SetCopy(which, number);
    // Only a written 0 closes the connections, and after the copy has changed, so that readers
    // already see prefetching as off.
    if (which == EngineDword::kPrefetchEnabled && number == 0 && m_hooks) m_hooks->ClosePrefetchConnections();
  }
}

void CEngineSettings::SetPrefetchSetting(const std::string& text) {
  const std::optional<NamedWrite> write = ParseWrite(text);
  if (!write || !SetSettingText(kPrefetchSection, text)) return;
  // A prefetch value sent as a text is stored, but does not reach the 32-bit copies.
  if (write->number) ApplyPrefetchWrite(write->name, write->numberValue);
}

std::string CEngineSettings::GetProxySetting(const std::string& typedName) const {
  return GetSettingText(kProxySection, typedName);
}

void CEngineSettings::SetProxySetting(const std::string& text) {
  if (SetSettingText(kProxySection, text)) LoadProxySettings();
}

std::string CEngineSettings::GetDialSetting(const std::string& typedName) const {
  const TypedName typed = SplitTypedName(typedName);
  // Tested before the store is asked, so the stored password does not get into an answer.
  if (IsPasswordName(typed.name)) return EmptyAnswer(typed.number);
  return GetSettingText(kDialSection, typedName);
}

void CEngineSettings::SetDialSetting(const std::string& text) {
  const std::optional<NamedWrite> write = ParseWrite(text);
  // The refusal must come before the store is written; the reload that follows would otherwise
  // pass an empty password to the dial hook.
  if (!write || IsRefusedPasswordWrite(*write)) return;
  if (SetSettingText(kDialSection, text)) LoadDialSettings();
}

std::string CEngineSettings::GetCacheSetting(const std::string& typedName) const {
  return GetSettingText(kCacheSection, typedName);
}

void CEngineSettings::SetCacheSetting(const std::string& text) {
  const std::optional<NamedWrite> write = ParseWrite(text);
  if (!write || !SetSettingText(kCacheSection, text)) return;
  // Taken from the request because the loader called next does not read this value.
  if (write->number && SameName(write->name, "AlwaysCheckIgnoreCase")) {
    SetCopy(EngineDword::kAlwaysCheckIgnoreCase, write->numberValue);
  }
  LoadCacheSettings();
}

std::string CEngineSettings::GetSetupSetting(const std::string& typedName) const {
  return GetSettingText(kSetupSection, typedName);
}

void CEngineSettings::SetSetupSetting(const std::string& text) {
  // The whole section is loaded again, so a write of Port, AcceptIP or ShowSystemTrayIcon takes
  // effect at once through the hooks.
  if (SetSettingText(kSetupSection, text)) LoadSetupSettings();
}

// Some names are answered from the category lists and not from the store. They are tested first,
// since GetSettingText would create them as stored values. Their type character is ignored, and
// without lists the states are 0.
std::string CEngineSettings::GetSievemarkSetting(const std::string& typedName) const {
  const TypedName typed = SplitTypedName(typedName);
  const CSievemarkListInfo* lists = m_sievemarkLists;
  if (SameName(typed.name, "Running")) return std::to_string(lists ? lists->GetBasicListState() : 0);
  if (SameName(typed.name, "IPRunning")) return std::to_string(lists ? lists->GetAddressListState() : 0);
  if (SameName(typed.name, "VQPRO")) return std::to_string(lists ? lists->IsProfessionalList() : 0);
  if (SameName(typed.name, "VQFileTime") || SameName(typed.name, "VQIPFileTime")) {
    std::optional<int64_t> time;
    if (lists) {
      time = SameName(typed.name, "VQFileTime") ? lists->GetBasicListFileTime()
                                                : lists->GetAddressListFileTime();
    }
    // With no lists or no file time the current time is answered.
    return std::to_string(time ? *time : tz::WallTime());
  }
  return GetSettingText(kSievemarkSection, typedName);
}

void CEngineSettings::SetSievemarkSetting(const std::string& text) {
  const std::optional<NamedWrite> write = ParseWrite(text);
  // These two report live state, and GetSievemarkSetting would not read a stored value back, so a
  // write is dropped.
  if (!write || SameName(write->name, "Running") || SameName(write->name, "IPRunning")) return;
  if (SetSettingText(kSievemarkSection, text)) LoadSievemarkSettings();
}

std::string CEngineSettings::GetLoginSetting(const std::string& typedName) const {
  const TypedName typed = SplitTypedName(typedName);
  if (IsPasswordName(typed.name)) return EmptyAnswer(typed.number);
  return GetSettingText(kLoginSection, typedName);
}

void CEngineSettings::SetLoginSetting(const std::string& text) {
  const std::optional<NamedWrite> write = ParseWrite(text);
  if (!write) return;
  // An empty password keeps the stored one, except when the user ID is empty as well: that
  // is how a manager removes the login again, so that any user ID and password get in.
  const bool clearsLogin = IsPasswordName(write->name) && !write->number && write->text.empty() &&
                           Get(EngineText::kLoginUserId).empty();
  // An empty text password passes only while the user ID in use is empty. To remove a login, a
  // manager must therefore send the empty user ID first and the empty password after it. In the
  // other order the password write is dropped.
  if (IsRefusedPasswordWrite(*write) && !clearsLogin) return;
  // Values that are not part of the login take the ordinary path.
  if (!CConfigLoginLock::IsLoginValue(write->name)) {
    if (SetSettingText(kLoginSection, text)) LoadLoginSettings();
    return;
  }
  // The login goes to the hive in a save of its own, so that a backup restored later cannot
  // bring back the login it replaced.
  const tz::RegValue value =
      write->number
          ? tz::RegValue{write->name, tz::RegType::kDword, {}, static_cast<uint32_t>(write->numberValue)}
          : tz::RegValue{write->name, tz::RegType::kString, write->text, 0};
  CConfigLoginLock::StoreLoginValue(write->name, value);
  // Needed even though the value is stored by now: the next password write is judged by the user
  // ID copy refreshed here.
  LoadLoginSettings();
}

// Flips the copy in use, not the stored value, and treats any non-zero value as on: 1 and 2 both
// become 0. Store and copy are set before the managers are told, so one that asks back gets the
// new value.
int32_t CEngineSettings::Toggle(EngineDword which, int32_t replyCode) {
  const DwordInfo& info = Info(which);
  const int32_t value = Get(which) ? 0 : 1;
  m_store.SetSettingDword(info.section, info.name, value);
  SetCopy(which, value);
  if (m_hooks) m_hooks->BroadcastSettingReply(replyCode, info.name, value);
  return value;
}

int32_t CEngineSettings::ToggleFiltering() {
  return Toggle(EngineDword::kEnableFiltering, config_code::kReplySetupValue);
}

int32_t CEngineSettings::TogglePrefetch() {
  const int32_t value = Toggle(EngineDword::kPrefetchEnabled, config_code::kReplyPrefetchValue);
  // A toggle does not pass through ApplyPrefetchWrite, so switching off has to close the
  // connections here as well.
  if (value == 0 && m_hooks) m_hooks->ClosePrefetchConnections();
  return value;
}

int32_t CEngineSettings::ToggleSievemark() {
  return Toggle(EngineDword::kEnableSievemark, config_code::kReplySievemarkValue);
}
