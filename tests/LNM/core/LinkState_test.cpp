// The link engine's link state, dialing and statistics, seen by monitors on real sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LNM/core/DirecPC.h"
#include "LNM/core/EngineSinkWnd.h"
#include "LNM/core/LnmEngineApp.h"
#include "LNM/shared/DialerState.h"
#include "LNM/shared/DunPerf.h"
#include "LNM/shared/IpRange.h"
#include "common/dialer/RasDialerThread.h"
#include "common/records/DodEntry.h"
#include "common/records/ObjectMessage.h"
#include "common/settings/PasswordText.h"
#include "platform/mib2/Mib2.h"
#include "platform/ras/RasService.h"
#include "platform/registry/Registry.h"
#include "tests/LNM/core/MonitorPeer.h"
#include "tests/common/dialer/DialerTestSupport.h"
#include "tests/platform/mib2/Mib2Fixture.h"
#include "tests/support/FreePort.h"
#include "tests/support/LinkEngine.h"

namespace {

using namespace std::chrono_literals;
using dialer_test::FakeTick;
using dialer_test::ScriptDirs;
using lnm_test::Monitor;
using lnm_test::PumpFor;
using lnm_test::PumpUntil;

constexpr char kSetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\Setup";
// Values written here after Start() are followed by LoadDialSettings() in the tests that need the
// running engine to use them.
constexpr char kDialKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\DialOnDemand";

// The tests share one engine object, so a test has to leave it shut down for the next one.
CLnmEngineApp& App() {
  return testsupport::LinkEngine();
}

// A satellite control whose state the test sets.
struct FakeControl : CDirecPcControl {
  // Static because the engine gets its own instance from the factory, out of the test's reach;
  // atomic so that a read from another thread is well defined.
  static inline std::atomic<int16_t> state{0};
  static inline std::atomic<int> connects{0};
  int32_t Connect() override { return ++connects; }
  int32_t Disconnect() override { return 0; }
  int16_t State() override { return state; }
};

// The closing zero byte is part of the frame, so Status(17) is the text "2001 1 + 17" and one more
// byte.
std::string Status(int value) {
  return "2001 1 + " + std::to_string(value) + std::string(1, '\0');
}

std::vector<CDialerState> DialerStates(Monitor& monitor) {
  std::vector<CDialerState> states;
  // A frame that does not parse is skipped, so the result can be shorter than the number of 2004
  // frames.
  for (const std::string& frame : monitor.Codes("2004")) {
    if (auto record = CObjectMessage::Receive<CDialerState>(frame)) states.push_back(*record);
  }
  return states;
}

class LinkStateTest : public testing::Test {
 protected:
  // The port, the address and the factories are set before Initialize(), so the engine starts with
  // them, and the monitor connects last. A test sets the first route before calling this when the
  // first poll must see it.
  void Start(const std::string& script, bool direcPc = false) {
    // Assigning alone would build the new directories first and destroy the old ones afterwards;
    // the reset makes sure the old object is gone before the new one starts.
    m_dirs.reset();
    m_dirs = std::make_unique<ScriptDirs>(script);
    m_port = static_cast<unsigned>(testsupport::FreeLoopbackPort());
    tz::Registry::SetDword(tz::RegRoot::kUsers, kSetupKey, "Port", m_port);
    // One socket: the local one on the same address cannot bind and goes.
    tz::Registry::SetString(tz::RegRoot::kUsers, kSetupKey, "IpAddr", "127.0.0.1");
    const std::string root = m_mib.Root();
    // The root is captured by value because the factory is kept and called after this function's
    // locals are gone. It points the engine at the same tree that SetRoute() writes.
    testsupport::LinkEngineParts::Mib2() = [root] {
      return std::make_unique<tz::Mib2>(root, [] { return std::vector<tz::Mib2InterfaceAddress>(); });
    };
    FakeControl::state = 0;
    FakeControl::connects = 0;
    if (direcPc) CDirecPC::SetControlFactory([] { return std::make_unique<FakeControl>(); });
    m_tick.RunFast(true);
    App().Initialize();
    m_ras = dialer_test::OpenScripted();
    m_monitor = std::make_unique<Monitor>(m_port);
    // A failure here ends Start() alone, not the test that called it.
    ASSERT_TRUE(m_monitor->Connected());
  }
  // The control's state goes back to 0 before the shut-down, because a busy control makes the
  // engine refuse it.
  void TearDown() override {
    m_monitor.reset();
    FakeControl::state = 0;
    // A dial still running refuses the shut-down: it is hung up first.
    for (int i = 0; i < 100 && App().ShutDown() == 0 && App().DialerThread(); ++i) {
      // Reached only when ShutDown() returned 0 and the dialer thread still exists. With 100 ms a
      // round, the hang-up gets about ten seconds to take effect.
      App().HangUp();
      PumpFor(100ms);
    }
    // Cleared after the engine is down, so the next test does not inherit this test's control or
    // system tables.
    CDirecPC::SetControlFactory(nullptr);
    testsupport::LinkEngineParts::Mib2() = nullptr;
    m_ras.reset();
  }
  // The interface row stays in both cases and only the default route comes and goes. The row
  // carries m_rx and m_tx as they are now, so a test that changes a counter must call this again
  // for the engine to see it.
  void SetRoute(bool on) {
    m_mib.SetInterfaces({{"eth0", 2, 100, "00:11:22:33:44:55", m_rx, m_tx}});
    if (on) {
      m_mib.SetRoutes({{"eth0", "0.0.0.0", "192.168.1.1", "0.0.0.0"}});
    } else {
      m_mib.SetRoutes({});
    }
  }
  // Looks at the last status only, so one that has already been replaced does not count. The
  // comparison is made again after the wait, which turns a timeout into false.
  bool StatusIs(int value, std::chrono::milliseconds limit = 5s) {
    m_monitor->Until(
        [&](const std::vector<std::string>&) { return m_monitor->LastStatus() == Status(value); }, limit);
    return m_monitor->LastStatus() == Status(value);
  }
  std::optional<CDunPerf> Statistics() {
    // The replies so far are counted first, so an earlier 2005 is not taken for the answer to this
    // request. No reply in time, or one that does not parse, gives nullopt.
    const size_t before = m_monitor->Codes("2005").size();
    m_monitor->SendText("1004");
    m_monitor->Until(
        [&](const std::vector<std::string>&) { return m_monitor->Codes("2005").size() > before; });
    const std::vector<std::string> replies = m_monitor->Codes("2005");
    if (replies.size() <= before) return std::nullopt;
    std::unique_ptr<CDunPerf> record = CObjectMessage::Receive<CDunPerf>(replies.back());
    if (!record) return std::nullopt;
    return *record;
  }

  FakeTick m_tick;
  Mib2Fixture m_mib;
  std::unique_ptr<ScriptDirs> m_dirs;
  std::shared_ptr<tz::ScriptedRas> m_ras;
  std::unique_ptr<Monitor> m_monitor;
  unsigned m_port = 0;
  // The starting counters, which become the baseline that the statistics test subtracts.
  uint64_t m_rx = 5000;
  uint64_t m_tx = 3000;
};

TEST_F(LinkStateTest, TheRouteTableGivesTheStatusAndEveryChangeIsAnnouncedOnce) {
  SetRoute(false);
  Start("[entry ISP]\nuser = jo\n");
  // The first poll announces, with the name emptied.
  ASSERT_TRUE(StatusIs(2));
  EXPECT_TRUE(m_monitor->Has("2006 0 + "));
  SetRoute(true);
  ASSERT_TRUE(StatusIs(1));
  SetRoute(false);
  ASSERT_TRUE(StatusIs(2, 2500ms));
  // Leaves time for a repeated announcement to show up. The three expected are down, up and down
  // again.
  PumpFor(1200ms);
  // One 2001 and one 2006 per change.
  EXPECT_EQ(m_monitor->Codes("2001").size(), 3u);
  EXPECT_EQ(m_monitor->Codes("2006").size(), 3u);
  m_monitor->SendText("1001");
  // A request is answered even without a change, so the fourth 2001 repeats the current status.
  m_monitor->Until([&](const std::vector<std::string>&) { return m_monitor->Codes("2001").size() == 4; });
  EXPECT_EQ(m_monitor->Codes("2001").back(), Status(2));
}

TEST_F(LinkStateTest, AConnectionDialedElsewhereIsUpWithItsName) {
  SetRoute(true);
  // The entry is connected before the engine starts, so no dial of its own is involved.
  Start("[entry Office]\nuser = jo\nup = 1\n");
  // The route is up as well, but the dial-up connection decides: 17, not the 1 that a route alone
  // gives.
  ASSERT_TRUE(StatusIs(17));
  EXPECT_TRUE(m_monitor->Has("2006 0 + Office"));
}

TEST_F(LinkStateTest, TheSatelliteControlsTheStatusAndSkipsTheRouteTest) {
  SetRoute(true);
  Start("[entry ISP]\nuser = jo\n", true);
  // The greeting says the control exists.
  EXPECT_TRUE(m_monitor->Has("2014 1 + 1"));
  ASSERT_TRUE(StatusIs(2));
  // The control's state picks the status: 0 gives 2, 3 gives 17 and 1 gives 8, with the route up
  // all the while.
  FakeControl::state = 3;
  EXPECT_TRUE(StatusIs(17));
  FakeControl::state = 1;
  EXPECT_TRUE(StatusIs(8));
  // Connect goes to the control, and the shut-down refuses while it is busy.
  m_monitor->SendText("1002");
  EXPECT_TRUE(PumpUntil([] { return FakeControl::connects == 1; }));
  // The scripted phone book has an entry that could be dialed, so a count of 0 shows that the
  // request went to the control instead.
  EXPECT_EQ(m_ras->GetTotalDialCount(), 0u);
  EXPECT_EQ(App().ShutDown(), 0);
  EXPECT_NE(App().DialerThread(), nullptr);
  FakeControl::state = 0;
}

TEST_F(LinkStateTest, ADialAnnouncesEachStateThenTheConnectionWithTheEntryAsName) {
  SetRoute(false);
  Start("[entry ISP]\nuser = jo\nstep = 1500\ndial = 0 1 2 3 connected\n");
  tz::Registry::SetString(tz::RegRoot::kUsers, kDialKey, "Name", "ISP");
  // The name was written after Initialize() had run, so the settings are loaded again before the
  // dial.
  App().LoadDialSettings();
  ASSERT_TRUE(StatusIs(2));
  m_monitor->SendText("1002");
  EXPECT_TRUE(StatusIs(8));
  ASSERT_TRUE(StatusIs(17, 15s));
  EXPECT_TRUE(m_monitor->Has("2006 0 + ISP"));
  const std::vector<CDialerState> states = DialerStates(*m_monitor);
  // The loop below indexes five records, so fewer must stop the test here; more are allowed.
  ASSERT_GE(states.size(), 5u);
  // Two different states share the text "Connected": the scripted step 3 and the final 0x2000. The
  // numbers tell them apart.
  const char* texts[] = {"Opening port", "Port opened", "Dialing", "Connected", "Connected"};
  const uint32_t numbers[] = {0, 1, 2, 3, 0x2000};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(states[i].m_state, numbers[i]);
    EXPECT_EQ(states[i].m_stateText, texts[i]);
    EXPECT_EQ(states[i].m_error, 0u);
  }
  EXPECT_EQ(m_ras->GetDialCount("ISP"), 1u);
}

TEST_F(LinkStateTest, ABusyLineIsTriedDialTriesTimesAndReported) {
  SetRoute(false);
  Start("error 676 = The line is busy.\n[entry ISP]\nuser = jo\ndial = busy\n");
  tz::Registry::SetString(tz::RegRoot::kUsers, kDialKey, "Name", "ISP");
  App().LoadDialSettings();
  ASSERT_TRUE(StatusIs(2));
  m_monitor->SendText("1002");
  // The test sets no number of tries, so three is what the engine uses by itself. Waiting for the
  // idle thread as well makes sure the last try has ended.
  ASSERT_TRUE(PumpUntil([&] { return m_ras->GetDialCount("ISP") == 3 && !App().DialerThread()->IsBusy(); }));
  EXPECT_TRUE(StatusIs(2, 3s));
  bool reported = false;
  // Several records arrive over the tries, and one with both the number and the script's text is
  // enough.
  for (const CDialerState& state : DialerStates(*m_monitor))
    reported |= state.m_error == 676 && state.m_errorText == "The line is busy.";
  EXPECT_TRUE(reported);
  // Time for a fourth dial to appear, if the engine were to go on after its last try.
  PumpFor(1500ms);
  EXPECT_EQ(m_ras->GetDialCount("ISP"), 3u);
}

// What the engine writes to its host's console while it lives: standard error, in a file.
class ConsoleCapture {
 public:
  // The redirection is made on the file descriptor, so it catches text written past the stdio
  // buffer too. The descriptor saved here is the only way back to the real standard error.
  ConsoleCapture() {
    char name[] = "/tmp/tzlnm-console-XXXXXX";
    m_fd = mkstemp(name);
    m_path = name;
    // Text buffered earlier still belongs to the old target and is pushed out before the switch.
    std::fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    dup2(m_fd, STDERR_FILENO);
  }
  // The flush comes before the descriptor is switched back, so that buffered text ends in the file
  // and not on the real console.
  ~ConsoleCapture() {
    std::fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    close(m_fd);
    unlink(m_path.c_str());
  }
  // Reads through a separate stream opened by path, which leaves the write position of the
  // redirected descriptor alone.
  std::string Text() const {
    std::fflush(stderr);
    std::ifstream in(m_path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  int m_fd = -1;
  int m_saved = -1;
  std::string m_path;
};

TEST_F(LinkStateTest, ADialerScriptWithAFaultIsReportedAtEachDialAndTheMendedOneIsUsed) {
  SetRoute(false);
  // Set up before Start(), so what the engine writes while it initializes is captured too.
  ConsoleCapture console;
  Start("[entry ISP]\nusr = jo\n");
  tz::Registry::SetString(tz::RegRoot::kUsers, kDialKey, "Name", "ISP");
  tz::Registry::SetString(tz::RegRoot::kUsers, kDialKey, "UserID", "jo");
  App().LoadDialSettings();
  ASSERT_TRUE(StatusIs(2));
  // Counts over all frames received so far, so the number grows from dial to dial and is not reset
  // between them.
  const auto faults = [&] {
    size_t count = 0;
    for (const CDialerState& state : DialerStates(*m_monitor))
      count += state.m_error == tz::kRasErrorCannotStart;
    return count;
  };
  m_monitor->SendText("1002");
  m_monitor->Until([&](const std::vector<std::string>&) { return faults() == 1; });
  ASSERT_EQ(faults(), 1u);
  CDialerState fault;
  for (const CDialerState& state : DialerStates(*m_monitor)) {
    if (state.m_error == tz::kRasErrorCannotStart) fault = state;
  }
  // The file, the line and the word.
  EXPECT_NE(fault.m_errorText.find(tz::RasScriptPath()), std::string::npos) << fault.m_errorText;
  EXPECT_NE(fault.m_errorText.find("line 2"), std::string::npos) << fault.m_errorText;
  EXPECT_NE(fault.m_errorText.find("'usr'"), std::string::npos) << fault.m_errorText;
  // The same text has to reach three places: the monitor's record, the sink window and, with a
  // prefix, the console.
  ASSERT_TRUE(PumpUntil([&] { return App().SinkWindow()->GetLastErrorText() == fault.m_errorText; }));
  EXPECT_NE(console.Text().find("LNM: " + fault.m_errorText), std::string::npos) << console.Text();
  EXPECT_TRUE(StatusIs(2));

  // Each dial looks again, and says it again while the fault stays.
  m_monitor->SendText("1002");
  m_monitor->Until([&](const std::vector<std::string>&) { return faults() == 2; });
  EXPECT_EQ(faults(), 2u);

  // Mended: the next dial uses it, without a restart.
  m_dirs->Write("[entry ISP]\nuser = jo\ndial = 0 connected\n");
  m_monitor->SendText("1002");
  EXPECT_TRUE(StatusIs(17, 15s));
  // Still two: the mended dial added no fault, and neither earlier one was repeated by itself the
  // way a busy line is tried again.
  EXPECT_EQ(faults(), 2u);
}

TEST_F(LinkStateTest, WithoutAnEntryConnectReportsItAndDialsNothing) {
  SetRoute(false);
  // The script has no entry at all. With one present, an empty Name would take the first entry and
  // the request would dial.
  Start("error 1 = unused\n");
  ASSERT_TRUE(StatusIs(2));
  m_monitor->SendText("1002");
  m_monitor->Until([&](const std::vector<std::string>&) { return !DialerStates(*m_monitor).empty(); });
  const std::vector<CDialerState> states = DialerStates(*m_monitor);
  ASSERT_EQ(states.size(), 1u);
  // The same number stands in the state and the error, and the same sentence in both texts, so a
  // monitor can show either field.
  EXPECT_EQ(states[0].m_state, 4095u);
  EXPECT_EQ(states[0].m_error, 4095u);
  EXPECT_EQ(states[0].m_stateText, "No dial up phonebook entry has been selected.");
  EXPECT_EQ(states[0].m_errorText, "No dial up phonebook entry has been selected.");
  EXPECT_EQ(m_ras->GetTotalDialCount(), 0u);
  // A number without a text of its own gets a fixed answer instead of an empty one.
  EXPECT_EQ(CLnmEngineApp::DialStateText(4100), "Unknown dialer state");
  EXPECT_EQ(CLnmEngineApp::DialStateText(23), "Subentry disconnected");
}

TEST_F(LinkStateTest, DisconnectCancelsAHeldDialAtOnceAndTheNextConnectDials) {
  SetRoute(false);
  // The script ends in a hold, so the dial stays in progress until something hangs it up.
  Start("[entry ISP]\nuser = jo\ndial = 0 1 17 hold\n");
  tz::Registry::SetString(tz::RegRoot::kUsers, kDialKey, "Name", "ISP");
  App().LoadDialSettings();
  ASSERT_TRUE(StatusIs(2));
  m_monitor->SendText("1002");
  ASSERT_TRUE(StatusIs(8));
  // The shut-down refuses while the dial runs and frees nothing.
  EXPECT_EQ(App().ShutDown(), 0);
  EXPECT_NE(App().DialerThread(), nullptr);
  m_monitor->SendText("1003");
  EXPECT_TRUE(StatusIs(2, 1500ms));
  // A cancelled dial must not be tried again, so the count is checked only after a wait.
  PumpFor(2s);
  EXPECT_EQ(m_ras->GetDialCount("ISP"), 1u);
  m_monitor->SendText("1002");
  // This dial is held as well, and TearDown() hangs it up before the engine can shut down.
  EXPECT_TRUE(PumpUntil([&] { return m_ras->GetDialCount("ISP") == 2; }));
}

TEST_F(LinkStateTest, PhoneBookAndDialEntryRequestsKeepPasswordsInside) {
  SetRoute(false);
  Start(
      "[entry First]\nuser = ann\npassword = pw1\ndomain = D1\n[entry Second]\nuser = bob\npassword = pw2\n");
  // An empty Name took the first entry with its stored credentials.
  EXPECT_EQ(App().DialValues().name, "First");
  EXPECT_EQ(App().DialValues().userId, "ann");
  m_monitor->SendText("14");
  m_monitor->Until([&](const std::vector<std::string>&) { return m_monitor->Codes("22").size() == 2; });
  const std::vector<std::string> entries = m_monitor->Codes("22");
  ASSERT_EQ(entries.size(), 2u);
  std::unique_ptr<CDodEntry> second = CObjectMessage::Receive<CDodEntry>(entries[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->m_entryName, "Second");
  EXPECT_EQ(second->m_userName, "bob");
  // The script stores a password for this entry, yet the field arrives empty.
  EXPECT_EQ(second->m_password, "");

  m_monitor->Send(CObjectMessage::Build(16, CDodEntry("Second", "carl", "secret", "DOM", "555")));
  m_monitor->Until([&](const std::vector<std::string>&) { return m_monitor->Codes("24").size() == 1; });
  std::unique_ptr<CDodEntry> reply = CObjectMessage::Receive<CDodEntry>(m_monitor->Codes("24").at(0));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->m_entryName, "Second");
  EXPECT_EQ(reply->m_userName, "carl");
  EXPECT_EQ(reply->m_password, "");
  EXPECT_EQ(reply->m_callbackNumber, "555");
  std::string stored;
  ASSERT_TRUE(tz::Registry::GetString(tz::RegRoot::kUsers, kDialKey, "Password", &stored));
  // The registry holds the encoded text, while DialValues() gives the plain password that the dial
  // needs.
  EXPECT_EQ(stored, EncodePasswordText("TorrentBirchlane", "secret"));
  // An empty password keeps the stored one; "0Password" is answered empty.
  m_monitor->Send(CObjectMessage::Build(16, CDodEntry("Second", "carl", "", "DOM", "555")));
  m_monitor->SendText("18 Password 0");
  m_monitor->SendText("17 0Password");
  m_monitor->Until([&](const std::vector<std::string>&) { return m_monitor->Codes("21").size() == 1; });
  EXPECT_EQ(m_monitor->Codes("21").at(0), std::string("21 1 + Password ") + std::string(1, '\0'));
  EXPECT_EQ(App().DialValues().password, "secret");

  m_monitor->SendText("1002");
  ASSERT_TRUE(PumpUntil([&] { return m_ras->GetDialCount("Second") == 1; }));
  // The dial uses what the monitor sent, not the phone book's values: the user is carl, although
  // the script says bob for this entry.
  const tz::RasDialParams params = m_ras->GetLastDialParams();
  EXPECT_EQ(params.userName, "carl");
  EXPECT_EQ(params.password, "secret");
  EXPECT_EQ(params.domain, "DOM");
  EXPECT_EQ(params.callbackNumber, "555");
}

// A monitor learns whether a password is stored, never the password: "1Password" answers 1
// or 0, before and after one is set, and an empty password sent back keeps it.
TEST_F(LinkStateTest, ThePasswordIsToldAsStoredOrNotAndNeverSent) {
  SetRoute(false);
  Start("[entry Bare]\nuser = cy\n");
  ASSERT_EQ(App().DialValues().name, "Bare");
  // The argument is the total of 21 frames expected so far, so the calls have to run 1, 2, 3. A
  // missing or surplus answer gives the placeholder text, which matches no expected frame.
  const auto passwordAnswer = [&](size_t count) {
    m_monitor->SendText("17 1Password");
    m_monitor->Until([&](const std::vector<std::string>&) { return m_monitor->Codes("21").size() == count; });
    const std::vector<std::string> answers = m_monitor->Codes("21");
    return answers.size() == count ? answers.back() : std::string("(no answer)");
  };
  const auto frame = [](const std::string& text) { return text + std::string(1, '\0'); };
  EXPECT_EQ(passwordAnswer(1), frame("21 1 + Password 0"));
  m_monitor->Send(CObjectMessage::Build(16, CDodEntry("Bare", "cy", "hidden-pw", "", "")));
  EXPECT_EQ(passwordAnswer(2), frame("21 1 + Password 1"));
  m_monitor->Send(CObjectMessage::Build(16, CDodEntry("Bare", "cy", "", "", "")));
  EXPECT_EQ(passwordAnswer(3), frame("21 1 + Password 1"));
  EXPECT_EQ(App().DialValues().password, "hidden-pw");
  // The condition is true at once, so this just returns the frames received, and the search covers
  // them whatever their code.
  for (const std::string& received : m_monitor->Until([](const std::vector<std::string>&) { return true; }))
    EXPECT_EQ(received.find("hidden-pw"), std::string::npos);
}

// The phone book as a monitor's Dial page lists it: after each entry, whether the phone book
// holds a password for it (never the password). A phone book that cannot be read is said with
// its reason, and an empty entry name sent meanwhile leaves the stored entry as it is.
TEST_F(LinkStateTest, APhoneBookThatCannotBeReadIsToldAndAnEmptyEntryKeepsTheStoredOne) {
  SetRoute(false);
  const std::string script = "[entry First]\nuser = ann\npassword = pw1\n[entry Second]\nuser = bob\n";
  Start(script);
  const auto frame = [](const std::string& text) { return text + std::string(1, '\0'); };
  // A value that is not there reads as an empty string.
  const auto stored = [](const char* name) {
    std::string text;
    tz::Registry::GetString(tz::RegRoot::kUsers, kDialKey, name, &text);
    return text;
  };
  m_monitor->SendText("14");
  m_monitor->Until([&](const std::vector<std::string>&) { return m_monitor->Codes("23").size() == 2; });
  // The number after the code is the flag: 1 for First, which has a password in the script, and 0
  // for Second, which has none.
  EXPECT_EQ(m_monitor->Codes("23"),
            (std::vector<std::string>{frame("23 1 + First"), frame("23 0 + Second")}));
  m_monitor->Send(CObjectMessage::Build(16, CDodEntry("Second", "bob", "", "", "")));
  m_monitor->Until([&](const std::vector<std::string>&) { return m_monitor->Codes("24").size() == 1; });
  ASSERT_EQ(stored("Name"), "Second");

  m_dirs->Write("[entry Second]\nusr = bob\n");
  // Earlier frames are dropped so that the counts below start from zero.
  m_monitor->Clear();
  m_monitor->SendText("14");
  m_monitor->Until([&](const std::vector<std::string>&) { return m_monitor->Codes("25").size() == 1; });
  const std::vector<std::string> unreadable = m_monitor->Codes("25");
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_NE(unreadable[0].find(tz::RasScriptPath()), std::string::npos) << unreadable[0];
  EXPECT_NE(unreadable[0].find("'usr'"), std::string::npos) << unreadable[0];
  // The reason is sent in place of the entries, not after a partial list.
  EXPECT_TRUE(m_monitor->Codes("22").empty());

  m_monitor->Send(CObjectMessage::Build(16, CDodEntry("", "", "", "", "")));
  m_monitor->Until([&](const std::vector<std::string>&) { return m_monitor->Codes("24").size() == 1; });
  ASSERT_EQ(m_monitor->Codes("24").size(), 1u);
  std::unique_ptr<CDodEntry> kept = CObjectMessage::Receive<CDodEntry>(m_monitor->Codes("24")[0]);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->m_entryName, "Second");
  // The reply, the registry and the values in memory are checked separately, as an empty name
  // could have overwritten any one of them.
  EXPECT_EQ(stored("Name"), "Second");
  EXPECT_EQ(stored("UserID"), "bob");
  EXPECT_EQ(App().DialValues().name, "Second");

  // Mended: the page lists it again.
  m_dirs->Write(script);
  m_monitor->Clear();
  m_monitor->SendText("14");
  m_monitor->Until([&](const std::vector<std::string>&) { return m_monitor->Codes("23").size() == 2; });
  EXPECT_EQ(m_monitor->Codes("22").size(), 2u);
  EXPECT_TRUE(m_monitor->Codes("25").empty());
}

TEST_F(LinkStateTest, StatisticsCountFromTheBaselineTakenWhenTheLinkWentDown) {
  SetRoute(true);
  Start("[entry ISP]\nuser = jo\n", true);
  // The wait matters: the baseline is taken at this status, with 5000 bytes received and 3000
  // sent.
  ASSERT_TRUE(StatusIs(2));
  // Down (the control decides, the route test is skipped): nothing since the baseline.
  std::optional<CDunPerf> down = Statistics();
  ASSERT_TRUE(down);
  EXPECT_EQ(down->m_bytesReceived, 0u);
  EXPECT_EQ(down->m_bytesSent, 0u);
  // Connected again: the counts restart at the baseline, not at the system's zero.
  m_rx = 7000;
  m_tx = 4000;
  // Writes the new counters out. Against the baseline they give 7000 - 5000 = 2000 received and
  // 4000 - 3000 = 1000 sent.
  SetRoute(true);
  FakeControl::state = 3;
  ASSERT_TRUE(StatusIs(17));
  std::optional<CDunPerf> up = Statistics();
  ASSERT_TRUE(up);
  EXPECT_EQ(up->m_bytesReceived, 2000u);
  EXPECT_EQ(up->m_bytesSent, 1000u);
  // The interface row says 100, which is reported multiplied by a million.
  EXPECT_EQ(up->m_speed, 100000000u);
  FakeControl::state = 0;
}

TEST_F(LinkStateTest, ARouteUpForThirtyHoursGivesAConnectTimeThirtyHoursBack) {
  std::atomic<int64_t> wall{1700000000};
  tz::SetWallTimeSource([&] { return wall.load(); });
  SetRoute(true);
  Start("[entry ISP]\nuser = jo\n", true);
  // Fast running is switched off because this test compares exact seconds.
  m_tick.RunFast(false);
  ASSERT_TRUE(StatusIs(2));
  // The route was first seen now; thirty hours later the link comes up.
  m_tick.Advance(30u * 3600u * 1000u);
  wall += 30 * 3600;
  FakeControl::state = 3;
  ASSERT_TRUE(StatusIs(17));
  std::optional<CDunPerf> record = Statistics();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->m_routeAge, 30u * 3600u);
  EXPECT_EQ(record->m_timeStamp - record->m_connectTime, 30 * 3600);
  FakeControl::state = 0;
  m_tick.RunFast(true);
  tz::SetWallTimeSource(nullptr);
}

TEST_F(LinkStateTest, HangUpOnExitDecidesWhetherASelfDialedLinkEndsWithTheEngine) {
  // Each round starts and shuts down a whole engine, so Start() runs twice within one test.
  for (const int hangUp : {1, 0}) {
    SCOPED_TRACE(hangUp);
    SetRoute(false);
    Start("[entry ISP]\nuser = jo\n");
    tz::Registry::SetDword(tz::RegRoot::kUsers, kSetupKey, "HangUpOnExit", hangUp);
    tz::Registry::SetString(tz::RegRoot::kUsers, kDialKey, "Name", "ISP");
    // Start() has already initialized the engine, so the running one is told as well as the
    // registry.
    App().Settings().SetSetupSetting("HangUpOnExit 1" + std::to_string(hangUp));
    App().LoadDialSettings();
    m_monitor->SendText("1002");
    ASSERT_TRUE(StatusIs(17));
    // Status 17 alone is not enough: a dialer thread that is still busy would make the shut-down
    // refuse.
    ASSERT_TRUE(PumpUntil([] { return !App().DialerThread()->IsBusy(); }));
    m_monitor.reset();
    ASSERT_EQ(App().ShutDown(), 1);
    // The test's own pointer keeps the scripted service alive after the engine is gone, so the
    // connection can still be looked up. It must remain exactly when hangUp is 0.
    EXPECT_EQ(dialer_test::HasConnection(*m_ras, "ISP", tz::kRasStateConnected), hangUp == 0);
    m_ras.reset();
  }
}

// A monitor on another machine may list the phone book and hang up only with those rights.
TEST_F(LinkStateTest, ARemoteMonitorWithoutItsRightsNeitherReadsTheDialerNorHangsUp) {
  SetRoute(false);
  Start("[entry ISP]\nuser = jo\ndial = 0 1 17 hold\n");
  // The rights, set by the local monitor as a user would.
  m_monitor->SendText("35 AllowRemoteDisconnect 10");
  m_monitor->SendText("35 AllowConfigDialer 10");
  tz::Registry::SetString(tz::RegRoot::kUsers, kDialKey, "Name", "ISP");
  App().LoadDialSettings();
  ASSERT_TRUE(StatusIs(2));
  m_monitor->Send(CObjectMessage::Build(45, CIpRange("127.0.0.2", "127.0.0.9")));
  PumpFor(300ms);
  Monitor remote(m_port, "127.0.0.2");
  ASSERT_TRUE(remote.Connected());
  // A 2002 frame serves as proof of admission. Without it, the silence checked below could just
  // mean that the connection was refused.
  remote.Until([&](const std::vector<std::string>&) { return !remote.Codes("2002").empty(); });
  ASSERT_FALSE(remote.Codes("2002").empty()) << "the remote monitor was not admitted";

  remote.SendText("14");
  // Silence cannot be waited for with a condition, so a fixed time passes before the check.
  PumpFor(1s);
  EXPECT_TRUE(remote.Codes("22").empty()) << "the phone book went to a monitor without the right";
  m_monitor->SendText("1002");
  ASSERT_TRUE(StatusIs(8));
  remote.SendText("1003");
  PumpFor(1500ms);
  EXPECT_EQ(m_monitor->LastStatus(), Status(8)) << "a monitor without the right hung up";
  // The same request from the local monitor ends the dial, which shows that the missing right, not
  // the held dial, stopped the remote one.
  m_monitor->SendText("1003");
  EXPECT_TRUE(StatusIs(2, 1500ms));
}

// A host without a QApplication gets no windows: no icon, no sheet, no About box, no menu.
TEST_F(LinkStateTest, WithoutAQApplicationNoWindowShows) {
  SetRoute(false);
  bool made = false;
  // Set before Start(), so a tray icon requested during initialization would be noticed too.
  testsupport::LinkEngineParts::TrayIcons() = [&made](QWidget*) -> std::unique_ptr<ITrayIcon> {
    made = true;
    return nullptr;
  };
  Start("[entry ISP]\nuser = jo\n");
  App().AddTrayIcon();
  EXPECT_FALSE(made);
  EXPECT_EQ(App().TrayIcon(), nullptr);
  EXPECT_FALSE(App().CanShowWindows());
  CEngineSinkWnd& sink = *App().SinkWindow();
  // Qt ends the process when a widget is created without a QApplication, so these calls must
  // return before they build one.
  sink.OnCommand(CEngineSinkWnd::kCommandProperties);
  sink.OnCommand(CEngineSinkWnd::kCommandAbout);
  sink.OnNotify(CEngineSinkWnd::kMouseDoubleClick);
  sink.OnNotify(CEngineSinkWnd::kMouseContext, QPoint(1, 1));
  EXPECT_FALSE(sink.IsSheetOpen());
  EXPECT_EQ(sink.PopupMenu(), nullptr);
  // The factory refers to a local variable of this test and must not outlive it.
  testsupport::LinkEngineParts::TrayIcons() = nullptr;
}

}  // namespace
