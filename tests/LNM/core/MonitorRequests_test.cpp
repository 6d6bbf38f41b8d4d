// The monitor protocol's requests: who may make each, decided apart from any socket, and a
// monitor's change of the listening address, on real sockets.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LNM/core/LnmEngineApp.h"
#include "LNM/core/MonitorRequests.h"
#include "LNM/shared/MonitorCodes.h"
#include "platform/core/MessageBox.h"
#include "platform/mib2/Mib2.h"
#include "platform/registry/Registry.h"
#include "tests/LNM/core/MonitorPeer.h"
#include "tests/common/dialer/DialerTestSupport.h"
#include "tests/platform/mib2/Mib2Fixture.h"
#include "tests/support/FreePort.h"
#include "tests/support/LinkEngine.h"

namespace {

using namespace std::chrono_literals;
using lnm_test::Monitor;
using lnm_test::PumpUntil;
namespace mc = monitor_codes;

constexpr char kSetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\Setup";

CLnmEngineApp& App() {
  return testsupport::LinkEngine();
}

class MonitorRequestsTest : public testing::Test {
 protected:
  void SetUp() override {
    m_mib.SetRoutes({});
    const std::string root = m_mib.Root();
    testsupport::LinkEngineParts::Mib2() = [root] {
      return std::make_unique<tz::Mib2>(root, [] { return std::vector<tz::Mib2InterfaceAddress>(); });
    };
    m_port = static_cast<unsigned>(testsupport::FreeLoopbackPort());
    tz::Registry::SetDword(tz::RegRoot::kUsers, kSetupKey, "Port", m_port);
    // One socket: the local one on the same address cannot bind and goes.
    tz::Registry::SetString(tz::RegRoot::kUsers, kSetupKey, "IpAddr", "127.0.0.1");
    App().Initialize();
  }
  void TearDown() override {
    tz::SetMessageBoxOpener(nullptr);
    tz::SetMessageBoxHandler(nullptr);
    App().ShutDown();
    testsupport::LinkEngineParts::Mib2() = nullptr;
  }

  dialer_test::ScriptDirs m_dirs;
  Mib2Fixture m_mib;
  unsigned m_port = 0;
};

TEST_F(MonitorRequestsTest, ARemoteMonitorMakesARequestOnlyWithItsRightAndNeverStopsTheEngine) {
  struct Case {
    int code;
    const char* right;  // the Allow value it needs; null: none
  };
  const Case kCases[] = {
      {mc::kGetSetupValue, "AllowRemoteConfig"},
      {mc::kSetSetupValue, "AllowRemoteConfig"},
      {mc::kListRanges, "AllowRemoteConfig"},
      {mc::kAddRange, "AllowRemoteConfig"},
      {mc::kChangeRange, "AllowRemoteConfig"},
      {mc::kRemoveRange, "AllowRemoteConfig"},
      {mc::kLanTestEcho, "AllowLanTest"},
      {mc::kListPhoneBook, "AllowConfigDialer"},
      {mc::kGetDialEntry, "AllowConfigDialer"},
      {mc::kSetDialEntry, "AllowConfigDialer"},
      {mc::kGetDialValue, "AllowConfigDialer"},
      {mc::kSetDialValue, "AllowConfigDialer"},
      {mc::kDisconnect, "AllowRemoteDisconnect"},
      {mc::kGetIcsConfiguration, "AllowConfigIcs"},
      {mc::kSetIcsConfiguration, "AllowConfigIcs"},
      {mc::kGetStatus, nullptr},
      {mc::kConnect, nullptr},
      {mc::kGetLinkStatistics, nullptr},
      {mc::kGetConnectionName, nullptr},
      {mc::kGetInformation, nullptr},
  };
  const char* const kRights[] = {"AllowRemoteConfig", "AllowLanTest", "AllowConfigDialer",
                                 "AllowRemoteDisconnect", "AllowConfigIcs"};
  CMonitorRequests requests(App());
  for (const bool granted : {false, true}) {
    for (const char* right : kRights)
      App().Settings().SetSetupSetting(std::string(right) + (granted ? " 11" : " 10"));
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.code);
      EXPECT_TRUE(requests.MayRequest(c.code, true));
      EXPECT_EQ(requests.MayRequest(c.code, false), c.right == nullptr || granted);
    }
    // The stop, whatever the rights; a code the engine does not know is let through and
    // does nothing.
    EXPECT_TRUE(requests.MayRequest(mc::kQuitEngine, true));
    EXPECT_FALSE(requests.MayRequest(mc::kQuitEngine, false));
    EXPECT_TRUE(requests.MayRequest(999999, false));
  }
}

TEST_F(MonitorRequestsTest, AnAddressThatCannotBeListenedOnIsToldInABoxThatLetsTheEngineServeOn) {
  std::vector<std::string> waited;
  std::vector<std::string> opened;
  tz::SetMessageBoxHandler([&](const std::string& text, const std::string&, unsigned) {
    waited.push_back(text);
    return static_cast<int>(tz::kIdOk);
  });
  // Left standing: the engine must go on before anyone answers it.
  tz::SetMessageBoxOpener([&](const std::string& text, const std::string&, unsigned, tz::MessageBoxAnswered) {
    opened.push_back(text);
  });
  Monitor monitor(m_port);
  ASSERT_TRUE(monitor.Connected());
  // A documentation address that no interface of this machine has: the bind fails at once.
  monitor.SendText(std::to_string(mc::kSetSetupValue) + " IpAddr 0192.0.2.1");
  ASSERT_TRUE(PumpUntil([&] { return !opened.empty(); }, 5s));
  EXPECT_NE(opened.front().find(std::to_string(m_port)), std::string::npos) << opened.front();
  EXPECT_TRUE(waited.empty());
  // The local socket on 127.0.0.1 took the monitors' port back, and answers.
  Monitor again(m_port);
  ASSERT_TRUE(again.Connected());
  again.SendText(std::to_string(mc::kGetStatus));
  again.Until([&](const std::vector<std::string>&) { return !again.Codes("2001").empty(); }, 5s);
  EXPECT_FALSE(again.Codes("2001").empty());
}

}  // namespace
