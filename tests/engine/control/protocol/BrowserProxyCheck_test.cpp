// The browser proxy-setting check as the started engine runs it: from its housekeeping
// thread, five minutes after start-up, with the engine's own port.
#include <atomic>

#include "engine/control/settings/BrowserProxySettings.h"
#include "platform/core/Clock.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"

namespace {

using namespace protocoltest;

class BrowserProxyCheckTest : public ProtocolTest {
 protected:
  void SetUp() override {
    // The housekeeping thread counts its five minutes on this tick from its start.
    tz::SetTickSource([this] { return m_tick.load(); });
    ProtocolTest::SetUp();
  }
  void TearDown() override {
    ProtocolTest::TearDown();
    tz::SetTickSource({});
  }
  static std::string ProxyServer() {
    std::string text;
    tz::Registry::GetString(tz::RegRoot::kCurrentUser, CBrowserProxySettings::kInternetSettingsKey,
                            "ProxyServer", &text);
    return text;
  }

  std::atomic<uint32_t> m_tick{0xFFFFFFFFu - 100000u};  // wraps on the way
};

TEST_F(BrowserProxyCheckTest, TheHousekeepingThreadRunsTheCheckFiveMinutesAfterStartUp) {
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "ForceIeProxy", 1));
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kCurrentUser, CBrowserProxySettings::kInternetSettingsKey,
                                      "ProxyServer", "proxy.example:3128"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  m_tick += 299000;
  PumpEngine([] { return false; }, 500);
  EXPECT_EQ(ProxyServer(), "proxy.example:3128") << "checked before five minutes had passed";

  m_tick += 1000;
  const std::string ours =
      "localhost:" + std::to_string(m_proxyPort) + ";https=localhost:" + std::to_string(m_proxyPort);
  ASSERT_TRUE(PumpEngine([&] { return ProxyServer() == "proxy.example:3128;http=" + ours; }, 10000))
      << ProxyServer();
}

TEST_F(BrowserProxyCheckTest, WithForceIeProxyOffTheBrowserIsNeverTouched) {
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "ForceIeProxy", 0));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  m_tick += 300000;
  PumpEngine([] { return false; }, 1000);
  EXPECT_FALSE(
      tz::Registry::KeyExists(tz::RegRoot::kCurrentUser, CBrowserProxySettings::kInternetSettingsKey));
}

}  // namespace
