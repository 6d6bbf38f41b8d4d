#pragma once

#include "engine/control/settings/ControlSettingsScope.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/settings/SettingsStore.h"
#include "engine/control/settings/EngineSettingsHooks.h"
#include "engine/control/settings/SievemarkListInfo.h"

// Sections of the engine's settings below its base key.
inline constexpr char kSetupSection[] = "HTTP\\Setup";
inline constexpr char kPrefetchSection[] = "HTTP Prefetch";
inline constexpr char kCacheSection[] = "HttpCache";
inline constexpr char kProxySection[] = "Proxy";
inline constexpr char kDialSection[] = "DialOnDemand";
inline constexpr char kSievemarkSection[] = "Sievemark";
inline constexpr char kLoginSection[] = "Login";
inline constexpr char kOrrerySetupSection[] = "Orrery\\Setup";

// The 32-bit values the engine keeps in memory.
enum class EngineDword : int {
  // HTTP\Setup
  kPort,
  kAllowRemoteConfig,
  kEnableFiltering,
  kSysTrayEnableFiltering,
  kSysTrayEnablePrefetching,
  kSysTrayEnableSievemark,
  kDisplaySplash,
  kWarnOnExit,
  kRefreshDnsCache,
  kAskPasswordAtShutDown,
  kForceIeProxy,
  kShowSystemTrayIcon,  // 0 none, 1 always, 2 only while the link to the link monitor is down
  // HTTP Prefetch
  kOkayToPrefetchAfter,
  kPrecacheDepth,
  kFilterIgnoreCase,
  kMaxThreads,
  kPrefetchEnabled,
  kMaxSocketsPerThread,
  // HttpCache
  kMemorySize,
  kDiskSize,
  kCompare,
  kStoreIndexAfter,
  kCompMinutes,
  kAlwaysCheckIgnoreCase,
  // Proxy
  kEnableProxy,
  kUseSameProxy,
  kProxyPort,
  kSecureProxyPort,
  // DialOnDemand
  kAutoDial,
  kDialTries,
  kIdleDisconnect,
  kDialSchedulerOnly,
  // Sievemark
  kBannedCategories,
  kCheckIp,
  kEnableSievemark,
  kCount
};

// The texts the engine keeps in memory.
enum class EngineText : int {
  kSysAdminText,  // the three administrator lines joined with "<br>"
  kAcceptIp,
  kCacheFolder,  // always ends with '/'
  kProxyName,
  kSecureProxyName,
  kDialName,
  kDialUserId,
  kDialPassword,  // in clear; stored enciphered
  kDialDomain,
  kDialCallbackNumber,
  kLoginUserId,
  kLoginPassword,     // in clear; stored enciphered
  kListServer,        // host of the category-list location
  kProListTestUrl,    // the address whose category marks the professional list
  kListDownloadPage,  // named in the old-list warning
  kCount
};

// Schemes of the upstream-proxy queries.
inline constexpr int32_t kSchemeHttp = 1;
inline constexpr int32_t kSchemeSecure = 2;

// Every setting of the engine: the registry values with their defaults, the in-memory
// copies, the section loaders, the read and write by name that the configuration requests
// use, the upstream-proxy queries and the tray toggles.
//
// Loaders and by-name requests run on the engine thread. Any thread may read the copies:
// 32-bit copies are atomics replaced as a whole; texts are replaced and read under a lock
// and handed out as copies. Names that arrive by name are registry value names only.
class CEngineSettings {
 public:
  // Either may be null (then nothing is told, and the Sievemark values answer "no list").
  explicit CEngineSettings(CEngineSettingsHooks* hooks = nullptr,
                           const CSievemarkListInfo* sievemarkLists = nullptr);
  CEngineSettings(const CEngineSettings&) = delete;
  CEngineSettings& operator=(const CEngineSettings&) = delete;

  void SetSievemarkLists(const CSievemarkListInfo* lists) { m_sievemarkLists = lists; }
  const CSettingsStore& GetStore() const { return m_store; }

  int32_t Get(EngineDword which) const;
  std::string Get(EngineText which) const;

  // Section loaders: each reads its values into the copies, writing missing ones with
  // their defaults.
  void LoadSetupSettings();
  void LoadPrefetchSettings();
  void LoadCacheSettings();  // also creates the cache folder
  void ReadAlwaysCheckIgnoreCase();
  void LoadProxySettings();
  void LoadDialSettings();
  void LoadSievemarkSettings();
  void LoadLoginSettings();
  // Orrery\Setup Port (913): the configuration port, read once at start-up, not kept.
  int32_t ReadConfigPort() const;

  // Values read from the registry at each use.
  int32_t GetLoadTextOnly() const;
  int32_t IsTextOnlyPrefetch() const { return GetLoadTextOnly(); }
  int32_t IsDisplaySplash();
  // Kept though nothing calls it today: the category check reads the value in use.
  int32_t GetBannedCategories();
  void SetWarnOnExit(int32_t warn);
  std::string GetSysAdminText() const { return Get(EngineText::kSysAdminText); }

  // Upstream proxy per scheme (kSchemeHttp, kSchemeSecure).
  int32_t IsUpstreamProxyUsed(int32_t scheme) const;
  std::string GetUpstreamProxyName(int32_t scheme) const;
  int32_t GetUpstreamProxyPort(int32_t scheme) const;

  // By name. A typed name is a type character ('1' a number, anything else a text) and the
  // value name; a missing value is created with 0 or "" and answered so.
  std::string GetSettingText(const std::string& section, const std::string& typedName) const;
  // "<name> <T><value>": stores the value; false when the text has no blank or no name.
  bool SetSettingText(const std::string& section, const std::string& text) const;

  // The configuration requests' pairs: each write is followed by its section's update.
  std::string GetPrefetchSetting(const std::string& typedName) const;
  void SetPrefetchSetting(const std::string& text);
  std::string GetProxySetting(const std::string& typedName) const;
  void SetProxySetting(const std::string& text);
  std::string GetDialSetting(const std::string& typedName) const;
  void SetDialSetting(const std::string& text);
  std::string GetCacheSetting(const std::string& typedName) const;
  void SetCacheSetting(const std::string& text);
  std::string GetSetupSetting(const std::string& typedName) const;
  void SetSetupSetting(const std::string& text);
  std::string GetSievemarkSetting(const std::string& typedName) const;
  void SetSievemarkSetting(const std::string& text);
  std::string GetLoginSetting(const std::string& typedName) const;
  void SetLoginSetting(const std::string& text);

  // Tray toggles: each flips its value, stores it and tells the managers; returns the new
  // value.
  int32_t ToggleFiltering();
  int32_t TogglePrefetch();
  int32_t ToggleSievemark();

 private:
  static constexpr size_t kDwordCount = static_cast<size_t>(EngineDword::kCount);
  static constexpr size_t kTextCount = static_cast<size_t>(EngineText::kCount);

  int32_t ReadDword(EngineDword which);
  std::string ReadText(EngineText which);
  void SetCopy(EngineDword which, int32_t value);
  void SetCopy(EngineText which, std::string value);
  int32_t Toggle(EngineDword which, int32_t replyCode);
  void ApplyPrefetchWrite(const std::string& name, int32_t number);

  CSettingsStore m_store;
  CEngineSettingsHooks* m_hooks;
  const CSievemarkListInfo* m_sievemarkLists;
  std::array<std::atomic<int32_t>, kDwordCount> m_dwords;
  mutable std::mutex m_textLock;
  std::array<std::string, kTextCount> m_texts;
};
