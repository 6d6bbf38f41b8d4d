/*
 * Checks how CLnmSettings keeps its setup values in the registry and answers text requests about
 * them. A set is a name, a space, a type digit and the value, where digit 1 marks a number and 0 a
 * text; a read puts the digit before the name and gets name and value back without it. The setup
 * tests first call LoadSetupSettings, which writes the defaults they compare against, then look at
 * return values, stored values and the calls recorded by the hooks. The window position is tested
 * without that load.
 */
#include "LNM/core/LnmSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/registry/Registry.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr char kSetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\Setup";

struct RecordingHooks : CLnmSettingsHooks {
  void ListeningAddressChanged() override { ++addressChanges; }
  void AllowValueChanged(int code, int32_t value) override { notices.emplace_back(code, value); }
  int addressChanges = 0;
  std::vector<std::pair<int, int32_t>> notices;
};

// Members are built in this order and destroyed in reverse, so the temporary home exists before
// the settings object and the hooks it points to outlive it.
class LnmSettingsTest : public ::testing::Test {
 protected:
  testsupport::TempHome m_folder;
  RecordingHooks m_hooks;
  CLnmSettings m_settings{&m_hooks};
};

TEST_F(LnmSettingsTest, FirstLoadWritesEverySetupDefault) {
  m_settings.LoadSetupSettings();
  const std::vector<std::pair<std::string, uint32_t>> numbers = {
      {"Port", 962},
      {"WarnBeforeClosing", 1},
      {"HangUpOnExit", 1},
      {"AllowConfigDialer", 0},
      {"AllowConfigICS", 0},
      {"AllowRemoteConfig", 0},
      {"AllowLanTest", 0},
      {"AllowAdvanced", 0},
      {"AllowRemoteDisconnect", 1},
  };
  for (const auto& [name, value] : numbers) {
    // 99 is none of the expected values, so a read that stores nothing cannot pass for a match.
    uint32_t stored = 99;
    EXPECT_TRUE(tz::Registry::GetDword(tz::RegRoot::kUsers, kSetupKey, name, &stored)) << name;
    EXPECT_EQ(stored, value) << name;
  }
  std::string ip = "x";
  EXPECT_TRUE(tz::Registry::GetString(tz::RegRoot::kUsers, kSetupKey, "IpAddr", &ip));
  EXPECT_EQ(ip, "");
  EXPECT_EQ(m_settings.GetSetupSetting("1Port"), "Port 962");
  EXPECT_EQ(m_settings.GetSetupSetting("0IpAddr"), "IpAddr ");
}

TEST_F(LnmSettingsTest, SetsRunTheirSettersOnlyOnChange) {
  m_settings.LoadSetupSettings();
  // This is digit 1 and the number 962, the default already loaded, so the set succeeds without a
  // hook call.
  EXPECT_TRUE(m_settings.SetSetupSetting("Port 1962"));
  EXPECT_EQ(m_hooks.addressChanges, 0);
  EXPECT_TRUE(m_settings.SetSetupSetting("Port 11963"));
  EXPECT_EQ(m_hooks.addressChanges, 1);
  EXPECT_EQ(m_settings.Get(LnmSetup::kPort), 1963);
  // The registry does not tell "port" from "Port": neither do the setters.
  EXPECT_TRUE(m_settings.SetSetupSetting("port 11964"));
  EXPECT_EQ(m_hooks.addressChanges, 2);
  // The first of these two changes the address and brings the count to 3; the identical second one
  // returns true but adds nothing.
  EXPECT_TRUE(m_settings.SetSetupSetting("IpAddr 0127.0.0.2"));
  EXPECT_TRUE(m_settings.SetSetupSetting("IpAddr 0127.0.0.2"));
  EXPECT_EQ(m_hooks.addressChanges, 3);
  EXPECT_EQ(m_settings.GetIpAddr(), "127.0.0.2");
  EXPECT_TRUE(m_settings.SetSetupSetting("IpAddr 0"));
  EXPECT_EQ(m_hooks.addressChanges, 4);

  EXPECT_TRUE(m_settings.SetSetupSetting("AllowLanTest 11"));
  EXPECT_TRUE(m_settings.SetSetupSetting("AllowRemoteDisconnect 10"));
  EXPECT_TRUE(m_settings.SetSetupSetting("WarnBeforeClosing 10"));
  // AllowLanTest went from 0 to 1 and AllowRemoteDisconnect from 1 to 0, each with a notice;
  // WarnBeforeClosing changed too, but without one.
  const std::vector<std::pair<int, int32_t>> expected = {{2008, 1}, {2015, 0}};
  EXPECT_EQ(m_hooks.notices, expected);
  EXPECT_EQ(m_settings.Get(LnmSetup::kWarnBeforeClosing), 0);
}

TEST_F(LnmSettingsTest, NamesTheSectionDoesNotHaveAreNeitherWrittenNorCreatedByReads) {
  m_settings.LoadSetupSettings();
  std::vector<tz::RegValue> before;
  ASSERT_TRUE(tz::Registry::EnumValues(tz::RegRoot::kUsers, kSetupKey, &before));
  // Exactly the permitted length, so a refusal comes from the unknown name and not from its size.
  const std::string longest(CLnmSettings::kMaxNameLength, 'N');
  for (const std::string& name : {std::string("Other"), longest}) {
    EXPECT_FALSE(m_settings.SetSetupSetting(name + " 0some text")) << name;
    EXPECT_FALSE(m_settings.SetSetupSetting(name + " 17")) << name;
    EXPECT_EQ(m_settings.GetSetupSetting("0" + name), name + " ");
    EXPECT_EQ(m_settings.GetSetupSetting("1" + name), name + " 0");
  }
  // One that is there already (from an older program, say) is answered as it is.
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, kSetupKey, "Left", "over"));
  EXPECT_EQ(m_settings.GetSetupSetting("0Left"), "Left over");
  std::vector<tz::RegValue> after;
  ASSERT_TRUE(tz::Registry::EnumValues(tz::RegRoot::kUsers, kSetupKey, &after));
  EXPECT_EQ(after.size(), before.size() + 1) << "only the value this test wrote itself";
  // The section's own names, in any case, still are written and read.
  EXPECT_TRUE(m_settings.SetSetupSetting("allowlantest 11"));
  EXPECT_EQ(m_settings.GetSetupSetting("1AllowLanTest"), "AllowLanTest 1");
}

TEST_F(LnmSettingsTest, SetsThatCannotBeStoredAsTheyStandAreIgnored) {
  m_settings.LoadSetupSettings();
  const std::string longName(CLnmSettings::kMaxNameLength + 1, 'N');
  const std::string longValue(CLnmSettings::kMaxValueLength + 1, 'v');
  // Among these, "Port 10" is the number 0, "Port 165536" is 65536, one past the highest port, and
  // "Port 1-5" is -5. "Port 0962" offers a text for a number and "IpAddr 1962" a number for a
  // text. The last entry has an empty name.
  const std::vector<std::string> ignored = {
      "Port",        "Port 10",        "Port 165536",          "Port 1-5",
      "Port 1abc",   "Port 0962",      "IpAddr 0host.example", "IpAddr 01.2.3",
      "IpAddr 1962", longName + " 11", "Other 0" + longValue,  " 11",
  };
  for (const std::string& text : ignored) EXPECT_FALSE(m_settings.SetSetupSetting(text)) << text;
  EXPECT_EQ(m_settings.Get(LnmSetup::kPort), 962);
  EXPECT_EQ(m_settings.GetIpAddr(), "");
  EXPECT_EQ(m_hooks.addressChanges, 0);
  // A name that is too long gets no answer at all, unlike an unknown name of permitted length,
  // which reads as empty or 0.
  EXPECT_FALSE(m_settings.GetSetupSetting("1" + longName).has_value());
}

TEST_F(LnmSettingsTest, WindowPositionReadsWithTheCurrentRectangleAndWritesAllFour) {
  const CLnmSettings::Rect current{10, 20, 300, 400};
  // No position has been stored yet, so the rectangle passed in comes back.
  const CLnmSettings::Rect first = m_settings.ReadWindowPosition(current);
  EXPECT_EQ(first.left, 10);
  EXPECT_EQ(first.bottom, 400);
  m_settings.WriteWindowPosition({1, 2, 3, 4});
  const CLnmSettings::Rect read = m_settings.ReadWindowPosition(current);
  EXPECT_EQ(read.left, 1);
  EXPECT_EQ(read.top, 2);
  EXPECT_EQ(read.right, 3);
  EXPECT_EQ(read.bottom, 4);
  uint32_t stored = 0;
  EXPECT_TRUE(tz::Registry::GetDword(tz::RegRoot::kCurrentUser,
                                     "Software\\Brambleworks\\Linkwatch Engine\\Position", "Right", &stored));
  EXPECT_EQ(stored, 3u);
}

}  // namespace
