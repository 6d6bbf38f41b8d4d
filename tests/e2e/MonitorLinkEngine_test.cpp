// The link monitor in this process against the real link engine host: the greeting, a dial
// and a hang-up through the monitor's commands, the information mode with the proxy engine's
// host running beside it, and the pages that edit the engine's values and address ranges,
// read back from the engine's registry and its range file.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "LNM/monitor/sheet/DodOptions.h"
#include "LNM/monitor/sheet/IpRangesPropPage.h"
#include "LNM/monitor/sheet/PropertiesDlg.h"
#include "LNM/monitor/sheet/ServerOptions.h"
#include "LNM/monitor/sheet/TestLan.h"
#include "LNM/shared/DialerState.h"
#include "LNM/shared/IpRange.h"
#include "common/client/TzMessage.h"
#include "platform/archive/Archive.h"
#include "tests/LNM/monitor/MonitorTestSupport.h"
#include "tests/LNM/monitor/PageTestSupport.h"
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
  // The engine ends as a session's end or `kill` ends it, and the monitor sees it gone.
  void StopLinkEngine() {
    m_lnm->Signal(SIGTERM);
    ASSERT_EQ(m_lnm->WaitForExit(20s).value_or(-1), 0);
    ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == link_status::kUnavailable; }, 30s));
  }
  // Started again; the monitor's own tick finds it, and its greeting has reached the pages
  // (the sheet's sink came first, so it had each notice before this one).
  void RestartLinkEngine() {
    struct Heard : IEngineMessageSink {
      void OnEngineMessage(const CTzMessage&) override { ++count; }
      size_t count = 0;
    } heard;
    m_app->AddMessageSink(&heard);
    StartLinkEngine();
    // The six rights and the two features.
    constexpr size_t kGreeting = 8;
    const bool greeted = PumpUntil([&] { return heard.count >= kGreeting; }, 30s);
    m_app->RemoveMessageSink(&heard);
    ASSERT_TRUE(greeted) << heard.count;
    ASSERT_NE(m_app->Status(), link_status::kUnavailable);
  }
  // The sheet as the tray opens it, on its first page.
  std::unique_ptr<CPropertiesDlg> OpenSheet() {
    auto sheet = std::make_unique<CPropertiesDlg>(*m_app);
    sheet->Tabs()->setCurrentIndex(0);
    sheet->show();
    return sheet;
  }
  // The sheet's page of that type, shown as a click on its tab shows it.
  template <class Page>
  static Page* ShowPage(CPropertiesDlg& sheet) {
    for (int i = 0; i < sheet.PageCount(); ++i) {
      if (auto* page = dynamic_cast<Page*>(sheet.Page(i))) {
        sheet.Tabs()->setCurrentIndex(i);
        return page;
      }
    }
    return nullptr;
  }
  static QPushButton* SheetButton(CPropertiesDlg& sheet, int id) {
    return sheet.findChild<QPushButton*>(QString::number(id));
  }
  static std::string Dialed(const char* name) {
    std::string text;
    if (!tz::Registry::GetString(tz::RegRoot::kUsers, kLinkDialKey, name, &text)) return "(none)";
    return text;
  }
  std::unique_ptr<CLnmMonitorApp> MakeApp() {
    CLnmMonitorApp::Parts parts;
    parts.programFolder = m_folder;
    parts.trays = [this] { return std::make_unique<FakeTray>(m_tray); };
    return std::make_unique<CLnmMonitorApp>(MonitorProgramParts(std::move(parts)));
  }
  // The monitor up and connected to the engine.
  void StartMonitor() {
    m_app = MakeApp();
    ASSERT_EQ(m_app->InitInstance(""), 1);
    ASSERT_TRUE(PumpUntil([&] { return m_app->Status() != link_status::kUnavailable; }, 30s));
  }
  std::string Setup(const std::string& name) {
    std::string text;
    if (tz::Registry::GetString(tz::RegRoot::kUsers, kLinkSetupKey, name, &text)) return text;
    uint32_t number = 0;
    if (tz::Registry::GetDword(tz::RegRoot::kUsers, kLinkSetupKey, name, &number))
      return std::to_string(number);
    return "(none)";
  }
  // The ranges in the engine's file, "lower-upper" each.
  std::vector<std::string> StoredRanges() {
    std::vector<std::string> ranges;
    std::ifstream in(m_env.Root() + "/machine/LNM.IpRanges", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
      tz::Archive ar(bytes);
      for (const auto& range : ReadRecordList<CIpRange>(ar))
        ranges.push_back(range->m_lowerAddress + "-" + range->m_upperAddress);
    } catch (const tz::ArchiveError&) {
      ranges.push_back("(unreadable)");
    }
    return ranges;
  }
  static bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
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
  // The engine sends each right in a frame of its own: both are waited for, then checked.
  EXPECT_TRUE(PumpUntil(
      [&] {
        return m_app->Permissions().AllowAdvanced() == 3 && m_app->Permissions().AllowRemoteDisconnect() == 0;
      },
      30s));
  ASSERT_EQ(m_app->Permissions().AllowAdvanced(), 3);
  EXPECT_EQ(m_app->Permissions().AllowRemoteDisconnect(), 0);
  EXPECT_EQ(m_app->Permissions().AllowConfigDialer(), 0);
  EXPECT_EQ(m_app->Permissions().AllowLanTest(), 0);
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
    EXPECT_EQ(RunProgram(*app, "-findcorvantile"), 0);
    EXPECT_EQ(app->ExitCode(), 0);
  }
  EXPECT_EQ(InformationValue("MachineName"), here.m_machineName);
  EXPECT_EQ(InformationValue("Running"), "0");
  EXPECT_EQ(InformationValue("NumAddrs"), std::to_string(here.m_addresses.size()));

  ChildProcess proxy({TZ_HOST_PROGRAM});
  ASSERT_TRUE(proxy.WaitForLine("status 138: Accepting Connections", 60s));
  {
    auto app = MakeApp();
    EXPECT_EQ(RunProgram(*app, "-findcorvantile"), 0);
  }
  EXPECT_EQ(InformationValue("Running"), "1");
  EXPECT_EQ(InformationValue("Port"), std::to_string(m_env.ProxyPort()));
  proxy.Signal(SIGTERM);
  EXPECT_EQ(proxy.WaitForExit(30s).value_or(-1), 0);
}

TEST_F(MonitorLinkEngineTest, TheServerPageReadsTheEnginesValuesAndWritesThemBack) {
  tz::Registry::SetDword(tz::RegRoot::kUsers, kLinkSetupKey, "AllowAdvanced", 1);
  tz::Registry::SetDword(tz::RegRoot::kUsers, kLinkSetupKey, "AllowConfigDialer", 1);
  tz::Registry::SetDword(tz::RegRoot::kUsers, kLinkSetupKey, "HangUpOnExit", 0);
  tz::Registry::SetDword(tz::RegRoot::kUsers, kLinkSetupKey, "AllowRemoteDisconnect", 0);
  StartLinkEngine();
  StartMonitor();
  auto* page = new CServerOptions(*m_app);
  PageHost host(*m_app, page);
  ASSERT_TRUE(PumpUntil([&] { return page->AllAnswersArrived(); }, 30s));
  EXPECT_EQ(page->Control<QLineEdit>(CServerOptions::kPort)->text().toStdString(), std::to_string(m_port));
  // Any address, the engine's default.
  EXPECT_EQ(page->Control<QLineEdit>(CServerOptions::kIpAddr)->text().toStdString(), "");
  EXPECT_TRUE(page->Control<QCheckBox>(CServerOptions::kAllowAdvanced)->isChecked());
  EXPECT_TRUE(page->Control<QCheckBox>(CServerOptions::kAllowConfigDialer)->isChecked());
  EXPECT_FALSE(page->Control<QCheckBox>(CServerOptions::kAllowLanTest)->isChecked());
  EXPECT_FALSE(page->Control<QCheckBox>(CServerOptions::kHangUpOnExit)->isChecked());
  EXPECT_FALSE(page->IsModified());
  RenderPage(host.Dialog(), "monitor-page-server-engine");

  ClickBox(page->Control<QCheckBox>(CServerOptions::kAllowLanTest));
  ClickBox(page->Control<QCheckBox>(CServerOptions::kHangUpOnExit));
  ClickBox(page->Control<QCheckBox>(CServerOptions::kAllowConfigDialer));
  ASSERT_TRUE(page->OnApply());
  // The engine announces the right it now grants.
  ASSERT_TRUE(PumpUntil([&] { return m_app->Permissions().AllowLanTest() == 1; }, 30s));
  EXPECT_TRUE(PumpUntil([&] { return Setup("AllowConfigDialer") == "0"; }, 10s));
  EXPECT_EQ(Setup("AllowLanTest"), "1");
  EXPECT_EQ(Setup("HangUpOnExit"), "1");
  EXPECT_EQ(Setup("AllowAdvanced"), "1");
  EXPECT_EQ(Setup("AllowRemoteDisconnect"), "0");
  EXPECT_EQ(Setup("Port"), std::to_string(m_port));
  EXPECT_EQ(Setup("IpAddr"), "");
  // The link stays: the port and address are the ones in use.
  EXPECT_EQ(m_app->LinksMade(), 1u);
}

// The Dial page never sees the engine's password: once one is set through it, the page opened
// again shows an empty edit that says one is set, and applying the empty edit keeps it.
TEST_F(MonitorLinkEngineTest, TheDialPageSaysThatTheEngineHoldsAPassword) {
  std::filesystem::create_directories(m_env.Root() + "/machine");
  std::ofstream(m_env.Root() + "/machine/Ras.script") << "[entry Office ISP]\nuser = jo\n"
                                                         "[entry Home ISP]\nuser = bob\npassword = hpw\n"
                                                         "[entry Spare ISP]\nuser = cy\n";
  tz::Registry::SetString(tz::RegRoot::kUsers, kLinkDialKey, "Name", "Office ISP");
  tz::Registry::SetString(tz::RegRoot::kUsers, kLinkDialKey, "UserID", "jo");
  StartLinkEngine();
  StartMonitor();
  const auto storedPassword = [] {
    std::string text;
    tz::Registry::GetString(tz::RegRoot::kUsers, kLinkDialKey, "Password", &text);
    return text;
  };
  const auto note = [](CDodOptions* page) {
    return page->Control<QLineEdit>(CDodOptions::kPassword)->placeholderText().toStdString();
  };
  {
    auto* page = new CDodOptions(*m_app);
    PageHost host(*m_app, page);
    ASSERT_TRUE(PumpUntil([&] { return page->AllAnswersArrived(); }, 30s));
    PumpFor(300ms);
    EXPECT_EQ(page->Control<QComboBox>(CDodOptions::kEntryList)->currentText().toStdString(), "Office ISP");
    EXPECT_EQ(note(page), "") << "no password yet";
    QTest::keyClicks(page->Control<QLineEdit>(CDodOptions::kPassword), "s3cret");
    ASSERT_TRUE(page->OnApply());
    ASSERT_TRUE(PumpUntil([&] { return !storedPassword().empty(); }, 10s));
  }
  const std::string stored = storedPassword();
  EXPECT_EQ(stored.find("s3cret"), std::string::npos) << "kept enciphered";
  {
    auto* page = new CDodOptions(*m_app);
    PageHost host(*m_app, page);
    ASSERT_TRUE(PumpUntil([&] { return page->AllAnswersArrived() && !note(page).empty(); }, 30s));
    EXPECT_EQ(note(page), CDodOptions::kPasswordKept);
    EXPECT_TRUE(page->Control<QLineEdit>(CDodOptions::kPassword)->text().isEmpty());
    EXPECT_FALSE(page->IsModified());
    RenderPage(host.Dialog(), "monitor-page-dial-engine");
    // A change elsewhere, applied with the empty edit, keeps the password.
    QTest::keyClicks(page->Control<QLineEdit>(CDodOptions::kUserName), "2");
    ASSERT_TRUE(page->OnApply());
    ASSERT_TRUE(PumpUntil(
        [&] {
          std::string user;
          tz::Registry::GetString(tz::RegRoot::kUsers, kLinkDialKey, "UserID", &user);
          return user == "jo2";
        },
        10s));
    // The engine's answer to the page's question after apply has come.
    PumpFor(500ms);
    EXPECT_EQ(storedPassword(), stored);
    EXPECT_EQ(note(page), CDodOptions::kPasswordKept);
    // Another entry applied with the empty edit dials with the phone book's password for
    // it: the note says whether the phone book holds one.
    page->Control<QComboBox>(CDodOptions::kEntryList)->setCurrentIndex(2);
    EXPECT_EQ(note(page), "") << "none for Spare ISP";
    page->Control<QComboBox>(CDodOptions::kEntryList)->setCurrentIndex(1);
    EXPECT_EQ(note(page), CDodOptions::kPasswordKept) << "Home ISP has one";
    RenderPage(host.Dialog(), "monitor-page-dial-engine-phonebook-password");
    ASSERT_TRUE(page->OnApply());
    ASSERT_TRUE(PumpUntil([&] { return Dialed("Name") == "Home ISP"; }, 10s));
    // The phone book's password: the engine writes it after the name.
    EXPECT_TRUE(PumpUntil([&] { return storedPassword() != stored; }, 10s));
    EXPECT_FALSE(storedPassword().empty());
    PumpFor(500ms);
    EXPECT_EQ(note(page), CDodOptions::kPasswordKept) << "the engine's own now";
  }
}

// In the user's order: an entry chosen and stored, the phone book damaged, the sheet opened
// again and closed with OK, the phone book mended, Connect. The damaged phone book erases
// nothing, and the entry dialed is the one chosen, not the phone book's first.
TEST_F(MonitorLinkEngineTest, ADamagedPhoneBookNeverErasesTheDialSettings) {
  std::string why;
  if (!IsolateNetwork(&why)) GTEST_SKIP() << why;
  std::filesystem::create_directories(m_env.Root() + "/machine");
  const std::string script = m_env.Root() + "/machine/Ras.script";
  const std::string sound = "[entry Office ISP]\nuser = jo\n[entry Home ISP]\nuser = bob\n";
  std::ofstream(script) << sound;
  StartLinkEngine();
  StartMonitor();
  {
    auto sheet = OpenSheet();
    auto* page = ShowPage<CDodOptions>(*sheet);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return page->AllAnswersArrived(); }, 30s));
    auto* list = page->Control<QComboBox>(CDodOptions::kEntryList);
    ASSERT_EQ(list->count(), 2);
    EXPECT_TRUE(list->isEnabled());
    list->setCurrentIndex(1);
    SheetButton(*sheet, CPropertySheet::kOkId)->click();
    EXPECT_FALSE(sheet->isVisible());
  }
  ASSERT_TRUE(PumpUntil([&] { return Dialed("Name") == "Home ISP" && Dialed("UserID") == "bob"; }, 10s));

  std::ofstream(script) << "[entry Home ISP]\nusr = bob\n";
  {
    auto sheet = OpenSheet();
    auto* page = ShowPage<CDodOptions>(*sheet);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return page->AllAnswersArrived(); }, 30s));
    EXPECT_FALSE(SheetButton(*sheet, CPropertySheet::kApplyId)->isEnabled()) << "nothing changed";
    EXPECT_FALSE(page->Control<QComboBox>(CDodOptions::kEntryList)->isEnabled());
    // It says why it lists nothing, and which entry stays.
    auto* reason = page->Control<QLabel>(CDodOptions::kReason);
    ASSERT_NE(reason, nullptr);
    EXPECT_TRUE(reason->isVisible());
    EXPECT_NE(reason->text().toStdString().find("Ras.script"), std::string::npos)
        << reason->text().toStdString();
    EXPECT_NE(reason->text().toStdString().find("\"Home ISP\""), std::string::npos);
    RenderPage(*sheet, "monitor-sheet-dial-unreadable");
    SheetButton(*sheet, CPropertySheet::kOkId)->click();
    EXPECT_FALSE(sheet->isVisible());
  }
  PumpFor(500ms);
  EXPECT_EQ(Dialed("Name"), "Home ISP");
  EXPECT_EQ(Dialed("UserID"), "bob");

  std::ofstream(script) << sound;
  m_app->Connect();
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 17; }, 30s)) << m_app->Status();
  EXPECT_TRUE(PumpUntil([&] { return m_app->GetConnectionName() == "Home ISP"; }, 10s))
      << m_app->GetConnectionName();
  m_app->Disconnect();
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 2; }, 30s)) << m_app->Status();
}

// In the user's order: the sheet open on the IP Ranges and Dial pages while the engine is
// restarted. Add reaches the engine that is back, the Dial page read again stores its change;
// a change that cannot go keeps the sheet open with a box.
TEST_F(MonitorLinkEngineTest, ThePagesKeepTheUsersWorkAcrossAnEngineRestart) {
  std::filesystem::create_directories(m_env.Root() + "/machine");
  std::ofstream(m_env.Root() + "/machine/Ras.script") << "[entry Office ISP]\nuser = jo\n";
  tz::Registry::SetString(tz::RegRoot::kUsers, kLinkDialKey, "Name", "Office ISP");
  tz::Registry::SetString(tz::RegRoot::kUsers, kLinkDialKey, "UserID", "jo");
  StartLinkEngine();
  StartMonitor();
  auto sheet = OpenSheet();
  auto* ranges = ShowPage<CIpRangesPropPage>(*sheet);
  ASSERT_NE(ranges, nullptr);
  auto* list = ranges->Control<QTreeWidget>(CIpRangesPropPage::kList);
  ASSERT_TRUE(PumpUntil([&] { return list->topLevelItemCount() == 4; }, 30s));
  auto* dial = ShowPage<CDodOptions>(*sheet);
  ASSERT_TRUE(PumpUntil([&] { return dial->AllAnswersArrived(); }, 30s));

  ASSERT_NO_FATAL_FAILURE(StopLinkEngine());
  ShowPage<CIpRangesPropPage>(*sheet);
  QTest::keyClicks(ranges->Control<QLineEdit>(CIpRangesPropPage::kLower), "100.64.0.0");
  QTest::keyClicks(ranges->Control<QLineEdit>(CIpRangesPropPage::kUpper), "100.127.255.255");
  {
    BoxRecorder boxes;
    QTest::mouseClick(ranges->Control<QPushButton>(CIpRangesPropPage::kAdd), Qt::LeftButton);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("cannot be added"), std::string::npos);
  }
  EXPECT_EQ(ranges->Control<QLineEdit>(CIpRangesPropPage::kLower)->text().toStdString(), "100.64.0.0");

  ASSERT_NO_FATAL_FAILURE(RestartLinkEngine());
  QTest::mouseClick(ranges->Control<QPushButton>(CIpRangesPropPage::kAdd), Qt::LeftButton);
  EXPECT_TRUE(PumpUntil([&] { return Has(StoredRanges(), "100.64.0.0-100.127.255.255"); }, 10s));
  EXPECT_TRUE(PumpUntil([&] { return list->topLevelItemCount() == 5; }, 10s));

  // The Dial page read the engine that is back: a change made now is stored.
  ShowPage<CDodOptions>(*sheet);
  ASSERT_TRUE(PumpUntil([&] { return dial->IsPageEnabled(); }, 30s));
  auto* user = dial->Control<QLineEdit>(CDodOptions::kUserName);
  QTest::keyClicks(user, "2");
  SheetButton(*sheet, CPropertySheet::kOkId)->click();
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_TRUE(PumpUntil([&] { return Dialed("UserID") == "jo2"; }, 10s));
  sheet.reset();

  // A change made before the engine went never goes to the engine that comes back.
  sheet = OpenSheet();
  dial = ShowPage<CDodOptions>(*sheet);
  ASSERT_TRUE(PumpUntil([&] { return dial->IsPageEnabled(); }, 30s));
  QTest::keyClicks(dial->Control<QLineEdit>(CDodOptions::kUserName), "3");
  ASSERT_NO_FATAL_FAILURE(StopLinkEngine());
  for (const char* when : {"while the engine is away", "once it is back"}) {
    SCOPED_TRACE(when);
    BoxRecorder boxes;
    SheetButton(*sheet, CPropertySheet::kOkId)->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("Dial page cannot be sent"), std::string::npos);
    EXPECT_TRUE(sheet->isVisible()) << "the sheet stays with the change in sight";
    EXPECT_EQ(dial->Control<QLineEdit>(CDodOptions::kUserName)->text().toStdString(), "jo23");
    if (std::string(when) == "while the engine is away") {
      ASSERT_NO_FATAL_FAILURE(RestartLinkEngine());
    }
  }
  RenderPage(*sheet, "monitor-sheet-dial-engine-restarted");
  SheetButton(*sheet, CPropertySheet::kCancelId)->click();
  PumpFor(300ms);
  EXPECT_EQ(Dialed("UserID"), "jo2");
}

// The Server page first shown while the engine is away shows no address of its own: the
// engine's blank address means every address.
TEST_F(MonitorLinkEngineTest, TheServerPageShownWhileTheEngineIsAwayShowsNoAddressOfItsOwn) {
  StartLinkEngine();
  StartMonitor();
  auto sheet = OpenSheet();
  ASSERT_NO_FATAL_FAILURE(StopLinkEngine());
  auto* page = ShowPage<CServerOptions>(*sheet);
  ASSERT_NE(page, nullptr);
  auto* reason = page->Control<QLabel>(CServerOptions::kReason);
  ASSERT_TRUE(PumpUntil(
      [&] { return reason->text().startsWith(QStringLiteral("The LNM Server cannot be reached")); }, 10s));
  auto* address = page->Control<QLineEdit>(CServerOptions::kIpAddr);
  EXPECT_FALSE(address->isEnabled());
  EXPECT_EQ(address->text().toStdString(), "");
  EXPECT_EQ(page->Control<QLineEdit>(CServerOptions::kPort)->text().toStdString(), "");
  RenderPage(*sheet, "monitor-sheet-server-away");

  ASSERT_NO_FATAL_FAILURE(RestartLinkEngine());
  ASSERT_TRUE(PumpUntil([&] { return page->AllAnswersArrived(); }, 30s));
  EXPECT_TRUE(address->isEnabled());
  EXPECT_EQ(address->text().toStdString(), "");
  EXPECT_EQ(page->Control<QLineEdit>(CServerOptions::kPort)->text().toStdString(), std::to_string(m_port));
  sheet->reject();
}

TEST_F(MonitorLinkEngineTest, TheIpRangesPageAddsAndRemovesTheEnginesRanges) {
  StartLinkEngine();
  StartMonitor();
  auto* page = new CIpRangesPropPage(*m_app);
  PageHost host(*m_app, page);
  auto* list = page->Control<QTreeWidget>(CIpRangesPropPage::kList);
  auto lines = [&] {
    std::vector<std::string> all;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* line = list->topLevelItem(i);
      all.push_back((line->text(0) + QLatin1Char('\t') + line->text(1)).toStdString());
    }
    return all;
  };
  // A new engine holds the private ranges and its own machine.
  ASSERT_TRUE(PumpUntil([&] { return list->topLevelItemCount() == 4; }, 30s));
  EXPECT_TRUE(Has(lines(), "172.16.0.0\t172.31.255.255"));

  QTest::keyClicks(page->Control<QLineEdit>(CIpRangesPropPage::kLower), "100.64.0.0");
  QTest::keyClicks(page->Control<QLineEdit>(CIpRangesPropPage::kUpper), "100.127.255.255");
  QTest::mouseClick(page->Control<QPushButton>(CIpRangesPropPage::kAdd), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return list->topLevelItemCount() == 5; }, 30s));
  EXPECT_EQ(lines().back(), "100.64.0.0\t100.127.255.255");
  EXPECT_TRUE(PumpUntil([&] { return Has(StoredRanges(), "100.64.0.0-100.127.255.255"); }, 10s));

  const auto all = lines();
  const int row =
      static_cast<int>(std::find(all.begin(), all.end(), "172.16.0.0\t172.31.255.255") - all.begin());
  list->setCurrentItem(list->topLevelItem(row));
  QTest::mouseClick(page->Control<QPushButton>(CIpRangesPropPage::kRemove), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return list->topLevelItemCount() == 4; }, 30s));
  EXPECT_FALSE(Has(lines(), "172.16.0.0\t172.31.255.255"));
  EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), row) << "the line that moved into its place";
  EXPECT_TRUE(PumpUntil([&] { return !Has(StoredRanges(), "172.16.0.0-172.31.255.255"); }, 10s));
  const std::vector<std::string> stored = StoredRanges();
  EXPECT_EQ(stored.size(), 4u);
  EXPECT_TRUE(Has(stored, "100.64.0.0-100.127.255.255"));
}

// The Test page against the real engine: its echoes keep the blocks going without the
// page's timer, several in flight, so the figure is the loopback's and not the timer's.
TEST_F(MonitorLinkEngineTest, TheTestPageKeepsBlocksInFlightWithTheRealEngine) {
  StartLinkEngine();
  StartMonitor();
  auto* page = new CTestLan(*m_app);
  PageHost host(*m_app, page);
  page->StartTest();
  page->TickTimer().stop();
  EXPECT_EQ(page->BytesSent(), CTestLan::kMaxQueuedFrames * CTestLan::kBlockBytes);
  // A thousand blocks: ten seconds' worth at one block per tick, with no tick at all.
  ASSERT_TRUE(PumpUntil([&] { return page->BytesReceived() >= 1000 * CTestLan::kBlockBytes; }, 60s))
      << page->BytesReceived();
  page->StopTest();
  const uint64_t sent = page->BytesSent();
  ASSERT_TRUE(PumpUntil([&] { return page->BytesReceived() == sent; }, 30s));
  EXPECT_EQ(page->BytesSent(), sent);
  std::printf("loopback LAN test: %s\n", page->ReceiveResult().toStdString().c_str());
}

}  // namespace
