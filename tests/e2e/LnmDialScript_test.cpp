// The link engine host and a damaged dial-up description (Ras.script), in the orders users
// meet it: a typo in the file before the engine first starts, and an edit that breaks a file
// the running engine has already dialed. A monitor on a plain socket asks for each dial and
// hears how it ended; the host's own output (standard output and error) is read as a user
// would read it in the console.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LNM/shared/DialerState.h"
#include "common/records/DodEntry.h"
#include "common/records/ObjectMessage.h"
#include "platform/registry/Registry.h"
#include "tests/LNM/core/MonitorPeer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

constexpr char kSetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\Setup";
constexpr uint32_t kCannotStart = 711;
constexpr uint32_t kConnected = 0x2000;
constexpr uint32_t kDisconnected = 0x2001;

// One entry; no entry name is stored, so the engine takes it from the phone book.
constexpr char kDamagedScript[] = "[entry Office ISP]\nuser = jo\ndial = 0 1 conected\n";
constexpr char kGoodScript[] = "[entry Office ISP]\nuser = jo\ndial = 0 1 connected\n";
constexpr char kFaultText[] = "the dial-up service cannot start: ";

class LnmDialScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.Made());
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    // The sharing plug-in beside the host never reaches this machine's network.
    setenv("TZ_ICS_NFT", (m_home.Path() + "/nft").c_str(), 1);
    setenv("TZ_ICS_PROC", (m_home.Path() + "/proc").c_str(), 1);
    std::filesystem::create_directories(m_home.Path() + "/proc/sys/net/ipv4");
    std::ofstream(m_home.Path() + "/proc/sys/net/ipv4/ip_forward") << "0\n";
    m_port = static_cast<unsigned>(testsupport::FreeLoopbackPort());
    tz::Registry::SetDword(tz::RegRoot::kUsers, kSetupKey, "Port", m_port);
  }
  void TearDown() override {
    if (m_monitor) m_monitor->SendText("1003");
    m_monitor.reset();
    if (m_host && !m_host->WaitForExit(0ms)) {
      m_host->Signal(SIGTERM);
      EXPECT_EQ(m_host->WaitForExit(20s).value_or(-1), 0);
    }
  }

  std::string ScriptPath() const { return m_home.MachineDir() + "/Ras.script"; }
  void WriteScript(const char* text) { std::ofstream(ScriptPath(), std::ios::trunc) << text; }

  // The host running, its lines up to "LNM running" kept, and a local monitor connected.
  void StartEngine() {
    m_host = std::make_unique<ChildProcess>(std::vector<std::string>{TZ_LNM_PROGRAM},
                                            [] { return ::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0; });
    ASSERT_TRUE(m_host->Started());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (m_lines.empty() || m_lines.back() != "LNM running") {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the engine did not start";
      ASSERT_FALSE(m_host->WaitForExit(0ms).has_value()) << "the host ended";
      const std::string line = m_host->ReadLine(1s);
      if (!line.empty()) m_lines.push_back(line);
    }
    m_monitor = std::make_unique<lnm_test::Monitor>(m_port);
    ASSERT_TRUE(m_monitor->Connected());
  }

  // How many of the host's lines so far contain `text`, after waiting at most `limit` for
  // there to be `atLeast` of them.
  size_t HostLines(const std::string& text, size_t atLeast = 0, std::chrono::milliseconds limit = 0ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto count = [&] {
      size_t n = 0;
      for (const std::string& line : m_lines) n += line.find(text) != std::string::npos;
      return n;
    };
    for (;;) {
      for (std::string line; !(line = m_host->ReadLine(10ms)).empty();) m_lines.push_back(line);
      if (count() >= atLeast || std::chrono::steady_clock::now() >= deadline) return count();
    }
  }

  std::vector<CDialerState> DialerStates() {
    std::vector<CDialerState> states;
    for (const std::string& frame : m_monitor->Codes("2004")) {
      if (auto record = CObjectMessage::Receive<CDialerState>(frame)) states.push_back(*record);
    }
    return states;
  }

  // Connect (request 1002) and the dialer state that ended the dial. A request the engine
  // did not take (its dialer still busy with the last dial's end) is asked again, as a
  // user would click once more.
  std::optional<CDialerState> Dial() {
    const size_t before = DialerStates().size();
    const auto ended = [&]() -> std::optional<CDialerState> {
      const std::vector<CDialerState> states = DialerStates();
      for (size_t i = before; i < states.size(); ++i) {
        if (states[i].m_error != 0 || states[i].m_state == kConnected) return states[i];
      }
      return std::nullopt;
    };
    for (int attempt = 0; attempt < 10 && !ended(); ++attempt) {
      m_monitor->SendText("1002");
      m_monitor->Until([&](const std::vector<std::string>&) { return ended().has_value(); }, 3s);
    }
    return ended();
  }

  // Disconnect, and the end of whatever the dialer still does for the last dial.
  void HangUp() {
    m_monitor->SendText("1003");
    lnm_test::PumpFor(200ms);
  }

  // The entry the engine dials (request 15).
  std::string DialEntryName() {
    const size_t before = m_monitor->Codes("24").size();
    m_monitor->SendText("15");
    m_monitor->Until([&](const std::vector<std::string>&) { return m_monitor->Codes("24").size() > before; });
    const std::vector<std::string> replies = m_monitor->Codes("24");
    if (replies.size() <= before) return "(no reply)";
    std::unique_ptr<CDodEntry> entry = CObjectMessage::Receive<CDodEntry>(replies.back());
    return entry ? entry->m_entryName : "(unreadable)";
  }

  // A dial that met the damaged file: 711 with the file, the line and the word, told to the
  // monitor as the dialer state's error text and in the host's console.
  void ExpectFaultyDial(size_t consoleLinesBefore) {
    const std::optional<CDialerState> failed = Dial();
    ASSERT_TRUE(failed.has_value()) << "the dial did not end";
    EXPECT_EQ(failed->m_error, kCannotStart) << failed->m_stateText << ": " << failed->m_errorText;
    EXPECT_EQ(failed->m_state, kDisconnected);
    EXPECT_EQ(failed->m_errorText, kFaultText + ScriptPath() + ": line 3: unknown word 'conected'");
    EXPECT_EQ(HostLines("LNM: " + failed->m_errorText, consoleLinesBefore + 1, 10s), consoleLinesBefore + 1);
  }

  testsupport::TempHome m_home{"tz-lnmdial", {true, true}};
  unsigned m_port = 0;
  std::unique_ptr<ChildProcess> m_host;
  std::vector<std::string> m_lines;
  std::unique_ptr<lnm_test::Monitor> m_monitor;
};

TEST_F(LnmDialScriptTest, ATypoBeforeTheFirstStartFailsEachDialWithItsReasonAndTheMendedFileConnects) {
  WriteScript(kDamagedScript);
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  EXPECT_EQ(HostLines(kFaultText), 1u) << "said once while the engine started";

  // Each dial reads the file again and says again what is wrong with it.
  ASSERT_NO_FATAL_FAILURE(ExpectFaultyDial(1));
  ASSERT_NO_FATAL_FAILURE(ExpectFaultyDial(2));

  // Mended: the engine takes the phone book's entry now that it can read it, and dials it.
  WriteScript(kGoodScript);
  const std::optional<CDialerState> ended = Dial();
  ASSERT_TRUE(ended.has_value()) << "the dial did not end";
  EXPECT_EQ(ended->m_error, 0u) << ended->m_stateText << ": " << ended->m_errorText;
  EXPECT_EQ(ended->m_state, kConnected);
  EXPECT_EQ(DialEntryName(), "Office ISP");
  for (const CDialerState& state : DialerStates()) EXPECT_NE(state.m_state, 4095u) << state.m_stateText;
  EXPECT_EQ(HostLines(kFaultText), 3u);
}

TEST_F(LnmDialScriptTest, AFileDamagedWhileTheEngineRunsFailsTheNextDialAndTheMendedFileConnects) {
  WriteScript(kGoodScript);
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  std::optional<CDialerState> ended = Dial();
  ASSERT_TRUE(ended.has_value()) << "the dial did not end";
  ASSERT_EQ(ended->m_state, kConnected) << ended->m_stateText << ": " << ended->m_errorText;
  HangUp();

  WriteScript(kDamagedScript);
  ASSERT_NO_FATAL_FAILURE(ExpectFaultyDial(0));

  WriteScript(kGoodScript);
  ended = Dial();
  ASSERT_TRUE(ended.has_value()) << "the dial did not end";
  EXPECT_EQ(ended->m_error, 0u) << ended->m_stateText << ": " << ended->m_errorText;
  EXPECT_EQ(ended->m_state, kConnected);
  EXPECT_EQ(HostLines(kFaultText), 1u);
}

}  // namespace
