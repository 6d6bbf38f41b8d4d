#include "engine/control/settings/EngineSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <thread>
#include <variant>

#include "platform/core/Clock.h"
#include "platform/registry/Paths.h"
#include "tests/engine/control/settings/FakeSettingsHooks.h"
#include "tests/support/TempFolder.h"

namespace {

const std::string kBase = ".DEFAULT\\Software\\Brambleworks\\Corvantile\\";

using Expected = std::variant<uint32_t, std::string>;

struct ExpectedValue {
  std::string section;
  std::string name;
  Expected value;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class EngineSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override { tz::SetWallTimeSource({}); }

  // Every section, in the engine's start-up order.
  void LoadAllSettings() {
    m_settings.LoadProxySettings();
    m_settings.LoadLoginSettings();
    m_settings.LoadCacheSettings();
    m_settings.LoadPrefetchSettings();
    m_settings.ReadAlwaysCheckIgnoreCase();
    m_settings.LoadDialSettings();
    m_settings.LoadSetupSettings();
    m_settings.ReadConfigPort();
    m_settings.LoadSievemarkSettings();
  }

  static uint32_t RegDword(const std::string& section, const std::string& name) {
    uint32_t value = 0xDEADBEEF;
    EXPECT_TRUE(tz::Registry::GetDword(tz::RegRoot::kUsers, kBase + section, name, &value))
        << section << "/" << name;
    return value;
  }
  static std::string RegString(const std::string& section, const std::string& name) {
    std::string value = "<missing>";
    EXPECT_TRUE(tz::Registry::GetString(tz::RegRoot::kUsers, kBase + section, name, &value))
        << section << "/" << name;
    return value;
  }
  static bool RegExists(const std::string& section, const std::string& name) {
    tz::RegValue value;
    return tz::Registry::GetValue(tz::RegRoot::kUsers, kBase + section, name, &value) == tz::RegStatus::kOk;
  }
  static void SetDword(const std::string& section, const std::string& name, uint32_t value) {
    ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, kBase + section, name, value));
  }
  static void SetString(const std::string& section, const std::string& name, const std::string& value) {
    ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, kBase + section, name, value));
  }

  testsupport::TempHome m_folder;
  FakeSettingsHooks m_hooks;
  CEngineSettings m_settings{&m_hooks};
};

TEST_F(EngineSettingsTest, AFreshHiveReceivesEveryValueWithItsDefault) {
  const std::string cacheFolder = tz::MachineDir() + "/HTTP Cache/";
  const std::vector<ExpectedValue> expected = {
      {"HTTP\\Setup", "SysAdminLine1", std::string()},
      {"HTTP\\Setup", "SysAdminLine2", std::string()},
      {"HTTP\\Setup", "SysAdminLine3", std::string()},
      {"HTTP\\Setup", "Port", 80u},
      {"HTTP\\Setup", "AcceptIP", std::string()},
      {"HTTP\\Setup", "AllowRemoteConfig", 0u},
      {"HTTP\\Setup", "EnableFiltering", 1u},
      {"HTTP\\Setup", "SysTrayEnableFiltering", 1u},
      {"HTTP\\Setup", "SysTrayEnablePrefetching", 1u},
      {"HTTP\\Setup", "SysTrayEnableSievemark", 0u},
      {"HTTP\\Setup", "DisplaySplash", 1u},
      {"HTTP\\Setup", "WarnOnExit", 1u},
      {"HTTP\\Setup", "RefreshDnsCache", 0u},
      {"HTTP\\Setup", "AskPasswordAtShutDown", 1u},
      {"HTTP\\Setup", "ForceIeProxy", 0u},
      {"HTTP\\Setup", "ShowSystemTrayIcon", 1u},
      {"HTTP Prefetch", "OkayToPrefetchAfter", 5000u},
      {"HTTP Prefetch", "PrecacheDepth", 1u},
      {"HTTP Prefetch", "FilterIgnoreCase", 1u},
      {"HTTP Prefetch", "MaxThreads", 2u},
      {"HTTP Prefetch", "PrefetchEnabled", 1u},
      {"HTTP Prefetch", "MaxSocketsPerThread", 2u},
      {"HTTP Prefetch", "LoadTextOnly", 0u},
      {"HttpCache", "MemorySize", 50u},
      {"HttpCache", "DiskSize", 50u},
      {"HttpCache", "Folder", cacheFolder},
      {"HttpCache", "Compare", 2u},
      {"HttpCache", "StoreIndexAfter", 300u},
      {"HttpCache", "CompMinutes", 1200u},
      {"HttpCache", "AlwaysCheckIgnoreCase", 1u},
      {"Proxy", "EnableProxy", 0u},
      {"Proxy", "UseSameProxy", 1u},
      {"Proxy", "ProxyName", std::string()},
      {"Proxy", "ProxyPort", 80u},
      {"Proxy", "SecureProxyName", std::string()},
      {"Proxy", "SecureProxyPort", 80u},
      {"DialOnDemand", "AutoDial", 0u},
      {"DialOnDemand", "DialTries", 3u},
      {"DialOnDemand", "IdleDisconnect", 300u},
      {"DialOnDemand", "DialSchedulerOnly", 0u},
      {"DialOnDemand", "Name", std::string()},
      {"DialOnDemand", "UserID", std::string()},
      {"DialOnDemand", "Domain", std::string()},
      {"DialOnDemand", "CallbackNumber", std::string()},
      {"DialOnDemand", "Password", std::string()},
      {"Sievemark", "BannedCategories", 0x8100BEu},
      {"Sievemark", "CheckIP", 1u},
      {"Sievemark", "EnableSievemark", 1u},
      {"Sievemark", "ListServer", std::string("sievemark.brambleworks.example")},
      {"Sievemark", "ProListTestUrl", std::string("http://pro-test.sievemark.brambleworks.example/")},
      {"Sievemark", "ListDownloadPage", std::string("http://sievemark.brambleworks.example/download/")},
      {"Login", "UserID", std::string()},
      {"Login", "Password", std::string()},
      {"Orrery\\Setup", "Port", 913u},
      {"Security", "LoginKeyText", std::string("BirchlaneTorrent")},
      {"Security", "DialKeyText", std::string("TorrentBirchlane")},
  };

  LoadAllSettings();

  std::map<std::string, std::vector<std::string>> namesBySection;
  for (const ExpectedValue& e : expected) {
    SCOPED_TRACE(e.section + "/" + e.name);
    tz::RegValue value;
    ASSERT_EQ(tz::Registry::GetValue(tz::RegRoot::kUsers, kBase + e.section, e.name, &value),
              tz::RegStatus::kOk);
    if (const auto* number = std::get_if<uint32_t>(&e.value)) {
      EXPECT_EQ(value.type, tz::RegType::kDword);
      EXPECT_EQ(value.dword, *number);
    } else {
      EXPECT_EQ(value.type, tz::RegType::kString);
      EXPECT_EQ(value.data, std::get<std::string>(e.value));
    }
    namesBySection[e.section].push_back(Lower(e.name));
  }
  // Nothing else was written: a misspelt name would show up here.
  for (auto& [section, names] : namesBySection) {
    std::vector<tz::RegValue> stored;
    ASSERT_TRUE(tz::Registry::EnumValues(tz::RegRoot::kUsers, kBase + section, &stored));
    std::vector<std::string> storedNames;
    for (const auto& value : stored) storedNames.push_back(Lower(value.name));
    std::sort(storedNames.begin(), storedNames.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(storedNames, names) << section;
  }

  // The copies follow, and the first load shows the icon and configures the dialer.
  EXPECT_EQ(m_settings.Get(EngineDword::kShowSystemTrayIcon), 1);
  EXPECT_EQ(m_settings.Get(EngineDword::kBannedCategories), 0x8100BE);
  EXPECT_EQ(m_settings.Get(EngineDword::kOkayToPrefetchAfter), 5000);
  EXPECT_EQ(m_settings.Get(EngineText::kCacheFolder), cacheFolder);
  EXPECT_TRUE(std::filesystem::is_directory(cacheFolder));
  EXPECT_EQ(m_hooks.calls, (std::vector<std::string>{"ApplyDialSettings 300 2", "AddTrayIcon"}));
}

TEST_F(EngineSettingsTest, ValuesInUseAreWrittenBackFromTheCopy) {
  SetDword("HTTP\\Setup", "Port", 8080);
  SetDword("HTTP\\Setup", "ShowSystemTrayIcon", 2);
  SetDword("DialOnDemand", "DialTries", 9);
  m_settings.LoadSetupSettings();
  m_settings.LoadDialSettings();
  for (const char* name : {"Port", "ShowSystemTrayIcon"})
    tz::Registry::DeleteValue(tz::RegRoot::kUsers, kBase + "HTTP\\Setup", name);
  tz::Registry::DeleteValue(tz::RegRoot::kUsers, kBase + "DialOnDemand", "DialTries");

  m_settings.LoadSetupSettings();
  m_settings.LoadDialSettings();
  EXPECT_EQ(RegDword("HTTP\\Setup", "Port"), 8080u);             // the value in use
  EXPECT_EQ(RegDword("HTTP\\Setup", "ShowSystemTrayIcon"), 1u);  // its own default
  EXPECT_EQ(RegDword("DialOnDemand", "DialTries"), 3u);
}

TEST_F(EngineSettingsTest, AReadOfAMissingValueCreatesIt) {
  EXPECT_EQ(m_settings.GetSetupSetting("1NoSuchNumber"), "0");
  EXPECT_EQ(RegDword("HTTP\\Setup", "NoSuchNumber"), 0u);
  EXPECT_EQ(m_settings.GetProxySetting("0NoSuchText"), "");
  EXPECT_EQ(RegString("Proxy", "NoSuchText"), "");

  SetDword("HTTP Prefetch", "MaxThreads", static_cast<uint32_t>(-3));
  EXPECT_EQ(m_settings.GetPrefetchSetting("1MaxThreads"), "-3");
  SetString("Proxy", "ProxyName", "up.example");
  EXPECT_EQ(m_settings.GetProxySetting("0ProxyName"), "up.example");
  EXPECT_EQ(m_settings.GetProxySetting("xProxyName"), "up.example");  // any other type is a text

  // No name: nothing is read or created.
  EXPECT_EQ(m_settings.GetSetupSetting("1"), "0");
  EXPECT_EQ(m_settings.GetSetupSetting(""), "");
  EXPECT_FALSE(RegExists("HTTP\\Setup", ""));
}

struct WriteCase {
  const char* label;
  void (CEngineSettings::*write)(const std::string&);
  std::string text;
  std::function<void(const CEngineSettings&)> check;
  std::vector<std::string> calls;
};

TEST_F(EngineSettingsTest, WritesByNameStoreAndUpdateTheirCopies) {
  LoadAllSettings();
  const std::string elsewhere = m_folder / "elsewhere";
  const std::string pwHex = EncodePasswordText("BirchlaneTorrent", "pw");

  const std::vector<WriteCase> cases = {
      {"prefetch off at once",
       &CEngineSettings::SetPrefetchSetting,
       "PrefetchEnabled 10",
       [](const CEngineSettings& s) {
         EXPECT_EQ(RegDword("HTTP Prefetch", "PrefetchEnabled"), 0u);
         EXPECT_EQ(s.Get(EngineDword::kPrefetchEnabled), 0);
       },
       {"ClosePrefetchConnections"}},
      {"prefetch number",
       &CEngineSettings::SetPrefetchSetting,
       "MaxThreads 17",
       [](const CEngineSettings& s) { EXPECT_EQ(s.Get(EngineDword::kMaxThreads), 7); },
       {}},
      {"names ignore case",
       &CEngineSettings::SetPrefetchSetting,
       "okaytoprefetchafter 19000",
       [](const CEngineSettings& s) { EXPECT_EQ(s.Get(EngineDword::kOkayToPrefetchAfter), 9000); },
       {}},
      {"text write leaves the copy",
       &CEngineSettings::SetPrefetchSetting,
       "PrecacheDepth 0deep",
       [](const CEngineSettings& s) {
         EXPECT_EQ(RegString("HTTP Prefetch", "PrecacheDepth"), "deep");
         EXPECT_EQ(s.Get(EngineDword::kPrecacheDepth), 1);
       },
       {}},
      {"no blank is ignored",
       &CEngineSettings::SetPrefetchSetting,
       "MaxSocketsPerThread",
       [](const CEngineSettings& s) {
         EXPECT_EQ(RegDword("HTTP Prefetch", "MaxSocketsPerThread"), 2u);
         EXPECT_EQ(s.Get(EngineDword::kMaxSocketsPerThread), 2);
       },
       {}},
      {"proxy reloads",
       &CEngineSettings::SetProxySetting,
       "ProxyName 0cache.example",
       [](const CEngineSettings& s) { EXPECT_EQ(s.Get(EngineText::kProxyName), "cache.example"); },
       {}},
      {"leading number",
       &CEngineSettings::SetProxySetting,
       "ProxyPort 13128x",
       [](const CEngineSettings& s) { EXPECT_EQ(s.Get(EngineDword::kProxyPort), 3128); },
       {}},
      {"no number is 0",
       &CEngineSettings::SetProxySetting,
       "SecureProxyPort 1",
       [](const CEngineSettings& s) { EXPECT_EQ(s.Get(EngineDword::kSecureProxyPort), 0); },
       {}},
      {"admin lines joined",
       &CEngineSettings::SetSetupSetting,
       "SysAdminLine2 0a",
       [](const CEngineSettings& s) { EXPECT_EQ(s.GetSysAdminText(), "<br>a"); },
       {}},
      {"port moves the proxy",
       &CEngineSettings::SetSetupSetting,
       "Port 181",
       [](const CEngineSettings& s) { EXPECT_EQ(s.Get(EngineDword::kPort), 81); },
       {"ReplaceProxyListeningSockets :81"}},
      {"the same port again changes nothing", &CEngineSettings::SetSetupSetting, "Port 181", nullptr, {}},
      {"accept address moves the proxy",
       &CEngineSettings::SetSetupSetting,
       "AcceptIP 010.0.0.5",
       [](const CEngineSettings& s) { EXPECT_EQ(s.Get(EngineText::kAcceptIp), "10.0.0.5"); },
       {"ReplaceProxyListeningSockets 10.0.0.5:81"}},
      {"always-check copy",
       &CEngineSettings::SetCacheSetting,
       "AlwaysCheckIgnoreCase 10",
       [](const CEngineSettings& s) { EXPECT_EQ(s.Get(EngineDword::kAlwaysCheckIgnoreCase), 0); },
       {}},
      {"negative number",
       &CEngineSettings::SetCacheSetting,
       "DiskSize 1-5",
       [](const CEngineSettings& s) { EXPECT_EQ(s.Get(EngineDword::kDiskSize), -5); },
       {}},
      {"relative cache folder is not taken",
       &CEngineSettings::SetCacheSetting,
       "Folder 0relative/dir",
       [](const CEngineSettings& s) {
         EXPECT_EQ(s.Get(EngineText::kCacheFolder), tz::MachineDir() + "/HTTP Cache/");
       },
       {}},
      {"cache folder created",
       &CEngineSettings::SetCacheSetting,
       "Folder 0" + elsewhere,
       [elsewhere](const CEngineSettings& s) {
         EXPECT_EQ(s.Get(EngineText::kCacheFolder), elsewhere + "/");
         EXPECT_TRUE(std::filesystem::is_directory(elsewhere));
       },
       {}},
      {"dial tries",
       &CEngineSettings::SetDialSetting,
       "DialTries 15",
       [](const CEngineSettings& s) { EXPECT_EQ(s.Get(EngineDword::kDialTries), 5); },
       {"ApplyDialSettings 300 4"}},
      {"empty dial password is unchanged",
       &CEngineSettings::SetDialSetting,
       "Password 0",
       [](const CEngineSettings&) { EXPECT_EQ(RegString("DialOnDemand", "Password"), ""); },
       {}},
      {"login password arrives as hex",
       &CEngineSettings::SetLoginSetting,
       "Password 0" + pwHex,
       [pwHex](const CEngineSettings& s) {
         EXPECT_EQ(RegString("Login", "Password"), pwHex);
         EXPECT_EQ(s.Get(EngineText::kLoginPassword), "pw");
       },
       {}},
      {"a number password is refused",
       &CEngineSettings::SetLoginSetting,
       "Password 1123",
       [pwHex](const CEngineSettings&) { EXPECT_EQ(RegString("Login", "Password"), pwHex); },
       {}},
      {"login user ID",
       &CEngineSettings::SetLoginSetting,
       "UserID 0Admin",
       [](const CEngineSettings& s) { EXPECT_EQ(s.Get(EngineText::kLoginUserId), "Admin"); },
       {}},
      {"an empty password beside a user ID is unchanged",
       &CEngineSettings::SetLoginSetting,
       "Password 0",
       [pwHex](const CEngineSettings& s) {
         EXPECT_EQ(RegString("Login", "Password"), pwHex);
         EXPECT_EQ(s.Get(EngineText::kLoginPassword), "pw");
       },
       {}},
      {"login user ID cleared",
       &CEngineSettings::SetLoginSetting,
       "UserID 0",
       [](const CEngineSettings& s) { EXPECT_EQ(s.Get(EngineText::kLoginUserId), ""); },
       {}},
      {"a number password is still refused without a user ID",
       &CEngineSettings::SetLoginSetting,
       "Password 10",
       [pwHex](const CEngineSettings&) { EXPECT_EQ(RegString("Login", "Password"), pwHex); },
       {}},
      {"an empty password with an empty user ID clears the login",
       &CEngineSettings::SetLoginSetting,
       "Password 0",
       [](const CEngineSettings& s) {
         EXPECT_EQ(RegString("Login", "Password"), "");
         EXPECT_EQ(s.Get(EngineText::kLoginPassword), "");
       },
       {}},
      {"Running is not stored",
       &CEngineSettings::SetSievemarkSetting,
       "Running 11",
       [](const CEngineSettings&) { EXPECT_FALSE(RegExists("Sievemark", "Running")); },
       {}},
      {"IPRunning is not stored",
       &CEngineSettings::SetSievemarkSetting,
       "iprunning 11",
       [](const CEngineSettings&) { EXPECT_FALSE(RegExists("Sievemark", "IPRunning")); },
       {}},
      {"VQPRO lands in the registry",
       &CEngineSettings::SetSievemarkSetting,
       "VQPRO 15",
       [](const CEngineSettings&) { EXPECT_EQ(RegDword("Sievemark", "VQPRO"), 5u); },
       {}},
      {"check address copy",
       &CEngineSettings::SetSievemarkSetting,
       "CheckIP 10",
       [](const CEngineSettings& s) { EXPECT_EQ(s.Get(EngineDword::kCheckIp), 0); },
       {}},
  };

  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.label);
    m_hooks.calls.clear();
    (m_settings.*c.write)(c.text);
    if (c.check) c.check(m_settings);
    EXPECT_EQ(m_hooks.calls, c.calls);
  }
}

TEST_F(EngineSettingsTest, NamesThatArriveByNameNeverBecomePaths) {
  LoadAllSettings();
  const auto filesNow = [] {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tz::MachineDir())) {
      files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  const std::vector<std::string> before = filesNow();
  for (const std::string name : {"../../escape", "/tmp/escape", "a\\b", "HTTP_Cache/../x"}) {
    m_settings.SetSetupSetting(name + " 0value");
    EXPECT_EQ(m_settings.GetSetupSetting("0" + name), "value") << name;
  }
  EXPECT_EQ(filesNow(), before);
}

TEST_F(EngineSettingsTest, StoredPasswordsAreNeverAnswered) {
  m_settings.GetStore().SetSettingPassword("Login", "Password", "BirchlaneTorrent", "secret");
  m_settings.GetStore().SetSettingPassword("DialOnDemand", "Password", "TorrentBirchlane", "dialpw");
  SetString("Login", "UserID", "admin");
  m_settings.LoadLoginSettings();
  m_settings.LoadDialSettings();
  EXPECT_EQ(m_settings.Get(EngineText::kLoginPassword), "secret");
  EXPECT_EQ(m_settings.Get(EngineText::kDialPassword), "dialpw");
  EXPECT_EQ(m_hooks.lastEntry.password, "dialpw");

  EXPECT_EQ(m_settings.GetLoginSetting("0Password"), "");
  EXPECT_EQ(m_settings.GetLoginSetting("0password"), "");
  EXPECT_EQ(m_settings.GetLoginSetting("1Password"), "0");
  EXPECT_EQ(m_settings.GetDialSetting("0Password"), "");
  EXPECT_EQ(m_settings.GetLoginSetting("0UserID"), "admin");
}

TEST_F(EngineSettingsTest, TheKeyTextsAreSettings) {
  SetString("Security", "LoginKeyText", "MyOwnLoginKey!!!");
  SetString("Login", "Password", EncodePasswordText("MyOwnLoginKey!!!", "pw2"));
  m_settings.LoadLoginSettings();
  EXPECT_EQ(m_settings.Get(EngineText::kLoginPassword), "pw2");
}

class FakeLists : public CSievemarkListInfo {
 public:
  int32_t GetBasicListState() const override { return 1; }
  int32_t GetAddressListState() const override { return 2; }
  int32_t IsProfessionalList() const override { return 1; }
  std::optional<int64_t> GetBasicListFileTime() const override { return 1000000000; }
  std::optional<int64_t> GetAddressListFileTime() const override { return std::nullopt; }
};

TEST_F(EngineSettingsTest, SievemarkListValuesComeFromMemory) {
  tz::SetWallTimeSource([] { return int64_t{1700000000}; });
  EXPECT_EQ(m_settings.GetSievemarkSetting("1Running"), "0");
  EXPECT_EQ(m_settings.GetSievemarkSetting("1IPRunning"), "0");
  EXPECT_EQ(m_settings.GetSievemarkSetting("1VQPRO"), "0");
  EXPECT_EQ(m_settings.GetSievemarkSetting("1VQFileTime"), "1700000000");
  EXPECT_EQ(m_settings.GetSievemarkSetting("1VQIPFileTime"), "1700000000");

  FakeLists lists;
  m_settings.SetSievemarkLists(&lists);
  EXPECT_EQ(m_settings.GetSievemarkSetting("1Running"), "1");
  EXPECT_EQ(m_settings.GetSievemarkSetting("1IPRunning"), "2");
  EXPECT_EQ(m_settings.GetSievemarkSetting("1VQPRO"), "1");
  EXPECT_EQ(m_settings.GetSievemarkSetting("1VQFileTime"), "1000000000");
  EXPECT_EQ(m_settings.GetSievemarkSetting("1VQIPFileTime"), "1700000000");
  for (const char* name : {"Running", "IPRunning", "VQPRO", "VQFileTime", "VQIPFileTime"}) {
    EXPECT_FALSE(RegExists("Sievemark", name)) << name;
  }
  // The rest come from the registry.
  m_settings.LoadSievemarkSettings();
  EXPECT_EQ(m_settings.GetSievemarkSetting("1BannedCategories"), std::to_string(0x8100BE));
}

struct ProxyCase {
  int32_t enableProxy;
  int32_t useSameProxy;
  const char* proxyName;
  const char* secureName;
  int32_t scheme;
  int32_t used;
  const char* name;
  int32_t port;
};

TEST_F(EngineSettingsTest, UpstreamProxyQueries) {
  const ProxyCase cases[] = {
      // Direct, no proxy at all.
      {0, 1, "", "", kSchemeHttp, 0, "", 8080},
      // One proxy for every scheme.
      {1, 1, "up", "sec", kSchemeHttp, 1, "up", 8080},
      {1, 1, "up", "sec", kSchemeSecure, 1, "up", 8080},
      {1, 1, "up", "sec", 3, 1, "up", 8080},
      {1, 1, "", "sec", kSchemeSecure, 0, "", 8080},
      {0, 1, "up", "sec", kSchemeSecure, 0, "up", 8080},
      // A proxy of its own for the secure scheme, which EnableProxy does not switch.
      {0, 0, "up", "sec", kSchemeHttp, 0, "up", 8080},
      {0, 0, "up", "sec", kSchemeSecure, 1, "sec", 8443},
      {1, 0, "up", "sec", kSchemeHttp, 1, "up", 8080},
      {1, 0, "up", "", kSchemeSecure, 0, "", 8443},
      {1, 0, "up", "sec", 3, 0, "", 80},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enableProxy << c.useSameProxy << " '" << c.proxyName << "' '"
                                    << c.secureName << "' scheme " << c.scheme);
    SetDword("Proxy", "EnableProxy", c.enableProxy);
    SetDword("Proxy", "UseSameProxy", c.useSameProxy);
    SetString("Proxy", "ProxyName", c.proxyName);
    SetDword("Proxy", "ProxyPort", 8080);
    SetString("Proxy", "SecureProxyName", c.secureName);
    SetDword("Proxy", "SecureProxyPort", 8443);
    m_settings.LoadProxySettings();
    EXPECT_EQ(m_settings.IsUpstreamProxyUsed(c.scheme), c.used);
    EXPECT_EQ(m_settings.GetUpstreamProxyName(c.scheme), c.name);
    EXPECT_EQ(m_settings.GetUpstreamProxyPort(c.scheme), c.port);
  }
}

TEST_F(EngineSettingsTest, TrayTogglesStoreAndTellTheManagers) {
  LoadAllSettings();
  m_hooks.calls.clear();

  EXPECT_EQ(m_settings.ToggleFiltering(), 0);
  EXPECT_EQ(RegDword("HTTP\\Setup", "EnableFiltering"), 0u);
  EXPECT_EQ(m_settings.ToggleFiltering(), 1);
  EXPECT_EQ(m_settings.TogglePrefetch(), 0);
  EXPECT_EQ(m_settings.Get(EngineDword::kPrefetchEnabled), 0);
  EXPECT_EQ(m_settings.TogglePrefetch(), 1);
  EXPECT_EQ(m_settings.ToggleSievemark(), 0);
  EXPECT_EQ(RegDword("Sievemark", "EnableSievemark"), 0u);

  EXPECT_EQ(m_hooks.calls, (std::vector<std::string>{
                               "BroadcastSettingReply 6 EnableFiltering 0",
                               "BroadcastSettingReply 6 EnableFiltering 1",
                               "BroadcastSettingReply 11 PrefetchEnabled 0",
                               "ClosePrefetchConnections",
                               "BroadcastSettingReply 11 PrefetchEnabled 1",
                               "BroadcastSettingReply 33 EnableSievemark 0",
                           }));
}

struct TrayCase {
  uint32_t from;
  uint32_t to;
  bool hasLink;
  bool connected;
  std::vector<std::string> calls;
};

TEST_F(EngineSettingsTest, TrayIconFollowsItsMode) {
  const TrayCase cases[] = {
      {1, 0, false, false, {"RemoveTrayIcon"}},
      {2, 0, true, true, {"RemoveTrayIcon"}},
      {0, 1, false, false, {"AddTrayIcon"}},
      {2, 1, true, true, {"AddTrayIcon"}},  // "always" shows what the link had hidden
      {0, 2, true, false, {"AddTrayIcon"}},
      {0, 2, true, true, {}},
      {0, 2, false, false, {}},
      {1, 2, true, true, {"RemoveTrayIcon"}},
      {1, 2, true, false, {}},
      {1, 2, false, true, {}},
      {0, 0, true, false, {}},
      {1, 1, true, true, {}},
  };
  for (const TrayCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " link " << c.hasLink << c.connected);
    SetDword("HTTP\\Setup", "ShowSystemTrayIcon", c.from);
    m_settings.LoadSetupSettings();
    m_hooks.hasLink = c.hasLink;
    m_hooks.linkConnected = c.connected;
    m_hooks.calls.clear();
    SetDword("HTTP\\Setup", "ShowSystemTrayIcon", c.to);
    m_settings.LoadSetupSettings();
    EXPECT_EQ(m_hooks.calls, c.calls);
  }
}

TEST_F(EngineSettingsTest, ValuesReadAtEachUse) {
  // Reading the value never writes it; loading its section writes the default.
  EXPECT_EQ(m_settings.IsTextOnlyPrefetch(), 0);
  EXPECT_FALSE(RegExists("HTTP Prefetch", "LoadTextOnly"));
  m_settings.LoadPrefetchSettings();
  EXPECT_EQ(m_settings.GetLoadTextOnly(), 0);
  EXPECT_EQ(RegDword("HTTP Prefetch", "LoadTextOnly"), 0u);
  SetDword("HTTP Prefetch", "LoadTextOnly", 1);
  EXPECT_EQ(m_settings.IsTextOnlyPrefetch(), 1);

  SetDword("HTTP\\Setup", "DisplaySplash", 0);
  EXPECT_EQ(m_settings.IsDisplaySplash(), 0);
  EXPECT_EQ(m_settings.Get(EngineDword::kDisplaySplash), 0);
  SetDword("Sievemark", "BannedCategories", 6);
  EXPECT_EQ(m_settings.GetBannedCategories(), 6);

  m_settings.SetWarnOnExit(0);
  EXPECT_EQ(RegDword("HTTP\\Setup", "WarnOnExit"), 0u);
  EXPECT_EQ(m_settings.Get(EngineDword::kWarnOnExit), 0);
  EXPECT_EQ(m_settings.ReadConfigPort(), 913);
}

TEST_F(EngineSettingsTest, TextCopiesAreWholeWhileAnotherThreadReplacesThem) {
  const std::string a(300, 'a');
  const std::string b(500, 'b');
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    for (int i = 0; i < 200000 && !done.load(); ++i) {
      const std::string name = m_settings.Get(EngineText::kProxyName);
      if (!name.empty() && name != a && name != b) ++torn;
    }
  });
  for (int i = 0; i < 40; ++i) m_settings.SetProxySetting("ProxyName 0" + (i % 2 ? a : b));
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(m_settings.Get(EngineText::kProxyName), a);
}

}  // namespace
