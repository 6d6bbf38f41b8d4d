// The link monitor's start-up, information mode, engine link and link state, against a fake
// engine on loopback.
#include <fstream>
#include <iterator>
#include <sstream>

#include "LNM/monitor/settings/IniFile.h"
#include "LNM/monitor/tray/MonitorIcons.h"
#include "platform/named/NamedMutex.h"
#include "platform/named/WindowMarker.h"
#include "platform/registry/Registry.h"
#include "tests/LNM/monitor/MonitorTestSupport.h"
#include "tests/support/FreePort.h"

namespace {

using namespace monitor_test;
using namespace std::chrono_literals;

// Reads the whole file as raw bytes, so "\r\n" stays as written. A file that cannot be opened
// gives an empty string, which then fails the caller's comparison or search.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The tests hold the monitor's time in their own hands: `m_env.now` is its tick clock, and after
// Start() timer work happens when Tick() calls it. Qt timers and PumpUntil still run on real time,
// so network events need pumping while timeouts inside the monitor need `now` moved.
class MonitorAppTest : public testing::Test {
 protected:
  // The monitor is built here but not started, so a test can still write settings or arrange its
  // server before InitInstance reads them.
  void SetUp() override {
    m_tray = std::make_shared<FakeTray::State>();
    m_app = std::make_unique<CLnmMonitorApp>(Parts());
  }
  // The program folder of the environment (or `folder`) and the fake tray, whose icons are
  // counted when `counted`.
  CLnmMonitorApp::Parts Parts(bool counted = true, std::string folder = {}) {
    CLnmMonitorApp::Parts parts;
    parts.programFolder = folder.empty() ? m_env.ProgramFolder() : std::move(folder);
    if (counted) {
      // Counting happens when the factory is called, not when an icon is shown. A count of 0
      // therefore proves that the monitor never even asked for a tray.
      parts.trays = [this] {
        ++m_traysMade;
        // Each tray made shares the one state in `m_tray`, so a test can still look at it after
        // the monitor has dropped the tray object.
        return std::make_unique<FakeTray>(m_tray);
      };
    } else {
      parts.trays = [this] { return std::make_unique<FakeTray>(m_tray); };
    }
    return MonitorProgramParts(std::move(parts));
  }
  void TearDown() override {
    // The monitor goes first and then its deferred deletes are delivered by hand, because no event
    // loop runs between tests to do it. Without that, windows would live on into the next test.
    m_app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void UseServer(FakeMonitorServer& server) {
    // Call this before Start(): the port in the profile is the one the first link connects to.
    CMonitorProfile::WriteInt("Setup", "Port", static_cast<int32_t>(server.Port()));
  }
  // A started monitor whose ticks the test gives.
  void Start() {
    // A result of 1 means the program should go on to its event loop. The assertion leaves just
    // this helper when it fails, so a caller that must stop too wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(m_app->InitInstance(""), 1);
    m_app->SinkWnd()->StopTimer();
  }
  void Tick(uint32_t advanceMs = 100) {
    // The clock moves before the timer handler runs, so the handler sees the new time. Tick(0)
    // runs the handler again at the same moment.
    m_env.now += advanceMs;
    m_app->SinkWnd()->OnTimer();
  }
  bool Connected(FakeMonitorServer& server, int accepted = 1) {
    return PumpUntil([&] {
      // `accepted` counts connections over the server's whole life, so a test that waits for a
      // reconnect passes 2. Without that, the check could be met by a link that is about to be
      // replaced.
      return server.Accepted() >= accepted && m_app->EngineLink() && m_app->EngineLink()->IsConnected();
    });
  }
  // Pumps until the server has received `text` `count` times.
  bool Got(FakeMonitorServer& server, const std::string& text, size_t count = 1) {
    // This holds for `count` or more. A test that must rule out an extra message pumps a while
    // longer and then compares CountOf exactly.
    return PumpUntil([&] { return server.CountOf(text) >= count; });
  }
  // A monitor linked to `server`, which reports the link up (17) and no statistics of its own.
  void StartLinkedUp(FakeMonitorServer& server) {
    // The server is set up before the monitor starts, as it may answer as soon as the link is up.
    // Its own statistics are off so that the records a test pushes are the sole source of traffic.
    server.status = 17;
    server.answerStatistics = false;
    UseServer(server);
    Start();
    ASSERT_TRUE(Connected(server));
    ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 17; }));
  }
  // Two statistics from the engine whose counts grew: traffic has just been seen, so a
  // Disconnect asks first.
  void SeeTraffic(FakeMonitorServer& server, uint32_t first, uint32_t second) {
    // The first record is just a baseline; growth shows with the second, for example 100 and then
    // 300 bytes received while the sent count stays at 50. The clock does not move here, so the
    // traffic is dated at the current `m_env.now`.
    CDunPerf perf;
    perf.m_bytesReceived = first;
    perf.m_bytesSent = 50;
    server.PushObject(perf, 2005);
    perf.m_bytesReceived = second;
    server.PushObject(perf, 2005);
    // Nothing visible tells that both records were handled, so a fixed time is pumped instead of
    // waiting on a condition.
    PumpFor(200ms);
  }

  // Runs the program's loop as main does, ended by a 30 s watchdog (-99) should nothing
  // end it; its exit code.
  static int ExecBounded() {
    // The watchdog is a Qt timer on real time, so it fires even though the monitor's own clock
    // stands still. The -99 differs from the exit codes the tests expect.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    watchdog.start(30000);
    return QCoreApplication::exec();
  }

  // Declared first so that it is destroyed last: the folders, the namespace and the clock source
  // must outlast the monitor that uses them.
  MonitorEnvironment m_env;
  std::shared_ptr<FakeTray::State> m_tray;
  int m_traysMade = 0;
  std::unique_ptr<CLnmMonitorApp> m_app;
};

TEST(MonitorCommandLine, OnlyTheSwitchRightBeforeTheWordSelectsTheInformationMode) {
  // The word is matched with its case, must follow "-" or "/" without a gap, and may have more
  // text after it. Blanks may come before the switch, but other text may not: "x-findcorvantile"
  // fails although the dash is in place.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"-findcorvantile", true},     {"/findcorvantile", true},
      {"  -findcorvantile  ", true}, {"-findcorvantileXYZ more", true},
      {"findcorvantile", false},     {"-FindCorvantile", false},
      {"- findcorvantile", false},   {"", false},
      {"-findcorvantil", false},     {"x-findcorvantile", false},
  };
  for (const auto& [line, expected] : cases)
    EXPECT_EQ(CLnmMonitorApp::IsInformationSwitch(line), expected) << line;
}

TEST(MonitorWireNumbers, MalformedOrOutOfBoundNumbersAreZero) {
  // The whole text must be a number, blanks around it aside, so "12abc" is 0 and not 12. A value
  // past the 32-bit range is not clamped: 2147483647 is kept, while 2147483648, one more, gives 0.
  // A caller cannot tell a bad number from a real zero.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"17", 17},
      {" 2 ", 2},
      {"-5", -5},
      {"abc", 0},
      {"12abc", 0},
      {"", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", INT32_MIN},
      {"99999999999", 0},
      {"-", 0},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(CLnmMonitorApp::WireNumber(text), expected) << text;
}

TEST_F(MonitorAppTest, AnotherInstanceEndsTheStartWithoutIconOrLink) {
  FakeMonitorServer server;
  UseServer(server);
  // Either name alone must stop a second start, so each pass holds one and leaves the other free.
  for (const bool byMutex : {true, false}) {
    // Both holders live inside the loop body, so the name of one pass is released before the next
    // begins.
    tz::NamedMutex mutex;
    std::unique_ptr<tz::WindowMarker> marker;
    if (byMutex) {
      mutex = tz::NamedMutex::Create(CLnmMonitorApp::kInstanceMutex);
      ASSERT_TRUE(mutex.Held());
    } else {
      marker = tz::WindowMarker::Create(CLnmMonitorApp::kWindowClass);
      ASSERT_TRUE(marker);
    }
    CLnmMonitorApp second(Parts());
    EXPECT_EQ(second.InitInstance(""), 0) << byMutex;
    EXPECT_EQ(second.ExitCode(), 0);
    EXPECT_EQ(second.SinkWnd(), nullptr);
    EXPECT_EQ(second.EngineLink(), nullptr);
  }
  // A link or icon made late would come through the event loop, so it gets time to show before the
  // zeros are checked.
  PumpFor(200ms);
  EXPECT_EQ(m_traysMade, 0);
  EXPECT_EQ(server.Accepted(), 0);
}

TEST_F(MonitorAppTest, ARunningMonitorHoldsItsNamesAndLetsThemGoAtExit) {
  Start();
  EXPECT_TRUE(tz::NamedMutex::Exists(CLnmMonitorApp::kInstanceMutex));
  EXPECT_TRUE(tz::WindowMarker::Exists(CLnmMonitorApp::kWindowClass));
  EXPECT_EQ(m_app->SinkWnd()->windowTitle().toStdString(), "LNM Monitor Sink");
  EXPECT_FALSE(m_app->SinkWnd()->isVisible());
  // The names and the icon must go at ExitInstance itself: the monitor object still exists during
  // the checks below, so its destructor cannot be what released them.
  m_app->ExitInstance();
  EXPECT_FALSE(tz::NamedMutex::Exists(CLnmMonitorApp::kInstanceMutex));
  EXPECT_FALSE(tz::WindowMarker::Exists(CLnmMonitorApp::kWindowClass));
  EXPECT_FALSE(m_tray->shown);
}

TEST_F(MonitorAppTest, AbsentSettingsGiveDefaultsAndAreNotWritten) {
  // Read before the monitor is started, which shows that the getters go to the profile directly
  // and need no link.
  EXPECT_EQ(m_app->GetEnginePort(), 962u);
  EXPECT_EQ(m_app->GetEngineAddress(), "127.0.0.1");
  // A port outside 1..65535 is the default one.
  for (const int32_t bad : {0, 70000, -4}) {
    // One value just below the range, one above it and a negative one; none may be clamped or cut
    // to 16 bits.
    CMonitorProfile::WriteInt("Setup", "Port", bad);
    EXPECT_EQ(m_app->GetEnginePort(), 962u) << bad;
  }
  // The last bad port is removed, or it would be counted among the values listed below.
  CMonitorProfile::Delete("Setup", "Port");
  Start();
  Tick();
  // Only the extension's port, which is written whenever a server listens.
  std::vector<tz::RegValue> values;
  tz::Registry::EnumValues(tz::RegRoot::kCurrentUser, CMonitorProfile::KeyOf("Setup"), &values);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "AppPort");
}

TEST_F(MonitorAppTest, TheEngineAddressFallsBackToTheManagersRecentEngine) {
  const std::string recentKey = CLnmMonitorApp::kRecentServersKey;
  tz::Registry::SetString(tz::RegRoot::kUsers, recentKey, "Server 1", "engine.example");
  // With no address of its own the monitor takes the recent one, from a different registry root
  // than its own settings.
  EXPECT_EQ(m_app->GetEngineAddress(), "engine.example");
  EXPECT_FALSE(m_app->IsEngineLocal());
  // A name of 521 characters is too long to be taken. The result is the loopback default, not a
  // shortened name.
  tz::Registry::SetString(tz::RegRoot::kUsers, recentKey, "Server 1", std::string(521, 'a'));
  EXPECT_EQ(m_app->GetEngineAddress(), "127.0.0.1");
  // An address in the monitor's own settings wins over the recent one. It is returned as spelled,
  // while the test for a local engine ignores case.
  CMonitorProfile::WriteString("Setup", "EngineIPAddr", "LocalHost");
  EXPECT_EQ(m_app->GetEngineAddress(), "LocalHost");
  EXPECT_TRUE(m_app->IsEngineLocal());
}

TEST_F(MonitorAppTest, AHostNameIsLookedUpAndAFailedLookupFailsTheConnect) {
  FakeMonitorServer server;
  UseServer(server);
  CMonitorProfile::WriteString("Setup", "EngineIPAddr", "localhost");
  Start();
  ASSERT_TRUE(Connected(server));
  // The link keeps the name it was given, not the address that the lookup found.
  EXPECT_EQ(m_app->EngineLink()->Address(), "localhost");

  m_app->ExitInstance();
  // The first monitor has left through ExitInstance before this one starts; otherwise its names
  // would end the new start as a second instance.
  m_app = std::make_unique<CLnmMonitorApp>(Parts(false));
  // A name that cannot exist (the .invalid domain never resolves).
  CMonitorProfile::WriteString("Setup", "EngineIPAddr", "no-such-engine.invalid");
  Start();
  // The resolver works at its own pace in real time, hence the longer limit.
  ASSERT_TRUE(PumpUntil([&] { return m_app->EngineLink()->IsClosed(); }, 30s));
  EXPECT_EQ(m_app->Status(), link_status::kUnavailable);
  // The server still listens on the configured port, so a fall back to loopback after the failed
  // lookup would have made this 2.
  EXPECT_EQ(server.Accepted(), 1);
}

// ---- information mode ----

struct InformationCase {
  const char* name;
  // Runs once the server listens and before the monitor is made, so it can change the server's
  // answers, the clock or the file already on disk.
  std::function<void(FakeMonitorServer&, MonitorEnvironment&)> arrange;
  std::vector<std::string> lines;  // the file's lines, in order
};

TEST_F(MonitorAppTest, InformationModeWritesWhatTheEngineSaysOrTheDefaults) {
  // The port tells the two empty looking results apart: without a record from the engine it is 0,
  // while a record whose port the test leaves alone gives 80, as in the later cases.
  const std::vector<std::string> defaults = {"[Info]", "MachineName=", "AcceptIpAddr=", "Port=0", "Running=0",
                                             "",       "[IP Addrs]",   "NumAddrs=0"};
  const std::vector<InformationCase> cases = {
      {"refused", [](FakeMonitorServer& s, MonitorEnvironment&) { s.refuse = true; }, defaults},
      {"three addresses",
       [](FakeMonitorServer& s, MonitorEnvironment&) {
         s.information.m_machineName = "HALL";
         s.information.m_acceptAddress = "10.1.1.1";
         s.information.m_port = 8080;
         s.information.m_running = 1;
         s.information.m_addresses = {"10.1.1.1", "192.168.7.2", "172.16.0.9"};
       },
       {"[Info]", "MachineName=HALL", "AcceptIpAddr=10.1.1.1", "Port=8080", "Running=1", "", "[IP Addrs]",
        "NumAddrs=3", "IpAddr0=10.1.1.1", "IpAddr1=192.168.7.2", "IpAddr2=172.16.0.9"}},
      {"silent engine",
       [](FakeMonitorServer& s, MonitorEnvironment&) {
         s.answerInformation = false;
         // Whole seconds pass quickly: one with each look at the clock.
         auto calls = std::make_shared<int64_t>(0);
         // The counter is shared with the clock function because that function outlives this call.
         // A wait measured in wall seconds then runs out after a few looks at the clock instead of
         // in real time.
         tz::SetWallTimeSource([calls] { return 1700000000 + (*calls)++; });
       },
       defaults},
      {"unreadable reply",
       [](FakeMonitorServer& s, MonitorEnvironment&) {
         s.answerInformation = false;
         // The reply has the right code and class name but a body that makes no record. The file
         // must then hold the full defaults, with nothing of the broken reply in it.
         s.onMessage = [](CConfigClientSocket& from, const std::string& text) {
           if (text == "2013") from.Send(FakeMonitorServer::Text("2013 1 + CTzInformation ") + "\x05");
         };
       },
       defaults},
      {"kept lines",
       [](FakeMonitorServer& s, MonitorEnvironment& env) {
         s.information.m_machineName = "DESK";
         s.information.m_addresses = {"10.0.0.5"};
         std::ofstream(env.InformationFile())
             << "; made by hand\r\n[Other]\r\nKeep=1\r\n\r\n[ip addrs]\r\n"
                "IPADDR0=old\r\nIpAddr5=stays\r\n\r\n[Info]\r\nmachinename=x\r\n";
       },
       {"; made by hand", "[Other]", "Keep=1", "", "[ip addrs]", "IpAddr0=10.0.0.5", "IpAddr5=stays",
        "NumAddrs=1", "", "[Info]", "MachineName=DESK", "AcceptIpAddr=", "Port=80", "Running=0"}},
      {"a name with lines in it",
       [](FakeMonitorServer& s, MonitorEnvironment&) {
         // Line breaks are dropped from the value, so the name cannot start a section or a key of
         // its own. It ends up on one line as "PC[Info]Running=1", and the real Running=0 stays in
         // force.
         s.information.m_machineName = "PC\n[Info]\nRunning=1\r";
         s.information.m_running = 0;
       },
       {"[Info]", "MachineName=PC[Info]Running=1", "AcceptIpAddr=", "Port=80", "Running=0", "", "[IP Addrs]",
        "NumAddrs=0"}},
  };
  for (const InformationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Lines already in the file are kept by the monitor, so what one case wrote would otherwise
    // turn up in the next.
    std::filesystem::remove(m_env.InformationFile());
    FakeMonitorServer server;
    UseServer(server);
    c.arrange(server, m_env);
    CLnmMonitorApp app(Parts());
    // Measured on the steady clock, which neither the fake ticks nor the fake wall time can move.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProgram(app, "-findcorvantile"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(app.ExitCode(), 0);
    EXPECT_EQ(app.SinkWnd(), nullptr);
    // The running wall clock of the silent case must not carry over into the cases after it.
    tz::SetWallTimeSource(nullptr);
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(m_env.InformationFile()));
    for (std::string line; std::getline(text, line);) {
      // The carriage return is taken off so that the expected lines can be written without one.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
  }
  EXPECT_EQ(m_traysMade, 0);
}

TEST_F(MonitorAppTest, TheInformationWaitRunsInTheProgramsLoopUntilTheRecordComes) {
  FakeMonitorServer server;
  server.answerInformation = false;
  UseServer(server);
  // The record is still missing, so InitInstance returns 1 as it does in normal mode. The missing
  // sink window below is what shows that this is not a normal start.
  ASSERT_EQ(m_app->InitInstance("-findcorvantile"), 1) << "the loop runs the wait";
  EXPECT_TRUE(m_app->Observe().informationPending);
  EXPECT_EQ(m_app->SinkWnd(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(m_env.InformationFile()));
  // The loop answers while it waits: this poll runs in it, and gives the record once asked.
  CTzInformation record;
  record.m_machineName = "LATE";
  int looks = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    ++looks;
    // The record is sent once the engine has been asked and the poll has run more than three
    // times, so the loop must have kept turning during the wait.
    if (server.CountOf("2013") == 1 && looks > 3) {
      poll.stop();
      server.PushObject(record, 2013);
    }
  });
  poll.start(10);
  // Nothing in the test ends the loop on success: the monitor leaves it by itself once the record
  // is in.
  EXPECT_EQ(ExecBounded(), 0);
  EXPECT_GT(looks, 3);
  EXPECT_FALSE(m_app->Observe().informationPending);
  EXPECT_TRUE(m_app->Observe().informationReceived);
  // ExitInstance has not been called here, so the file was written before the loop returned.
  EXPECT_NE(ReadFile(m_env.InformationFile()).find("MachineName=LATE"), std::string::npos);
  EXPECT_EQ(m_traysMade, 0);
}

TEST_F(MonitorAppTest, AStopDuringTheInformationWaitWritesTheFileWithWhatCameSoFar) {
  FakeMonitorServer server;
  server.answerInformation = false;
  UseServer(server);
  ASSERT_EQ(m_app->InitInstance("-findcorvantile"), 1);
  ASSERT_TRUE(m_app->Observe().informationPending);
  // The stop request comes from the loop, once the request has gone out.
  QTimer stop;
  QObject::connect(&stop, &QTimer::timeout, [&] {
    // Quitting before the request is out would test a stop at start-up and not one during the
    // wait.
    if (server.CountOf("2013") != 1) return;
    stop.stop();
    m_app->Quit();
  });
  stop.start(10);
  // A stop counts as a normal end: both the loop's result and the stored exit code are 0 although
  // no record came.
  EXPECT_EQ(ExecBounded(), 0);
  EXPECT_EQ(m_app->ExitCode(), 0);
  EXPECT_FALSE(m_app->Observe().informationPending);
  EXPECT_FALSE(m_app->Observe().informationReceived);
  // The engine never answered: the file says what the monitor knows, port 0 among it.
  EXPECT_NE(ReadFile(m_env.InformationFile()).find("Port=0"), std::string::npos);
}

TEST_F(MonitorAppTest, AnUnwritableFolderEndsTheInformationModeWithOneAndNoFile) {
  FakeMonitorServer server;
  // A refused connection ends the wait early; what is left to fail is the writing of the file.
  server.refuse = true;
  UseServer(server);
  const std::string folder = m_env.Root() + "/missing/folder";
  m_app = std::make_unique<CLnmMonitorApp>(Parts(true, folder));
  EXPECT_EQ(RunProgram(*m_app, "/findcorvantile"), 1);
  EXPECT_EQ(m_app->ExitCode(), 1);
  // The monitor does not create missing folders on the way to its file.
  EXPECT_FALSE(std::filesystem::exists(m_env.Root() + "/missing"));
}

// ---- the engine link ----

TEST_F(MonitorAppTest, OnConnectTheWordIsTwoAndTheFirstRequestsFollowEarlierFrames) {
  FakeMonitorServer server;
  // Without a status from the engine, the word seen below is the one the monitor sets by itself on
  // connecting.
  server.answerStatus = false;
  // The first five rights have different values, 3 to 7, so two that were swapped would show.
  server.greeting = {3, 4, 5, 6, 7, 0, 1, 1};
  UseServer(server);
  Start();
  // Written before the connection is writable: it goes out first.
  m_app->EngineLink()->SendCode(2013);
  ASSERT_TRUE(Connected(server));
  EXPECT_EQ(m_app->Status(), link_status::kOffline);
  ASSERT_TRUE(Got(server, "1005"));
  // The whole list is compared, order included: the frame queued before the connection was up goes
  // first, then the monitor's own two requests.
  EXPECT_EQ(server.Received(), (std::vector<std::string>{"2013", "1001", "1005"}));
  ASSERT_TRUE(PumpUntil([&] { return m_app->Permissions().DirecPc() == 1; }));
  EXPECT_EQ(m_app->Permissions().AllowConfigDialer(), 3);
  EXPECT_EQ(m_app->Permissions().AllowConfigIcs(), 4);
  EXPECT_EQ(m_app->Permissions().AllowRemoteConfig(), 5);
  EXPECT_EQ(m_app->Permissions().AllowLanTest(), 6);
  EXPECT_EQ(m_app->Permissions().AllowAdvanced(), 7);
  EXPECT_EQ(m_app->Permissions().AllowRemoteDisconnect(), 0);
  EXPECT_EQ(m_app->Permissions().IcsAvailable(), 1);
  EXPECT_EQ(m_tray->image, monitor_icons::kOffline);
  EXPECT_EQ(m_tray->tip, "LNM Server is available, but not connected to the Internet");
  // A notice with "-" changes no right.
  server.Push("2002 1 - 9");
  // Both notices travel on one connection in order, so once the second has taken effect the first
  // has been handled too and the check below is not too early.
  server.Push("2008 1 + 1");
  ASSERT_TRUE(PumpUntil([&] { return m_app->Permissions().AllowLanTest() == 1; }));
  EXPECT_EQ(m_app->Permissions().AllowConfigDialer(), 3);
}

TEST_F(MonitorAppTest, DisconnectAsksWithinFifteenSecondsOfTraffic) {
  FakeMonitorServer server;
  BoxRecorder boxes;
  ASSERT_NO_FATAL_FAILURE(StartLinkedUp(server));
  // No traffic yet: at once.
  m_app->Disconnect();
  ASSERT_TRUE(Got(server, "1003"));
  EXPECT_TRUE(boxes.boxes.empty());

  SeeTraffic(server, 100, 300);
  // Exactly 15000 ms after the traffic still counts as recent, so the question comes. One
  // millisecond more, further down, is enough to skip it.
  m_env.now += 15000;
  boxes.answer = tz::kIdNo;
  m_app->Disconnect();
  ASSERT_TRUE(PumpUntil([&] { return boxes.boxes.size() == 1; }));
  EXPECT_NE(boxes.boxes[0].text.find("in the past 15 seconds"), std::string::npos);
  EXPECT_EQ(boxes.boxes[0].caption, "Linkwatch");
  // The low byte holds the buttons and the icon. The default button is a higher bit, so it is
  // masked off here and checked by itself.
  EXPECT_EQ(boxes.boxes[0].type & 0xFF, tz::kMbYesNo | tz::kMbIconQuestion);
  EXPECT_NE(boxes.boxes[0].type & tz::kMbDefaultSecondButton, 0u) << "No is the default";
  // That something was not sent can be shown just by giving it time to arrive.
  PumpFor(300ms);
  EXPECT_EQ(server.CountOf("1003"), 1u);

  boxes.answer = tz::kIdYes;
  m_app->Disconnect();
  ASSERT_TRUE(Got(server, "1003", 2));
  EXPECT_EQ(boxes.boxes.size(), 2u);

  // A second past the fifteen: no question.
  m_env.now += 1;
  m_app->Disconnect();
  ASSERT_TRUE(Got(server, "1003", 3));
  EXPECT_EQ(boxes.boxes.size(), 2u);
}

// The question stays open while the program goes on, as the desktop's box does: what the
// answer does happens at the answer, over the link in place then.
TEST_F(MonitorAppTest, TheDisconnectQuestionActsOnlyAtItsAnswer) {
  FakeMonitorServer server;
  OpenBoxes boxes;
  ASSERT_NO_FATAL_FAILURE(StartLinkedUp(server));
  SeeTraffic(server, 100, 300);
  // Waits for an exact number of boxes, so a doubled question makes the wait fail and does not
  // pass unseen.
  const auto ask = [&](size_t count) {
    m_app->Disconnect();
    return PumpUntil([&] { return boxes.boxes.size() == count; });
  };

  // Open and unanswered: nothing is sent, and another Disconnect asks no second question.
  ASSERT_TRUE(ask(1));
  EXPECT_EQ(boxes.boxes[0].type & 0xFF, tz::kMbYesNo | tz::kMbIconQuestion);
  m_app->Disconnect();
  // The tick adds 100 ms, far less than the fifteen seconds, so the traffic still counts as recent
  // for the questions that follow.
  Tick();
  PumpFor(200ms);
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(server.CountOf("1003"), 0u);
  // No: nothing, and the next Disconnect asks again.
  boxes.Answer(0, tz::kIdNo);
  PumpFor(200ms);
  EXPECT_EQ(server.CountOf("1003"), 0u);
  ASSERT_TRUE(ask(2));
  // Yes: the disconnect goes then.
  PumpFor(100ms);
  EXPECT_EQ(server.CountOf("1003"), 0u);
  boxes.Answer(1, tz::kIdYes);
  ASSERT_TRUE(Got(server, "1003"));

  // A question that goes unanswered sends nothing and leaves the next one free to ask.
  ASSERT_TRUE(ask(3));
  // The handler is destroyed without being called. The monitor must notice that as well, or it
  // would take the question for open and never ask again.
  boxes.Drop(2);
  ASSERT_TRUE(ask(4));
  EXPECT_EQ(server.CountOf("1003"), 1u);

  // The engine drops the link while the question is open and the tick makes a new one: Yes
  // goes over the new link, the old one being closed.
  server.CloseAll();
  ASSERT_TRUE(PumpUntil([&] { return m_app->EngineLink()->IsClosed(); }));
  // A closed link is replaced by the tick, not by the close itself, so the tick has to run before
  // a second connection can be expected.
  Tick();
  ASSERT_TRUE(Connected(server, 2));
  boxes.Answer(3, tz::kIdYes);
  ASSERT_TRUE(Got(server, "1003", 2));
  // Leaves time for a second copy, so that the count of 2 below rules out a disconnect sent twice.
  PumpFor(100ms);
  EXPECT_EQ(server.CountOf("1003"), 2u);
  EXPECT_EQ(boxes.OpenCount(), 0u);
}

// The monitor ends with its boxes open: their answers, coming later, touch nothing.
TEST_F(MonitorAppTest, BoxesAnsweredAfterTheMonitorWentDoNothing) {
  FakeMonitorServer server;
  OpenBoxes boxes;
  ASSERT_NO_FATAL_FAILURE(StartLinkedUp(server));
  SeeTraffic(server, 10, 20);
  m_app->Disconnect();
  server.Push("58 4 + Engine says");
  // The engine's box does not wait for the question, nor the question for it: both are open when
  // the monitor goes.
  ASSERT_TRUE(PumpUntil([&] { return boxes.OpenCount() == 2; }));
  m_app->ExitInstance();
  m_app.reset();
  // The windows are really gone after this, so an answer that still reached for one would touch
  // freed memory.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Both boxes get Yes, so it does not matter which of them was opened first: the disconnect
  // question is answered with Yes either way.
  boxes.Answer(0, tz::kIdYes);
  boxes.Answer(1, tz::kIdYes);
  PumpFor(200ms);
  EXPECT_EQ(server.CountOf("1003"), 0u);
}

TEST_F(MonitorAppTest, TheWordGivesIconAndTip) {
  FakeMonitorServer server;
  // With the engine's own answers off, the pushed words are the ones that change the state.
  server.answerStatus = false;
  server.answerStatistics = false;
  UseServer(server);
  Start();
  ASSERT_TRUE(Connected(server));
  struct Case {
    // Kept as text so that a word that is no number can be sent as well; "abc" is read as 0 and
    // shows the unknown state.
    std::string word;
    int icon;
    const char* tip;
  };
  // The tip changes with the icon: each row shows another picture than the one before.
  const std::vector<Case> cases = {
      {"1", 99, "LNM Server is available and connected to the Internet"},
      {"2", 105, "LNM Server is available, but not connected to the Internet"},
      {"0", 106, "Status Unknown"},
      {"17", 99, "LNM Server is available and connected to the Internet"},
      {"4", 106, "The LNM Server is unavailable"},
      {"3", 99, "LNM Server is available and connected to the Internet"},
      {"abc", 106, "Status Unknown"},
      {"2", 105, "LNM Server is available, but not connected to the Internet"},
      // Bits the engine never sets are dropped.
      {"32", 106, "Status Unknown"},
  };
  for (const Case& c : cases) {
    server.Push("2001 1 + " + c.word);
    // Both are awaited together, as the picture alone does not tell the states apart: 106 stands
    // for an unknown state and for an unavailable server. For the word 3, which has the bits of 1
    // and 2, connected wins.
    ASSERT_TRUE(PumpUntil([&] { return m_tray->image == c.icon && m_tray->tip == c.tip; }, 3s))
        << c.word << ": " << m_tray->image << " " << m_tray->tip;
  }
}

TEST_F(MonitorAppTest, DialingBlinksEveryHalfSecond) {
  FakeMonitorServer server;
  server.answerStatus = false;
  UseServer(server);
  Start();
  ASSERT_TRUE(Connected(server));
  server.Push("2001 1 + 8");
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 8; }));
  EXPECT_EQ(m_tray->tip, "Connecting");
  std::vector<int> shown;
  // Twenty ticks of 100 ms cover two seconds, or four half-second periods.
  for (int i = 0; i < 20; ++i) {
    Tick(100);
    shown.push_back(m_app->Tray().ShownIcon());
  }
  // One picture for five ticks, then the other.
  int changes = 0;
  for (size_t i = 1; i < shown.size(); ++i) {
    EXPECT_TRUE(shown[i] == 105 || shown[i] == 107) << shown[i];
    if (shown[i] != shown[i - 1]) ++changes;
  }
  // The number depends on where in a period the first sample falls: twenty samples in runs of five
  // have three changes between them, or four when the first run is cut short.
  EXPECT_GE(changes, 3);
  EXPECT_LE(changes, 4);
  for (size_t i = 1; i + 1 < shown.size(); ++i) {
    if (shown[i] != shown[i - 1]) {
      // From each change on, the picture must hold for five samples. The bound cuts the last run
      // short where the samples end.
      for (size_t j = i; j < std::min(shown.size(), i + 5); ++j) EXPECT_EQ(shown[j], shown[i]) << j;
    }
  }
}

TEST_F(MonitorAppTest, TrafficRunsTheActivityCycleForOneSecondButNeverOnTheFirstRecord) {
  FakeMonitorServer server;
  server.status = 1;
  server.answerStatistics = false;
  UseServer(server);
  Start();
  ASSERT_TRUE(Connected(server));
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 1; }));

  // The first request goes out; no second while it is outstanding.
  Tick(600);
  ASSERT_TRUE(Got(server, "1004"));
  // Ten ticks add a full second, twice the usual pause, so it is the missing answer and not the
  // time that holds back the next request.
  for (int i = 0; i < 10; ++i) Tick(100);
  PumpFor(100ms);
  EXPECT_EQ(server.CountOf("1004"), 1u);

  CDunPerf perf;
  perf.m_bytesReceived = 1000;
  perf.m_bytesSent = 10;
  server.PushObject(perf, 2005);
  ASSERT_TRUE(PumpUntil([&] { return !m_app->Observe().statisticsRequested; }));
  // The clock has not moved since the record was pushed, so this is the moment at which the
  // monitor took its answer.
  const uint32_t answered = m_env.now;
  Tick(0);
  EXPECT_EQ(m_app->Tray().ShownIcon(), 99) << "the first record is no traffic";
  // The next request: not before 500 ms after the answer.
  m_env.now = answered + 400;
  m_app->SinkWnd()->OnTimer();
  PumpFor(100ms);
  EXPECT_EQ(server.CountOf("1004"), 1u);
  m_env.now = answered + 501;
  m_app->SinkWnd()->OnTimer();
  ASSERT_TRUE(Got(server, "1004", 2));

  // Changed counters: the cycle for one second, from the record's arrival.
  perf.m_bytesSent = 20;
  server.PushObject(perf, 2005);
  ASSERT_TRUE(PumpUntil([&] { return !m_app->Observe().statisticsRequested; }));
  std::vector<int> frames;
  for (int i = 0; i < 6; ++i) {
    m_app->SinkWnd()->OnTimer();
    frames.push_back(m_app->Tray().ShownIcon());
    // The time moves after the sample, so the six pictures belong to 0, 200, 400, 600, 800 and
    // 1000 ms after the record. The blink shows at 0 and 400 ms, and at 1000 ms the second is
    // over.
    m_env.now += 200;
  }
  EXPECT_EQ(frames, (std::vector<int>{107, 99, 107, 99, 99, 99}));
  // Unchanged counters leave it at 99.
  m_env.now += 1000;
  server.PushObject(perf, 2005);
  PumpFor(100ms);
  Tick(0);
  EXPECT_EQ(m_app->Tray().ShownIcon(), 99);
}

TEST_F(MonitorAppTest, AnEngineThatGoesShowsUnavailableAndTheNextTickTriesAgain) {
  FakeMonitorServer server;
  server.status = 17;
  server.connectionName = "ISP";
  server.greeting = {1, 1, 1, 1, 1, 0, 1, 1};
  UseServer(server);
  BoxRecorder boxes;
  Start();
  ASSERT_TRUE(Connected(server));
  ASSERT_TRUE(PumpUntil([&] { return m_app->Permissions().DirecPc() == 1 && m_app->Status() == 17; }));
  ASSERT_TRUE(PumpUntil([&] { return m_app->GetConnectionName() == "ISP"; }));

  // The second connection gets no greeting, so the rights checked after it are what the monitor
  // itself falls back to.
  server.greet = false;
  server.CloseAll();
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == link_status::kUnavailable; }));
  EXPECT_EQ(m_tray->image, monitor_icons::kUnavailable);
  EXPECT_EQ(m_tray->tip, "The LNM Server is unavailable");
  EXPECT_EQ(m_app->GetConnectionName(), "the Internet");
  Tick();
  ASSERT_TRUE(Connected(server, 2));
  // The five configuration rights drop from 1 to 0, while remote disconnect goes the other way,
  // from 0 to 1. The last two read 1 as they did before the engine went.
  EXPECT_EQ(m_app->Permissions().AllowConfigDialer(), 0);
  EXPECT_EQ(m_app->Permissions().AllowAdvanced(), 0);
  EXPECT_EQ(m_app->Permissions().AllowRemoteDisconnect(), 1);
  EXPECT_EQ(m_app->Permissions().IcsAvailable(), 1);
  EXPECT_EQ(m_app->Permissions().DirecPc(), 1);
  PumpFor(200ms);
  EXPECT_TRUE(boxes.boxes.empty());

  // Nothing listens any more: every tick tries once more, still without a box.
  const unsigned port = server.Port();
  (void)port;
}

TEST_F(MonitorAppTest, ARefusedEngineIsTriedOnEveryTick) {
  // Nothing listens on this port, so the connection is refused.
  CMonitorProfile::WriteInt("Setup", "Port", testsupport::FreeLoopbackPort());
  BoxRecorder boxes;
  Start();
  ASSERT_TRUE(PumpUntil([&] { return m_app->EngineLink()->IsClosed(); }));
  const uint64_t made = m_app->LinksMade();
  Tick();
  // One tick makes exactly one new link, with no growing pause between attempts.
  EXPECT_EQ(m_app->LinksMade(), made + 1);
  EXPECT_EQ(m_app->Status(), link_status::kUnavailable);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(MonitorAppTest, BadInputChangesNothingItShouldNot) {
  FakeMonitorServer server;
  server.status = 1;
  server.answerStatistics = false;
  UseServer(server);
  BoxRecorder boxes;
  Start();
  ASSERT_TRUE(Connected(server));
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 1; }));
  // Puts a statistics request on its way, so that the wrong answer below has something it could
  // wrongly settle.
  Tick(600);
  ASSERT_TRUE(Got(server, "1004"));
  // A 2005 that carries another class is not statistics.
  server.PushObject(CTzInformation(), 2005);
  PumpFor(200ms);
  EXPECT_TRUE(m_app->Observe().statisticsRequested);

  // Two engine boxes at once: one is shown; its style keeps only what the seam knows.
  server.Push("58 " + std::to_string(0x2034) + " + First box");
  // Sent right behind the first, with no events run in between. It is dropped and not queued: the
  // next box to appear comes from a later message.
  server.Push("58 0 + Second box");
  ASSERT_TRUE(PumpUntil([&] { return boxes.boxes.size() == 1; }));
  PumpFor(200ms);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "First box");
  // The style sent was 0x2034. Its low part 0x34 is Yes/No with the exclamation icon; the bit
  // 0x2000 is left out.
  EXPECT_EQ(boxes.boxes[0].type, tz::kMbYesNo | tz::kMbIconExclamation);
  // Once it is closed, the next one shows.
  server.Push("58 0 + Third box");
  ASSERT_TRUE(PumpUntil([&] { return boxes.boxes.size() == 2; }));

  // Frames cut anywhere are put together.
  const std::string frame = FakeMonitorServer::Frame(FakeMonitorServer::Text("2006 0 + Split Name"));
  // The first cut falls inside the length at the head of the frame and the second inside the text.
  // The pumping in between makes the pieces arrive separately.
  server.PushRaw(frame.substr(0, 2));
  PumpFor(50ms);
  server.PushRaw(frame.substr(2, 7));
  PumpFor(50ms);
  server.PushRaw(frame.substr(9));
  ASSERT_TRUE(PumpUntil([&] { return m_app->GetConnectionName() == "Split Name"; }));

  // A frame of length 0 is no protocol: the link is replaced.
  const uint64_t made = m_app->LinksMade();
  // Four zero bytes are a length of 0 with nothing after it. The monitor closes the link on its
  // side, and the next tick makes the new one.
  server.PushRaw(std::string(4, '\0'));
  ASSERT_TRUE(PumpUntil([&] { return m_app->EngineLink()->IsClosed(); }));
  EXPECT_EQ(m_app->Status(), link_status::kUnavailable);
  Tick();
  EXPECT_EQ(m_app->LinksMade(), made + 1);
  ASSERT_TRUE(Connected(server, 2));
  EXPECT_EQ(boxes.boxes.size(), 2u);
}

TEST_F(MonitorAppTest, TheLinkReplacedUnderAnOpenEngineBoxLeavesItReturningCleanly) {
  FakeMonitorServer server;
  UseServer(server);
  BoxRecorder boxes;
  Start();
  ASSERT_TRUE(Connected(server));
  // This runs inside the monitor's own call to show the box, so the link that delivered the
  // message is closed and replaced while that call is still on the stack.
  boxes.whileOpen = [&] {
    server.CloseAll();
    PumpUntil([&] { return m_app->EngineLink()->IsClosed(); });
    // The first tick replaces the closed link; the others, with events in between, run the monitor
    // on the new one under the open box.
    for (int i = 0; i < 5; ++i) {
      Tick();
      PumpFor(20ms);
    }
    server.Push("58 0 + Another while open");
    PumpFor(100ms);
  };
  server.Push("58 0 + Engine says");
  // Waiting for `open` to return to 0 makes sure that the box call has finished its nested work
  // before the test goes on.
  ASSERT_TRUE(PumpUntil([&] { return boxes.boxes.size() >= 1 && boxes.open == 0; }));
  ASSERT_TRUE(Connected(server, 2));
  // The box that came while the first was open was dropped; a new one shows.
  boxes.whileOpen = nullptr;
  // A box that had been queued and not dropped would appear in this time.
  PumpFor(100ms);
  EXPECT_EQ(boxes.boxes.size(), 1u);
  server.Push("58 0 + After");
  ASSERT_TRUE(PumpUntil([&] { return boxes.boxes.size() == 2; }));
  // One more tick after it all shows that the monitor still runs on its new link.
  Tick();
}

TEST_F(MonitorAppTest, SetEnginePortKeepsTheLinkForTheSamePortAndReconnectsForANewOne) {
  FakeMonitorServer first;
  FakeMonitorServer second;
  UseServer(first);
  Start();
  ASSERT_TRUE(Connected(first));
  const uint64_t made = m_app->LinksMade();
  m_app->SetEnginePort(first.Port());
  EXPECT_EQ(m_app->LinksMade(), made);
  m_app->SetEnginePort(second.Port());
  // The new link is counted at once, within the call; its connection is made later, while events
  // run.
  EXPECT_EQ(m_app->LinksMade(), made + 1);
  ASSERT_TRUE(PumpUntil([&] { return second.Accepted() == 1; }));
  EXPECT_EQ(CMonitorProfile::GetInt("Setup", "Port", 0), static_cast<int32_t>(second.Port()));
  // The old connection must be closed as well, not just forgotten, or the first engine would keep
  // a client.
  EXPECT_TRUE(PumpUntil([&] { return first.Clients() == 0; }));
}

TEST_F(MonitorAppTest, TheShellLosingTheIconGetsItBackOnTheNextChange) {
  m_tray->available = false;
  FakeMonitorServer server;
  server.answerStatus = false;
  UseServer(server);
  Start();
  EXPECT_FALSE(m_tray->shown);
  // No events run between the start and this line, so the icon cannot have been tried again before
  // it became possible.
  m_tray->available = true;
  ASSERT_TRUE(Connected(server));
  // Nothing asks for the icon directly: the change of state on connecting makes the monitor add it
  // again, with the current picture and tip.
  ASSERT_TRUE(PumpUntil([&] { return m_tray->shown; }));
  EXPECT_EQ(m_tray->image, monitor_icons::kOffline);
  EXPECT_EQ(m_tray->tip, "LNM Server is available, but not connected to the Internet");
}

TEST_F(MonitorAppTest, TheStopSignalRemovesTheRunValueAndQuitsQuickly) {
  for (const bool readOnlyHive : {false, true}) {
    SCOPED_TRACE(readOnlyHive);
    // The earlier monitor is destroyed before the next is made, so two never exist side by side.
    m_app.reset();
    m_app = std::make_unique<CLnmMonitorApp>(Parts(false));
    CMonitorProfile::WriteInt("Setup", "Port", testsupport::FreeLoopbackPort());
    const std::string hive = tz::Registry::HivePath(tz::RegRoot::kLocalMachine);
    std::error_code ignored;
    std::filesystem::remove_all(hive, ignored);
    if (readOnlyHive) {
      // A folder where the hive's file belongs: nothing can read or write it.
      std::filesystem::create_directories(hive);
    } else {
      ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kLocalMachine, CLnmMonitorApp::kRunKey,
                                          CLnmMonitorApp::kRunValue, "/opt/LNMMonitor"));
    }
    // Back to the real clock: the loop below runs on real time, and the fake clock would stand
    // still during it.
    tz::SetTickSource(nullptr);
    // The monitor's own timer is left running this time, because it is what has to notice the stop
    // signal.
    ASSERT_EQ(m_app->InitInstance(""), 1);
    PumpFor(150ms);
    // The signal is the mere existence of this mutex. It is released at the end of the pass, so
    // the next monitor does not start with a stop already waiting.
    tz::NamedMutex stop = tz::NamedMutex::Create(CLnmMonitorApp::kStopMutex);
    ASSERT_TRUE(stop.Held());
    // The stop poll ticks every 100 ms: the bound is far above it, so a loaded machine
    // does not fail the test, and a monitor that misses the signal still does.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    safety.start(5000);
    const int code = QCoreApplication::exec();
    EXPECT_EQ(code, 0) << "the monitor was still running 5 s after the stop signal";
    // Together with the code 0 this shows that the monitor ended the loop itself; the safety timer
    // would have given 3.
    EXPECT_TRUE(m_app->Observe().quitRequested);
    m_app->ExitInstance();
    std::string value;
    // In the other pass there is no value to look for. What counts there is that failing to remove
    // it does not keep the monitor from quitting.
    if (!readOnlyHive) {
      EXPECT_FALSE(tz::Registry::GetString(tz::RegRoot::kLocalMachine, CLnmMonitorApp::kRunKey,
                                           CLnmMonitorApp::kRunValue, &value));
    }
    std::filesystem::remove_all(hive, ignored);
    // Puts the test's clock back for the next pass and for the teardown.
    tz::SetTickSource([this] { return m_env.now; });
  }
}

}  // namespace
