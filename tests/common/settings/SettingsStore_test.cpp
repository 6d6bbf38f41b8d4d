/*
 * Tests typed settings kept in the registry under a base key, checking the store's answers against
 * raw registry reads. Reading a missing number or string also writes its default, so the order of
 * the calls within a test matters: a later read with another default gets the first one back.
 * Passwords and key texts are kept as ordinary string settings.
 */
#include "common/settings/SettingsStore.h"

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace {

// The full registry path of the fixture store's "HTTP\\Setup" section, for looking at stored
// values without going through the store.
const std::string kSetupKey = ".DEFAULT\\Software\\Brambleworks\\Corvantile\\HTTP\\Setup";

class SettingsStoreTest : public ::testing::Test {
 protected:
  // Declared before the store, so it is set up first and outlives it.
  testsupport::TempHome m_folder;
  CSettingsStore m_store{kCorvantileBaseKey};
};

TEST_F(SettingsStoreTest, MissingValuesAnswerTheDefaultAndExistAfterwards) {
  EXPECT_EQ(m_store.GetSettingDword("HTTP\\Setup", "Port", 80), 80);
  EXPECT_EQ(m_store.GetSettingString("HTTP\\Setup", "AcceptIP", "10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(m_store.GetSettingDword("HTTP\\Setup", "Negative", -5), -5);

  uint32_t number = 0;
  ASSERT_TRUE(tz::Registry::GetDword(tz::RegRoot::kUsers, kSetupKey, "Port", &number));
  EXPECT_EQ(number, 80u);
  ASSERT_TRUE(tz::Registry::GetDword(tz::RegRoot::kUsers, kSetupKey, "Negative", &number));
  // The registry holds unsigned 32-bit numbers, so -5 is stored as 2^32 - 5; the store turns it
  // back into -5 when it is read below.
  EXPECT_EQ(number, 0xFFFFFFFBu);
  std::string text;
  ASSERT_TRUE(tz::Registry::GetString(tz::RegRoot::kUsers, kSetupKey, "AcceptIP", &text));
  EXPECT_EQ(text, "10.0.0.1");

  // Once stored, the stored value wins over another default.
  EXPECT_EQ(m_store.GetSettingDword("HTTP\\Setup", "Port", 8080), 80);
  // The empty default shows that the answer comes from the registry.
  EXPECT_EQ(m_store.GetSettingString("HTTP\\Setup", "AcceptIP", ""), "10.0.0.1");
  EXPECT_EQ(m_store.GetSettingDword("HTTP\\Setup", "Negative", 0), -5);
}

TEST_F(SettingsStoreTest, WritesAreReadBackUnderTheBaseKey) {
  ASSERT_TRUE(m_store.SetSettingDword("Proxy", "ProxyPort", 3128));
  ASSERT_TRUE(m_store.SetSettingString("Proxy", "ProxyName", "cache.example"));
  EXPECT_EQ(m_store.GetSettingDword("Proxy", "proxyport", 80), 3128);  // names ignore case
  EXPECT_EQ(m_store.GetSettingString("Proxy", "ProxyName", ""), "cache.example");

  // The other base keys are other settings.
  CSettingsStore manager(kManagerBaseKey);
  // The same section and name under another base key is still missing, so the default 1 is the
  // answer, not 3128.
  EXPECT_EQ(manager.GetSettingDword("Proxy", "ProxyPort", 1), 1);
  // Reads by full path, without a store object, and shows that the manager's read left the first
  // store's value alone.
  EXPECT_EQ(CSettingsStore::ReadRegistryDword(
                tz::RegRoot::kUsers, ".DEFAULT\\Software\\Brambleworks\\Corvantile\\Proxy", "ProxyPort", 0),
            3128);
}

TEST_F(SettingsStoreTest, AValueOfTheOtherTypeIsNotOverwrittenByARead) {
  ASSERT_TRUE(m_store.SetSettingString("HTTP\\Setup", "Port", "eighty"));
  // A value of the wrong type answers the default like a missing one, but the default is not
  // written, so the text survives.
  EXPECT_EQ(m_store.GetSettingDword("HTTP\\Setup", "Port", 80), 80);
  std::string text;
  ASSERT_TRUE(tz::Registry::GetString(tz::RegRoot::kUsers, kSetupKey, "Port", &text));
  EXPECT_EQ(text, "eighty");

  ASSERT_TRUE(m_store.SetSettingDword("HTTP\\Setup", "AcceptIP", 7));
  EXPECT_EQ(m_store.GetSettingString("HTTP\\Setup", "AcceptIP", "x"), "x");
  uint32_t number = 0;
  // Success is enough here: the value is still a number and was not replaced by the string "x".
  EXPECT_TRUE(tz::Registry::GetDword(tz::RegRoot::kUsers, kSetupKey, "AcceptIP", &number));
}

TEST_F(SettingsStoreTest, StringsAreReadWithAtMost2047Characters) {
  const std::string longText(3000, 'x');
  ASSERT_TRUE(m_store.SetSettingString("HTTP\\Setup", "SysAdminLine1", longText));
  // Writing 3000 characters succeeds; the read gives back the first 2047.
  EXPECT_EQ(m_store.GetSettingString("HTTP\\Setup", "SysAdminLine1", ""), std::string(2047, 'x'));
}

TEST_F(SettingsStoreTest, PasswordsAreStoredAsHexTextOfTheirKey) {
  EXPECT_EQ(m_store.GetSettingPassword("Login", "Password", "BirchlaneTorrent"), "");
  // Reading the missing password has already created the section's key, so this check must come
  // before the password is set.
  EXPECT_TRUE(tz::Registry::KeyExists(tz::RegRoot::kUsers, m_store.SectionKey("Login")));

  ASSERT_TRUE(m_store.SetSettingPassword("Login", "Password", "BirchlaneTorrent", "abc"));
  // A plain string read shows the hex text; only the password read with the key text turns it back
  // into "abc".
  EXPECT_EQ(m_store.GetSettingString("Login", "Password", ""), EncodePasswordText("BirchlaneTorrent", "abc"));
  EXPECT_EQ(m_store.GetSettingPassword("Login", "Password", "BirchlaneTorrent"), "abc");
}

TEST_F(SettingsStoreTest, KeyTextsAreSettingsWithTheirDefaults) {
  EXPECT_EQ(m_store.GetKeyText(kLoginKeyText), "BirchlaneTorrent");
  EXPECT_EQ(m_store.GetKeyText(kDialKeyText), "TorrentBirchlane");
  EXPECT_EQ(m_store.GetKeyText(kServerKeyText), "Fox-Elk!MVRHarbour");
  // The GetKeyText call above has stored the default under this name, so the read finds it despite
  // its own empty default.
  EXPECT_EQ(m_store.GetSettingString("Security", "LoginKeyText", ""), "BirchlaneTorrent");

  ASSERT_TRUE(m_store.SetSettingString("Security", "LoginKeyText", "AnotherKeyText16"));
  // A stored key text replaces the built-in one, and passwords encoded with it need the same text
  // to be decoded.
  EXPECT_EQ(m_store.GetKeyText(kLoginKeyText), "AnotherKeyText16");
}

}  // namespace
