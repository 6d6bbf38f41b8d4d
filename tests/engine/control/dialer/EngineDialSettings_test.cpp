/*
 * Checks that dial settings arrive both in the registry store and at the dialer, whether set
 * through CDialOnDemand or written by name through CEngineSettings. The fixture closes a loop:
 * CDialOnDemand reaches the settings through CEngineDialSettings, and a settings change comes back
 * to it through DialHooks. A scripted dialer stands at the end and keeps what it was asked to
 * dial.
 */
#include "engine/control/dialer/EngineDialSettings.h"

#include <gtest/gtest.h>

#include "common/dialer/RasDialerThread.h"
#include "common/settings/PasswordText.h"
#include "engine/control/dialer/DialOnDemand.h"
#include "tests/common/dialer/DialerTestSupport.h"

namespace {

using namespace dialer_test;

// The one hook dial on demand needs from the settings: a reload of the DialOnDemand values
// goes to the dialer, as the application object passes it on.
class DialHooks : public CEngineSettingsHooks {
 public:
  void AddTrayIcon() override {}
  void RemoveTrayIcon() override {}
  bool HasMonitorLink() const override { return false; }
  bool IsMonitorLinkConnected() const override { return false; }
  void ReplaceProxyListeningSockets(const std::string&, int32_t) override {}
  void ClosePrefetchConnections() override {}
  void ApplyDialSettings(const DialEntrySettings& entry, int32_t idleSeconds, int32_t redials) override {
    ++applied;
    // Null until SetUp has wired it and again from TearDown on; a call in those spans is counted
    // but goes nowhere.
    if (dod != nullptr) {
      dod->ApplyDialSettings(
          CDodEntry(entry.name, entry.userId, entry.password, entry.domain, entry.callbackNumber),
          idleSeconds, redials);
    }
  }
  void BroadcastSettingReply(int32_t, const std::string&, int32_t) override {}

  CDialOnDemand* dod = nullptr;
  int applied = 0;
};

class EngineDialSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    m_dirs.Write("[entry Office]\nstep = 1\ndial = busy\n");
    m_settings.LoadDialSettings();
    m_thread = CRasDialerThread::Create("", "", "", "", "", 300);
    m_dod.SetDialerThread(m_thread.get());
    m_hooks.dod = &m_dod;
  }
  void TearDown() override {
    // Both links are cut before the thread stops, so neither the hook nor m_dod can reach a thread
    // that is gone.
    m_hooks.dod = nullptr;
    m_dod.SetDialerThread(nullptr);
    EXPECT_TRUE(CRasDialerThread::Stop(std::move(m_thread)));
  }

  FakeTick m_tick;
  ScriptDirs m_dirs;
  DialHooks m_hooks;
  // Members are built in the order they stand: the hooks before the settings that point at them,
  // then m_access, then m_dod.
  CEngineSettings m_settings{&m_hooks};
  CEngineDialSettings m_access{m_settings};
  tz::CriticalSection m_snmpLock;
  CDialOnDemand m_dod{m_access, m_snmpLock};
  std::unique_ptr<CRasDialerThread> m_thread;
};

TEST_F(EngineDialSettingsTest, TheSettersReachRegistryCopiesAndDialer) {
  m_dod.SetDialEntryName("Office");
  m_dod.SetDialUserId("jo");
  m_dod.SetDialPassword("pw 1");
  m_dod.SetDialDomain("WORK");
  m_dod.SetDialCallbackNumber("5551234");

  const CDodEntry entry = m_access.GetDialEntry();
  EXPECT_EQ(entry.m_entryName, "Office");
  EXPECT_EQ(entry.m_userName, "jo");
  EXPECT_EQ(entry.m_password, "pw 1");
  EXPECT_EQ(entry.m_domain, "WORK");
  EXPECT_EQ(entry.m_callbackNumber, "5551234");

  // The registry holds the password enciphered with the dial-up key text.
  const CSettingsStore& store = m_settings.GetStore();
  const std::string stored = store.GetSettingString(kDialSection, "Password", "");
  // Four password characters become 4 * 16 = 64 stored ones.
  EXPECT_EQ(stored.size(), 4u * 16);
  EXPECT_EQ(DecodePasswordText(store.GetKeyText(kDialKeyText), stored), "pw 1");
  EXPECT_EQ(store.GetSettingString(kDialSection, "Name", ""), "Office");

  m_settings.SetDialSetting("AutoDial 11");
  EXPECT_EQ(m_dod.DialIfNeeded("example.com", 80), 0);
  const tz::RasDialParams params = OpenScripted()->GetLastDialParams();
  EXPECT_EQ(params.entryName, "Office");
  EXPECT_EQ(params.userName, "jo");
  EXPECT_EQ(params.password, "pw 1");
  EXPECT_EQ(params.domain, "WORK");
  EXPECT_EQ(params.callbackNumber, "5551234");
}

TEST_F(EngineDialSettingsTest, DialValuesWrittenByNameReachTheDialer) {
  // Requests 18 (write) and 17 (read) of the DialOnDemand section.
  m_dod.SetDialEntryName("Office");
  m_dod.SetDialUserId("jo");
  m_settings.SetDialSetting("AutoDial 11");
  // The digit right after the space marks the kind of value and is not part of it: 14 stores 4,
  // and 1120 stores 120. A read puts the mark before the name.
  m_settings.SetDialSetting("DialTries 14");
  m_settings.SetDialSetting("IdleDisconnect 1120");
  EXPECT_EQ(m_settings.GetDialSetting("1DialTries"), "4");
  EXPECT_EQ(m_settings.GetDialSetting("0Name"), "Office");
  EXPECT_EQ(m_thread->GetIdleSeconds(), 120);
  EXPECT_EQ(m_thread->GetDialer()->GetRedials(), 3);

  EXPECT_EQ(m_dod.DialIfNeeded("example.com", 80), 0);
  // Four tries are one dial and three redials, and the busy script lets them all be used up.
  EXPECT_EQ(OpenScripted()->GetDialCount("Office"), 4u);
}

}  // namespace
