// The link monitor in this process against the real link engine host: the greeting, a dial
// and a hang-up through the monitor's commands, and the information mode with the proxy
// engine's host running beside it.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <QApplication>
#include <cstring>
#include <fstream>
#include <sstream>

#include "LNM/shared/DialerState.h"
#include "TzOrrery/TzMessage.h"
#include "tests/LNM/monitor/MonitorTestSupport.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace monitor_test;
using namespace std::chrono_literals;

constexpr char kLinkSetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\Setup";
constexpr char kLinkDialKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\DialOnDemand";

// This thread and the programs it starts move to a network of their own with only the loopback
// interface: no default route says "online" before the scripted dial does.
bool IsolateNetwork(std::string* why) {
  if (::unshare(CLONE_NEWNET) != 0) {
    *why = std::string("no network namespace: ") + std::strerror(errno);
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) ::close(fd);
  if (!up) *why = std::string("loopback not up: ") + std::strerror(errno);
  return up;
}

class MonitorLinkEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    m_port = E2eEnvironment::FreePort();
    tz::Registry::SetDword(tz::RegRoot::kUsers, kLinkSetupKey, "Port", m_port);
    CMonitorProfile::WriteInt("Setup", "Port", static_cast<int32_t>(m_port));
    m_folder = m_env.Root() + "/bin";
    std::filesystem::create_directories(m_folder);
  }
  void TearDown() override {
    m_app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (m_lnm && !m_lnm->WaitForExit(0ms)) {
      m_lnm->Signal(SIGTERM);
      EXPECT_EQ(m_lnm->WaitForExit(20s).value_or(-1), 0);
    }
  }
  void StartLinkEngine() {
    m_lnm = std::make_unique<ChildProcess>(std::vector<std::string>{TZ_LNM_PROGRAM});
    ASSERT_TRUE(m_lnm->Started());
    ASSERT_TRUE(m_lnm->WaitForLine("LNM running", 60s));
  }
  std::unique_ptr<CLnmMonitorApp> MakeApp() {
    auto app = std::make_unique<CLnmMonitorApp>();
    app->SetProgramFolder(m_folder);
    app->SetTrayFactory([this] { return std::make_unique<FakeTray>(m_tray); });
    return app;
  }
  std::string InformationValue(const std::string& key) {
    std::ifstream in(m_folder + "/Tz Information.ini");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "(none)";
  }

  E2eEnvironment m_env;
  unsigned m_port = 0;
  std::string m_folder;
  std::shared_ptr<FakeTray::State> m_tray = std::make_shared<FakeTray::State>();
  std::unique_ptr<ChildProcess> m_lnm;
  std::unique_ptr<CLnmMonitorApp> m_app;
};

TEST_F(MonitorLinkEngineTest, TheGreetingSetsTheRightsAndTheMonitorDialsAndHangsUp) {
  std::string why;
  if (!IsolateNetwork(&why)) GTEST_SKIP() << why;
  std::filesystem::create_directories(m_env.Root() + "/machine");
  // Each state of the dial stays long enough for the engine's one-second poll to tell it.
  std::ofstream(m_env.Root() + "/machine/Ras.script") << "[entry Office ISP]\nuser = jo\nstep = 500\n"
                                                         "dial = 0 1 2 3 4 5 connected\n";
  tz::Registry::SetString(tz::RegRoot::kUsers, kLinkDialKey, "Name", "Office ISP");
  tz::Registry::SetString(tz::RegRoot::kUsers, kLinkDialKey, "UserID", "jo");
  tz::Registry::SetDword(tz::RegRoot::kUsers, kLinkSetupKey, "AllowAdvanced", 3);
  tz::Registry::SetDword(tz::RegRoot::kUsers, kLinkSetupKey, "AllowRemoteDisconnect", 0);
  StartLinkEngine();

  BoxRecorder boxes;
  boxes.answer = tz::kIdYes;
  m_app = MakeApp();
  ASSERT_EQ(m_app->InitInstance(""), 1);
  ASSERT_TRUE(PumpUntil([&] { return m_app->AllowAdvanced() == 3; }, 30s));
  EXPECT_EQ(m_app->AllowRemoteDisconnect(), 0);
  EXPECT_EQ(m_app->AllowConfigDialer(), 0);
  EXPECT_EQ(m_app->AllowLanTest(), 0);
  // No dial yet, and no route: offline.
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 2; }, 30s)) << m_app->Status();

  struct DialerStates : IEngineMessageSink {
    void OnEngineMessage(const CTzMessage& message) override {
      codes += std::to_string(message.GetCode()) + ":" + message.GetText().substr(0, 40) + " ";
      if (message.GetCode() != 2004) return;
      if (auto state = ParseObjectMessage<CDialerState>(message)) texts.push_back(state->m_stateText);
    }
    std::vector<std::string> texts;
    std::string codes;
  } states;
  m_app->AddMessageSink(&states);
  std::vector<int32_t> words;
  // The engine's dialer may still be busy starting up: a request it did not take is asked
  // again, as a user would click once more.
  auto asked = std::chrono::steady_clock::now();
  m_app->Connect();
  ASSERT_TRUE(PumpUntil(
      [&] {
        if (words.empty() || words.back() != m_app->Status()) words.push_back(m_app->Status());
        if (states.texts.empty() && std::chrono::steady_clock::now() - asked > 2s) {
          asked = std::chrono::steady_clock::now();
          m_app->Connect();
        }
        return m_app->Status() == 17;
      },
      30s))
      << words.size() << " words, last " << m_app->Status()
      << ", dialer: " << (states.texts.empty() ? std::string("-") : states.texts.back()) << " "
      << states.codes;
  EXPECT_NE(std::find(words.begin(), words.end(), 8), words.end()) << "dialing was shown";
  EXPECT_GE(states.texts.size(), 6u);
  EXPECT_EQ(m_tray->tip, "LNM Server is available and connected to the Internet");
  EXPECT_EQ(m_app->GetConnectionName(), "Office ISP");

  m_app->RemoveMessageSink(&states);
  m_app->Disconnect();
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 2; }, 30s)) << m_app->Status();
}

TEST_F(MonitorLinkEngineTest, TheInformationModeNamesTheMachineAndSeesTheProxyEngineRun) {
  StartLinkEngine();
  CTzInformation here;
  here.Fill();
  {
    auto app = MakeApp();
    EXPECT_EQ(app->InitInstance("-findcorvantile"), 0);
    EXPECT_EQ(app->ExitCode(), 0);
  }
  EXPECT_EQ(InformationValue("MachineName"), here.m_machineName);
  EXPECT_EQ(InformationValue("Running"), "0");
  EXPECT_EQ(InformationValue("NumAddrs"), std::to_string(here.m_addresses.size()));

  ChildProcess proxy({TZ_HOST_PROGRAM});
  ASSERT_TRUE(proxy.WaitForLine("status 138: Accepting Connections", 60s));
  {
    auto app = MakeApp();
    EXPECT_EQ(app->InitInstance("-findcorvantile"), 0);
  }
  EXPECT_EQ(InformationValue("Running"), "1");
  EXPECT_EQ(InformationValue("Port"), std::to_string(m_env.ProxyPort()));
  proxy.Signal(SIGTERM);
  EXPECT_EQ(proxy.WaitForExit(30s).value_or(-1), 0);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
