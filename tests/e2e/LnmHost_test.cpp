// The link engine host as a user runs it: a separate process, monitors on real sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LNM/core/MonitorListenSocket.h"
#include "LNM/shared/DialerState.h"
#include "LNM/shared/IcsConf.h"
#include "LNM/shared/IpRange.h"
#include "LNM/shared/TzInformation.h"
#include "common/records/DodEntry.h"
#include "common/records/ObjectMessage.h"
#include "platform/named/NamedMutex.h"
#include "platform/registry/Registry.h"
#include "tests/e2e/AloneInAFolder.h"
#include "tests/e2e/XScreen.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FrameBuffer.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

constexpr char kSetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\Setup";
constexpr char kProxySetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Corvantile\\HTTP\\Setup";
constexpr char kRunServicesKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
const std::vector<std::string> kGreetingCodes = {"2002", "2003", "2007", "2008",
                                                 "2010", "2015", "2011", "2014"};

std::string CodeOf(const std::string& frame) {
  return frame.substr(0, frame.find(' '));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Scratch folders and a namespace of the test's own, and the engine's port a free one.
class LnmEnvironment {
 public:
  LnmEnvironment() : m_home("tz-lnm", {false, false}), m_root(m_home.Path()) {
    setenv("TZ_NAMESPACE", ("lnm" + std::to_string(getpid()) + "-" + std::to_string(++s_count)).c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    m_port = static_cast<unsigned>(testsupport::FreeLoopbackPort());
    tz::Registry::SetDword(tz::RegRoot::kUsers, kSetupKey, "Port", m_port);
    // The sharing plug-in beside the host never reaches this machine's network from a test:
    // its nft is a stand-in that does not exist unless a test writes one, and /proc a folder.
    setenv("TZ_ICS_NFT", (m_root + "/nft").c_str(), 1);
    setenv("TZ_ICS_PROC", (m_root + "/proc").c_str(), 1);
    std::filesystem::create_directories(m_root + "/proc/sys/net/ipv4");
    std::ofstream(m_root + "/proc/sys/net/ipv4/ip_forward") << "0\n";
  }
  unsigned Port() const { return m_port; }
  const std::string& Root() const { return m_root; }
  std::string RangeFile() const { return m_root + "/machine/LNM.IpRanges"; }

 private:
  static inline int s_count = 0;
  testsupport::TempHome m_home;
  std::string m_root;  // the home's folder
  unsigned m_port = 0;
};

// A monitor on a plain socket, from 127.0.0.1 or from another loopback address.
class Monitor {
 public:
  Monitor(unsigned port, const std::string& from = "127.0.0.1", const std::string& to = "127.0.0.1") {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    m_frames.SetFd(m_fd);
  }
  ~Monitor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  bool Connected() const { return m_connected; }

  void SendBytes(const std::string& bytes) {
    ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  static std::string Frame(const std::string& payload) {
    const auto n = static_cast<uint32_t>(payload.size());
    std::string frame{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                      static_cast<char>(n >> 24)};
    return frame + payload;
  }
  static std::string TextFrame(const std::string& text) { return Frame(text + std::string(1, '\0')); }
  void Send(const std::string& text) { SendBytes(TextFrame(text)); }
  void SendPayload(const std::string& payload) { SendBytes(Frame(payload)); }

  // The next `count` frames, waiting at most `limit` for them.
  std::vector<std::string> Read(size_t count, std::chrono::milliseconds limit = 10s) {
    std::vector<std::string> frames;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (frames.size() < count && std::chrono::steady_clock::now() < deadline && !m_frames.Ended()) {
      TakeSkippingLinkState(frames, count);
      if (frames.size() < count) Wait(deadline);
    }
    TakeSkippingLinkState(frames, count);
    return frames;
  }
  std::optional<std::string> ReadOne(std::chrono::milliseconds limit = 10s) {
    std::vector<std::string> frames = Read(1, limit);
    if (frames.empty()) return std::nullopt;
    return frames[0];
  }
  // The greeting, as every connection receives it first.
  std::vector<std::string> Greeting() { return Read(kGreetingCodes.size()); }
  // Nothing arrives for a while (a reply sent after a probe request would come first).
  bool QuietFor(std::chrono::milliseconds span) { return Read(1, span).empty(); }
  // The engine closed the connection, within `limit`.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> ignored;
    while (!m_frames.Ended() && std::chrono::steady_clock::now() < deadline) {
      m_frames.Take(ignored, SIZE_MAX);
      if (!m_frames.Ended()) Wait(deadline);
    }
    return m_frames.Ended();
  }
  size_t BufferedBytes() const { return m_frames.BufferedBytes(); }

  // "34 1<name>" and its reply's value.
  std::string GetNumber(const std::string& name) {
    Send("34 1" + name);
    const std::optional<std::string> reply = ReadOne();
    if (!reply) return "(none)";
    const std::string prefix = "6 1 + " + name + " ";
    if (reply->rfind(prefix, 0) != 0) return "(other: " + *reply + ")";
    return reply->substr(prefix.size(), reply->size() - prefix.size() - 1);
  }

 private:
  // The link state (2001 and the name in 2006) is announced whenever it changes, the first
  // tick included, whatever else a test is waiting for: these tests do not look at it.
  void TakeSkippingLinkState(std::vector<std::string>& frames, size_t count) {
    for (int round = 0; round < 1000; ++round) {
      const size_t before = frames.size();
      m_frames.Take(frames, count);
      const size_t taken = frames.size() - before;
      std::erase_if(frames, [](const std::string& frame) {
        return frame.rfind("2001 ", 0) == 0 || frame.rfind("2006 ", 0) == 0;
      });
      if (taken == 0 || frames.size() >= count) return;
    }
  }

  void Wait(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{m_fd, POLLIN, 0};
    ::poll(&entry, 1, static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(left.count(), 200))));
  }

  int m_fd = -1;
  bool m_connected = false;
  FrameBuffer m_frames;
};

std::string ObjectRequest(int code, const CTzObject& record) {
  return CObjectMessage::Build(code, record);
}

std::unique_ptr<CIpRange> RangeOf(const std::string& frame) {
  return CObjectMessage::Receive<CIpRange>(frame);
}

class LnmHostTest : public ::testing::Test {
 protected:
  void StartEngine(const std::string& program = TZ_LNM_PROGRAM) {
    m_host = std::make_unique<ChildProcess>(std::vector<std::string>{program});
    ASSERT_TRUE(m_host->Started());
    ASSERT_EQ(m_host->ReadLine(60s).rfind("LNM ", 0), 0u);
    ASSERT_TRUE(m_host->WaitForLine("LNM running", 60s)) << "the engine did not start";
  }
  void TearDown() override {
    if (m_host && !m_host->WaitForExit(0ms)) {
      m_host->Signal(SIGTERM);
      EXPECT_EQ(m_host->WaitForExit(20s).value_or(-1), 0);
    }
  }
  // A local monitor, greeted. A socket being replaced closes its monitors just before its
  // successor listens, so a refused connect is tried again for a while.
  std::unique_ptr<Monitor> Local(unsigned port = 0) {
    auto monitor = std::make_unique<Monitor>(port ? port : m_env.Port());
    for (int i = 0; i < 100 && !monitor->Connected(); ++i) {
      std::this_thread::sleep_for(50ms);
      monitor = std::make_unique<Monitor>(port ? port : m_env.Port());
    }
    EXPECT_TRUE(monitor->Connected());
    EXPECT_EQ(monitor->Greeting().size(), kGreetingCodes.size());
    return monitor;
  }
  // Through a local monitor: sets a Setup value and waits until it is stored.
  void SetNumber(Monitor& local, const std::string& name, int value) {
    local.Send("35 " + name + " 1" + std::to_string(value));
    // Requests are served in order: the answer to a later get shows the set is done. An
    // Allow notice may come first.
    local.Send("34 1" + name);
    for (int i = 0; i < 4; ++i) {
      const std::optional<std::string> frame = local.ReadOne();
      ASSERT_TRUE(frame.has_value());
      if (CodeOf(*frame) == "6") {
        ASSERT_EQ(*frame, "6 1 + " + name + " " + std::to_string(value) + std::string(1, '\0'));
        return;
      }
    }
    FAIL() << "no answer for " << name;
  }

  LnmEnvironment m_env;
  std::unique_ptr<ChildProcess> m_host;
};

// A monitor's Dial page that picks another phone-book entry sends it without a password (it
// never sees one); the dial must carry that entry's own stored password.
TEST_F(LnmHostTest, AnEntryChosenByAMonitorIsDialedWithItsOwnStoredPassword) {
  std::filesystem::create_directories(m_env.Root() + "/machine");
  // Each remote end takes only its own entry's password.
  std::ofstream(m_env.Root() + "/machine/Ras.script") << "[entry Alpha]\nuser = al\npassword = apple\n"
                                                         "accepts = apple\n"
                                                         "[entry Bravo]\nuser = bo\npassword = banana\n"
                                                         "accepts = banana\n";
  StartEngine();
  std::unique_ptr<Monitor> monitor = Local();
  // With no entry configured the engine took the first one, Alpha, with its password.
  monitor->Send("15");
  std::optional<std::string> reply = monitor->ReadOne();
  ASSERT_TRUE(reply.has_value());
  std::unique_ptr<CDodEntry> configured = CObjectMessage::Receive<CDodEntry>(*reply);
  ASSERT_TRUE(configured);
  ASSERT_EQ(configured->m_entryName, "Alpha");

  monitor->SendPayload(ObjectRequest(16, CDodEntry("Bravo", "bo", "", "", "")));
  reply = monitor->ReadOne();
  ASSERT_TRUE(reply.has_value());
  configured = CObjectMessage::Receive<CDodEntry>(*reply);
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->m_entryName, "Bravo");
  EXPECT_EQ(configured->m_userName, "bo");
  EXPECT_EQ(configured->m_password, "") << "passwords stay in the engine";

  monitor->Send("1002");
  std::unique_ptr<CDialerState> last;
  for (int i = 0; i < 50 && !(last && (last->m_error != 0 || last->m_state == 0x2000)); ++i) {
    const std::optional<std::string> frame = monitor->ReadOne();
    ASSERT_TRUE(frame.has_value()) << "the dial did not end";
    if (CodeOf(*frame) == "2004") last = CObjectMessage::Receive<CDialerState>(*frame);
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(last->m_error, 0u) << last->m_errorText;
  EXPECT_EQ(last->m_state, 0x2000u) << last->m_stateText;
}

TEST_F(LnmHostTest, FirstStartWritesTheDefaultsAndAnswersThePort) {
  StartEngine();
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, uint32_t>>{{"WarnBeforeClosing", 1},
                                                     {"HangUpOnExit", 1},
                                                     {"AllowConfigDialer", 0},
                                                     {"AllowConfigICS", 0},
                                                     {"AllowRemoteConfig", 0},
                                                     {"AllowLanTest", 0},
                                                     {"AllowAdvanced", 0},
                                                     {"AllowRemoteDisconnect", 1}}) {
    uint32_t stored = 99;
    EXPECT_TRUE(tz::Registry::GetDword(tz::RegRoot::kUsers, kSetupKey, name, &stored)) << name;
    EXPECT_EQ(stored, value) << name;
  }
  std::string ip = "x";
  EXPECT_TRUE(tz::Registry::GetString(tz::RegRoot::kUsers, kSetupKey, "IpAddr", &ip));
  EXPECT_EQ(ip, "");
  const std::string file = ReadFile(m_env.RangeFile());
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(file[4], 4) << "four ranges";
  EXPECT_NE(file.find("192.168.255.255"), std::string::npos);

  auto local = Local();
  EXPECT_EQ(local->GetNumber("Port"), std::to_string(m_env.Port()));
}

TEST_F(LnmHostTest, GreetingComesFirstInItsOrderEvenBeforeAnEarlyRequest) {
  StartEngine();
  Monitor monitor(m_env.Port());
  ASSERT_TRUE(monitor.Connected());
  monitor.Send("34 1Port");
  const std::vector<std::string> frames = monitor.Read(9);
  ASSERT_EQ(frames.size(), 9u);
  for (size_t i = 0; i < kGreetingCodes.size(); ++i) EXPECT_EQ(CodeOf(frames[i]), kGreetingCodes[i]) << i;
  EXPECT_EQ(frames[0], std::string("2002 1 + 0") + '\0');
  EXPECT_EQ(frames[5], std::string("2015 1 + 1") + '\0');
  EXPECT_EQ(frames[8], "6 1 + Port " + std::to_string(m_env.Port()) + '\0');
}

TEST_F(LnmHostTest, AdmissionFollowsTheRangesAndAlwaysTakesLoopback) {
  StartEngine();
  auto local = Local();
  {
    Monitor refused(m_env.Port(), "127.0.0.2");
    ASSERT_TRUE(refused.Connected());
    EXPECT_TRUE(refused.ClosedWithin(10s));
    EXPECT_EQ(refused.BufferedBytes(), 0u);
  }
  local->SendPayload(ObjectRequest(45, CIpRange("127.0.0.2", "127.0.0.9")));
  const std::optional<std::string> added = local->ReadOne();
  ASSERT_TRUE(added.has_value());
  ASSERT_EQ(CodeOf(*added), "39");
  {
    Monitor inside(m_env.Port(), "127.0.0.5");
    EXPECT_EQ(inside.Greeting().size(), kGreetingCodes.size());
    Monitor outside(m_env.Port(), "127.0.0.10");
    EXPECT_TRUE(outside.ClosedWithin(10s));
    EXPECT_EQ(outside.BufferedBytes(), 0u);
  }
  // Every range removed: everyone is admitted.
  local->Send("44");
  const std::vector<std::string> listed = local->Read(5);
  ASSERT_EQ(listed.size(), 5u);
  for (const std::string& frame : listed) {
    std::unique_ptr<CIpRange> range = RangeOf(frame);
    ASSERT_TRUE(range);
    local->SendPayload(ObjectRequest(47, *range));
    const std::optional<std::string> removed = local->ReadOne();
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, "41 " + std::to_string(range->GetObjectId()) + " - CIpRange " + '\0');
  }
  Monitor anyone(m_env.Port(), "127.0.0.77");
  EXPECT_EQ(anyone.Greeting().size(), kGreetingCodes.size());
  // Still the loopback address itself, too.
  EXPECT_EQ(local->GetNumber("AllowLanTest"), "0");
}

TEST_F(LnmHostTest, RemoteRequestsNeedTheirAllowValue) {
  StartEngine();
  auto local = Local();
  // Remote peers on 127.0.0.20 to 127.0.0.29 are let in.
  local->SendPayload(ObjectRequest(45, CIpRange("127.0.0.20", "127.0.0.29")));
  ASSERT_TRUE(local->ReadOne().has_value());
  Monitor remote(m_env.Port(), "127.0.0.21");
  ASSERT_EQ(remote.Greeting().size(), kGreetingCodes.size());

  // Allow 0: each request is ignored like an unknown one.
  remote.Send("35 AllowAdvanced 17");
  remote.Send("44");
  remote.Send("2009 echo");
  EXPECT_TRUE(remote.QuietFor(800ms));
  EXPECT_EQ(local->GetNumber("AllowAdvanced"), "0");

  SetNumber(*local, "AllowRemoteConfig", 1);
  SetNumber(*local, "AllowLanTest", 1);
  const std::vector<std::string> notices = remote.Read(2);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], std::string("2007 1 + 1") + '\0');
  EXPECT_EQ(notices[1], std::string("2008 1 + 1") + '\0');

  remote.Send("35 AllowAdvanced 17");
  const std::optional<std::string> advanced = remote.ReadOne();
  ASSERT_TRUE(advanced.has_value());
  EXPECT_EQ(*advanced, std::string("2010 1 + 7") + '\0');
  remote.Send("44");
  EXPECT_EQ(remote.Read(5).size(), 5u) << "the four defaults and the one added";
  remote.Send("2009 echo");
  const std::optional<std::string> echo = remote.ReadOne();
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->rfind("1007 1 +", 0), 0u);

  // A remote peer never stops the engine, whatever it may otherwise do.
  remote.Send("1006");
  EXPECT_FALSE(m_host->WaitForExit(1500ms).has_value());
  local->Send("1006");
  EXPECT_TRUE(m_host->WaitForLine("LNM stopped", 10s));
  EXPECT_EQ(m_host->WaitForExit(10s).value_or(-1), 0);
}

TEST_F(LnmHostTest, WithAnAddressBothSocketsListenAndRangesAreAnnouncedPerSocket) {
  tz::Registry::SetString(tz::RegRoot::kUsers, kSetupKey, "IpAddr", "127.0.0.2");
  StartEngine();
  auto viaLocal = Local();
  Monitor viaMain(m_env.Port(), "127.0.0.1", "127.0.0.2");
  ASSERT_TRUE(viaMain.Connected());
  ASSERT_EQ(viaMain.Greeting().size(), kGreetingCodes.size());

  viaLocal->SendPayload(ObjectRequest(45, CIpRange("10.9.0.0", "10.9.0.255")));
  const std::optional<std::string> added = viaLocal->ReadOne();
  ASSERT_TRUE(added.has_value());
  std::unique_ptr<CIpRange> stored = RangeOf(*added);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->m_lowerAddress, "10.9.0.0");
  EXPECT_TRUE(viaMain.QuietFor(800ms));

  // Unknown ids: nothing sent, the file as it was.
  const std::string before = ReadFile(m_env.RangeFile());
  CIpRange unknown("10.8.0.0", "10.8.0.9");
  unknown.SetObjectId(stored->GetObjectId() + 500);
  viaLocal->SendPayload(ObjectRequest(46, unknown));
  viaLocal->SendPayload(ObjectRequest(47, unknown));
  EXPECT_TRUE(viaLocal->QuietFor(800ms));
  EXPECT_EQ(ReadFile(m_env.RangeFile()), before);

  // A known one: changed, announced with 40 on that socket only.
  CIpRange moved("10.9.1.0", "10.9.1.255");
  moved.SetObjectId(stored->GetObjectId());
  viaMain.SendPayload(ObjectRequest(46, moved));
  const std::optional<std::string> changed = viaMain.ReadOne();
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(CodeOf(*changed), "40");
  EXPECT_TRUE(viaLocal->QuietFor(500ms));
  EXPECT_NE(ReadFile(m_env.RangeFile()), before);
}

TEST_F(LnmHostTest, BadFramesCloseOnlyTheirConnectionAndOddRequestsAreIgnored) {
  StartEngine();
  auto keeper = Local();
  for (const std::string& bad : {std::string(4, '\0'), std::string("\x01\x00\x00\x01", 4)}) {
    Monitor monitor(m_env.Port());
    ASSERT_EQ(monitor.Greeting().size(), kGreetingCodes.size());
    monitor.SendBytes(bad);
    EXPECT_TRUE(monitor.ClosedWithin(10s));
  }
  // Byte by byte, then three frames in one write.
  const std::string frame = Monitor::TextFrame("34 1Port");
  for (char byte : frame) {
    keeper->SendBytes(std::string(1, byte));
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(keeper->ReadOne().has_value());
  keeper->SendBytes(frame + frame + frame);
  EXPECT_EQ(keeper->Read(3).size(), 3u);

  // A wrong class, a truncated record, a reply code sent as a request, a set without a
  // blank: no answer, nothing stored.
  std::string wrongClass = ObjectRequest(45, CTzInformation());
  std::string truncated = ObjectRequest(45, CIpRange("10.7.0.0", "10.7.0.9"));
  truncated.resize(truncated.size() - 4);
  keeper->SendPayload(wrongClass);
  keeper->SendPayload(truncated);
  keeper->Send("1007 1 +");
  keeper->Send("35 AllowLanTest");
  EXPECT_TRUE(keeper->QuietFor(800ms));
  EXPECT_EQ(keeper->GetNumber("AllowLanTest"), "0");
  keeper->Send("44");
  EXPECT_EQ(keeper->Read(5, 1500ms).size(), 4u) << "only the four defaults";
}

TEST_F(LnmHostTest, ADamagedRangeFileFallsBackToItsBackupOrTheDefaults) {
  std::filesystem::create_directories(std::filesystem::path(m_env.RangeFile()).parent_path());
  tz::Archive backup;
  WriteListHeader(backup, 1, 1);
  CIpRange("127.0.0.30", "127.0.0.39").Serialize(backup);
  std::ofstream(m_env.RangeFile() + ".Backup", std::ios::binary) << backup.GetBytes();
  std::string truncated = backup.GetBytes();
  truncated.resize(truncated.size() - 3);
  std::ofstream(m_env.RangeFile(), std::ios::binary) << truncated;
  StartEngine();
  EXPECT_EQ(ReadFile(m_env.RangeFile() + ".Bad"), truncated);
  Monitor inBackup(m_env.Port(), "127.0.0.33");
  EXPECT_EQ(inBackup.Greeting().size(), kGreetingCodes.size());
  m_host->Signal(SIGTERM);
  ASSERT_EQ(m_host->WaitForExit(20s).value_or(-1), 0);

  // Garbage and no backup: the four defaults.
  std::filesystem::remove(m_env.RangeFile() + ".Backup");
  std::ofstream(m_env.RangeFile(), std::ios::binary | std::ios::trunc) << "garbage, no list";
  StartEngine();
  auto local = Local();
  local->Send("44");
  const std::vector<std::string> ranges = local->Read(5, 1500ms);
  ASSERT_EQ(ranges.size(), 4u);
  std::unique_ptr<CIpRange> first = RangeOf(ranges[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->m_upperAddress, "127.0.0.1");
  Monitor outside(m_env.Port(), "127.0.0.33");
  EXPECT_TRUE(outside.ClosedWithin(10s));
}

TEST_F(LnmHostTest, ANewPortClosesEveryConnectionAndTheSamePortChangesNothing) {
  StartEngine();
  auto first = Local();
  auto second = Local();
  SetNumber(*first, "Port", static_cast<int>(m_env.Port()));
  EXPECT_EQ(second->GetNumber("Port"), std::to_string(m_env.Port()));

  const unsigned newPort = static_cast<unsigned>(testsupport::FreeLoopbackPort());
  first->Send("35 Port 1" + std::to_string(newPort));
  EXPECT_TRUE(first->ClosedWithin(10s));
  EXPECT_TRUE(second->ClosedWithin(10s));
  auto moved = Local(newPort);
  EXPECT_EQ(moved->GetNumber("Port"), std::to_string(newPort));
  Monitor old(m_env.Port());
  EXPECT_FALSE(old.Connected());
  // An impossible port is not taken.
  moved->Send("35 Port 10");
  EXPECT_EQ(moved->GetNumber("Port"), std::to_string(newPort));
}

TEST_F(LnmHostTest, StopallEndsTheEngineAndASecondHostIsRefused) {
  tz::Registry::SetString(tz::RegRoot::kLocalMachine, kRunServicesKey, "LNMEngine", "/usr/bin/lnm");
  StartEngine();
  ChildProcess second({TZ_LNM_PROGRAM});
  const std::optional<int> secondExit = second.WaitForExit(30s);
  ASSERT_TRUE(secondExit.has_value());
  EXPECT_NE(*secondExit, 0);
  EXPECT_FALSE(m_host->WaitForExit(200ms).has_value());

  const auto started = std::chrono::steady_clock::now();
  ChildProcess stopall({TZ_STOPALL_PROGRAM});
  ASSERT_TRUE(m_host->WaitForLine("LNM stopped", 10s));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LE(took, 2500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(m_host->WaitForExit(10s).value_or(-1), 0);
  std::string value;
  EXPECT_FALSE(tz::Registry::GetString(tz::RegRoot::kLocalMachine, kRunServicesKey, "LNMEngine", &value));
  EXPECT_EQ(stopall.WaitForExit(20s).value_or(-1), 0);
}

// A second host says why it does not start, and only once: the library names no file for it.
TEST_F(LnmHostTest, ASecondHostSaysThatAnotherLinkEngineRuns) {
  StartEngine();
  ChildProcess second({TZ_LNM_PROGRAM}, [] { return ::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0; });
  EXPECT_TRUE(second.WaitForLine("lnm: another link engine runs on this machine", 30s));
  EXPECT_EQ(second.WaitForExit(30s).value_or(-1), 1);
  EXPECT_FALSE(m_host->WaitForExit(200ms).has_value());
}

// A host copied without its library names the file it looked for beside itself, and ends.
TEST_F(LnmHostTest, AloneInItsFolderItSaysItCannotLoadTheEngine) {
  const AloneRun run = RunAloneInAFolder(TZ_LNM_PROGRAM, "lnm: cannot load the engine: ", "libLNM.so");
  EXPECT_TRUE(run.named) << run.line;
  EXPECT_EQ(run.exit, 1);
}

// On a screen the engine's boxes are shown there and wait for their answer, here the one for
// a port that another program holds on every address, which the engine tells as it starts.
TEST_F(LnmHostTest, OnAScreenTheEnginesBoxesAreShownThereAndNotOnItsConsole) {
  if (!XScreen::Available()) GTEST_SKIP() << "no X server to show windows on (the scripts install xvfb)";
  XScreen screen;
  ASSERT_TRUE(screen.Ready());
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in every{};
  every.sin_family = AF_INET;
  every.sin_port = htons(static_cast<uint16_t>(m_env.Port()));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&every), sizeof every), 0);
  ASSERT_EQ(::listen(holder, 4), 0);

  m_host = std::make_unique<ChildProcess>(
      std::vector<std::string>{TZ_LNM_PROGRAM}, [] { return ::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0; },
      screen.ProgramEnvironment());
  Window box = 0;
  for (int i = 0; i < 300 && box == 0 && !m_host->WaitForExit(0ms).has_value(); ++i)
    box = screen.WaitUntilShown("Linkwatch Engine", 200ms);
  if (box == 0) {
    std::string printed;
    for (std::string line = m_host->ReadLine(1s); !line.empty(); line = m_host->ReadLine(1s))
      printed += line + "\n";
    FAIL() << "no box on the screen; the host printed:\n" << printed;
  }
  // Until it is answered the engine has not finished starting.
  std::vector<std::string> console;
  for (std::string line = m_host->ReadLine(1s); !line.empty(); line = m_host->ReadLine(1s))
    console.push_back(line);
  EXPECT_EQ(std::count(console.begin(), console.end(), "LNM running"), 0);
  screen.Close(box);
  bool running = false;
  while (!running) {
    const std::string line = m_host->ReadLine(30s);
    if (line.empty()) break;
    running = line == "LNM running";
    console.push_back(line);
  }
  ASSERT_TRUE(running) << "the engine did not go on once the box was answered";
  for (const std::string& line : console)
    EXPECT_EQ(line.find("Unable to open configuration listen socket"), std::string::npos) << line;
  EXPECT_TRUE(screen.Shown("Linkwatch Engine").empty());
  ::close(holder);
  // The engine then listens on the port it could not have at first.
  std::unique_ptr<Monitor> monitor = Local();
  EXPECT_EQ(monitor->GetNumber("Port"), std::to_string(m_env.Port()));
  m_host->Signal(SIGTERM);
  std::string rest;
  for (std::string line = m_host->ReadLine(20s); !line.empty(); line = m_host->ReadLine(5s))
    rest += line + "\n";
  EXPECT_EQ(m_host->WaitForExit(20s).value_or(-1), 0) << rest;
}

TEST_F(LnmHostTest, InformationTellsOfTheProxyEngine) {
  StartEngine();
  auto local = Local();
  const auto ask = [&]() {
    local->Send("2013");
    const std::optional<std::string> reply = local->ReadOne();
    auto info = reply ? CObjectMessage::Receive<CTzInformation>(*reply) : nullptr;
    EXPECT_TRUE(info);
    return info ? *info : CTzInformation();
  };
  CTzInformation none = ask();
  EXPECT_EQ(none.m_port, 80);
  EXPECT_EQ(none.m_acceptAddress, "");
  EXPECT_EQ(none.m_running, 0);
  EXPECT_EQ(none.m_addresses, CTzInformation::ReadMachineAddresses());
  EXPECT_FALSE(none.m_machineName.empty());

  tz::Registry::SetString(tz::RegRoot::kUsers, kProxySetupKey, "Port", "8080");
  tz::Registry::SetString(tz::RegRoot::kUsers, kProxySetupKey, "AcceptIP", "192.168.4.4");
  tz::NamedMutex running = tz::NamedMutex::Create("CorvantileEngineApp");
  ASSERT_TRUE(running.Held());
  CTzInformation some = ask();
  EXPECT_EQ(some.m_port, 8080);
  EXPECT_EQ(some.m_acceptAddress, "192.168.4.4");
  EXPECT_EQ(some.m_running, 1);
  running.Release();
  EXPECT_EQ(ask().m_running, 0);
}

TEST_F(LnmHostTest, EchoRepliesAreAsLongAsTheRequestButNeverShorterThanTheirText) {
  StartEngine();
  auto local = Local();
  std::string big = "2009 ";
  big.resize(10240, 'x');
  local->SendPayload(big);
  const std::optional<std::string> reply = local->ReadOne();
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->size(), 10240u);
  EXPECT_EQ(reply->substr(0, 8), "1007 1 +");
  EXPECT_EQ(reply->substr(8), std::string(10240 - 8, '\0'));

  // The shortest request there is, its code alone without a zero byte.
  local->SendPayload("2009");
  const std::optional<std::string> shortReply = local->ReadOne();
  ASSERT_TRUE(shortReply.has_value());
  EXPECT_EQ(*shortReply, std::string("1007 1 +\0", 9));
}

}  // namespace

namespace {

// The host and the engine library copied into a folder of their own, without the sharing
// plug-in that lies beside them in the build.
std::string HostWithoutPlugin(const std::string& root) {
  const std::filesystem::path built(TZ_LNM_PROGRAM);
  const std::filesystem::path alone = std::filesystem::path(root) / "alone";
  std::filesystem::create_directories(alone);
  std::filesystem::copy_file(built, alone / "lnm");
  std::filesystem::copy_file(built.parent_path() / "libLNM.so", alone / "libLNM.so");
  return (alone / "lnm").string();
}

std::string GreetingValue(const std::vector<std::string>& greeting, const std::string& code) {
  for (const std::string& frame : greeting)
    if (CodeOf(frame) == code) return frame.substr(frame.rfind(' ') + 1);
  return "(none)";
}

TEST_F(LnmHostTest, WithoutThePluginBesideTheHostSharingIsOffButTheChoicesAreKept) {
  tz::Registry::SetString(tz::RegRoot::kLocalMachine,
                          "System\\CurrentControlSet\\Services\\ICSharing\\Settings\\General",
                          "ExternalAdapter", "no-such-adapter");
  StartEngine(HostWithoutPlugin(m_env.Root()));
  Monitor monitor(m_env.Port());
  ASSERT_TRUE(monitor.Connected());
  const std::vector<std::string> greeting = monitor.Greeting();
  ASSERT_EQ(greeting.size(), kGreetingCodes.size());
  EXPECT_EQ(GreetingValue(greeting, "2011"), std::string("0") + '\0');
  monitor.Send("1008");
  const std::optional<std::string> reply = monitor.ReadOne();
  ASSERT_TRUE(reply.has_value());
  std::unique_ptr<CIcsConf> conf = CObjectMessage::Receive<CIcsConf>(*reply);
  ASSERT_TRUE(conf);
  EXPECT_EQ(conf->m_words[0], 0u);
  EXPECT_EQ(conf->m_words[1], 0u);
  // The stored choice names no interface of this machine.
  EXPECT_EQ(conf->m_internetAdapter, "");
}

TEST_F(LnmHostTest, ThePluginBesideTheHostSharesThroughNft) {
  const std::string nft = m_env.Root() + "/nft";
  std::ofstream(nft) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/nft.log\"\n";
  std::filesystem::permissions(nft, std::filesystem::perms::owner_all);
  StartEngine();
  Monitor monitor(m_env.Port());
  ASSERT_TRUE(monitor.Connected());
  const std::vector<std::string> greeting = monitor.Greeting();
  ASSERT_EQ(greeting.size(), kGreetingCodes.size());
  EXPECT_EQ(GreetingValue(greeting, "2011"), std::string("1") + '\0');
  CIcsConf conf;
  conf.m_words[0] = 1;
  conf.m_words[1] = 1;
  conf.m_internetAdapter = "eth9";
  monitor.SendPayload(ObjectRequest(2012, conf));
  // The configuration is applied before a later request is answered.
  EXPECT_EQ(monitor.GetNumber("Port"), std::to_string(m_env.Port()));
  EXPECT_EQ(ReadFile(m_env.Root() + "/proc/sys/net/ipv4/ip_forward"), "1\n");
  EXPECT_NE(ReadFile(m_env.Root() + "/nft.log").find("oifname \"eth9\" masquerade"), std::string::npos);
  std::string enabled;
  EXPECT_TRUE(tz::Registry::GetString(tz::RegRoot::kLocalMachine,
                                      "System\\CurrentControlSet\\Services\\ICSharing\\Settings\\General",
                                      "Enabled", &enabled));
  EXPECT_EQ(enabled, "1");
  conf.m_words[0] = 0;
  monitor.SendPayload(ObjectRequest(2012, conf));
  EXPECT_EQ(monitor.GetNumber("Port"), std::to_string(m_env.Port()));
  EXPECT_EQ(ReadFile(m_env.Root() + "/proc/sys/net/ipv4/ip_forward"), "0\n");
}

// Sharing switched on by an engine that then ended without switching it off: the next
// engine's Disable still puts forwarding back as it was before.
TEST_F(LnmHostTest, SharingSwitchedOffAfterARestartPutsForwardingBack) {
  const std::string nft = m_env.Root() + "/nft";
  std::ofstream(nft) << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(nft, std::filesystem::perms::owner_all);
  const std::string forwarding = m_env.Root() + "/proc/sys/net/ipv4/ip_forward";
  CIcsConf conf;
  conf.m_words[0] = 1;
  conf.m_internetAdapter = "eth9";
  StartEngine();
  {
    Monitor monitor(m_env.Port());
    ASSERT_TRUE(monitor.Connected());
    ASSERT_EQ(monitor.Greeting().size(), kGreetingCodes.size());
    monitor.SendPayload(ObjectRequest(2012, conf));
    EXPECT_EQ(monitor.GetNumber("Port"), std::to_string(m_env.Port()));
    ASSERT_EQ(ReadFile(forwarding), "1\n");
  }
  // Ended at once, as a crash or a power cut ends it.
  m_host->Signal(SIGKILL);
  ASSERT_TRUE(m_host->WaitForExit(20s).has_value());
  StartEngine();
  Monitor monitor(m_env.Port());
  ASSERT_TRUE(monitor.Connected());
  ASSERT_EQ(monitor.Greeting().size(), kGreetingCodes.size());
  // Stored as on, sharing was tried again at the start, over no adapter this machine has.
  EXPECT_EQ(CodeOf(monitor.ReadOne().value_or("none")), "58");
  conf.m_words[0] = 0;
  monitor.SendPayload(ObjectRequest(2012, conf));
  EXPECT_EQ(monitor.GetNumber("Port"), std::to_string(m_env.Port()));
  EXPECT_EQ(ReadFile(forwarding), "0\n");
}

// Peers on the network need no login: whatever they hold, this machine's monitors still get
// in, and one address cannot take the slots of the others.
TEST_F(LnmHostTest, RemotePeersLeaveSlotsForThisMachineAndOneAddressTakesOnlyItsShare) {
  constexpr size_t kShare = CMonitorListenSocket::kMaxMonitorsPerRemoteAddress;
  constexpr size_t kRemoteSlots = CMonitorListenSocket::kMaxMonitors - CMonitorListenSocket::kLocalOnlySlots;
  StartEngine();
  auto local = Local();
  // Remote peers on 127.0.0.2 to 127.0.0.99 are let in.
  local->SendPayload(ObjectRequest(45, CIpRange("127.0.0.2", "127.0.0.99")));
  ASSERT_EQ(CodeOf(local->ReadOne().value_or("none")), "39");
  std::vector<std::unique_ptr<Monitor>> held;
  // Connects one monitor from `from`: true when it is greeted (and kept), false when it is
  // closed without a word.
  auto admitted = [&](const std::string& from) {
    auto monitor = std::make_unique<Monitor>(m_env.Port(), from);
    EXPECT_TRUE(monitor->Connected()) << from;
    if (monitor->Greeting().size() == kGreetingCodes.size()) {
      held.push_back(std::move(monitor));
      return true;
    }
    EXPECT_TRUE(monitor->ClosedWithin(10s)) << from;
    EXPECT_EQ(monitor->BufferedBytes(), 0u) << from;
    return false;
  };

  for (size_t i = 0; i < kShare + 3; ++i) EXPECT_EQ(admitted("127.0.0.2"), i < kShare) << i;
  // Many addresses, each its share, up to the remote peers' slots; then no more of them.
  size_t remote = kShare;
  for (int address = 3; remote < kRemoteSlots && address < 99; ++address) {
    for (size_t i = 0; i < kShare && remote < kRemoteSlots; ++i, ++remote) {
      ASSERT_TRUE(admitted("127.0.0." + std::to_string(address))) << remote;
    }
  }
  ASSERT_EQ(remote, kRemoteSlots);
  EXPECT_FALSE(admitted("127.0.0.98")) << "a fresh address past the remote slots";
  // This machine's monitors take the slots that are left, up to the bound for all.
  for (size_t total = kRemoteSlots + 1; total < CMonitorListenSocket::kMaxMonitors; ++total) {
    ASSERT_TRUE(admitted("127.0.0.1")) << total;
  }
  EXPECT_FALSE(admitted("127.0.0.1")) << "past the bound for all";
  // A remote slot given back is a remote peer's again.
  held.erase(held.begin());
  bool in = false;
  for (int i = 0; i < 100 && !in; ++i) {
    in = admitted("127.0.0.2");
    if (!in) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(in);
  EXPECT_EQ(local->GetNumber("AllowLanTest"), "0") << "the first monitor is still served";
}

// No monitor needs a login on this machine: its reads must not grow the hive, and its writes
// take only the values that the sections have.
TEST_F(LnmHostTest, AMonitorsReadsCreateOnlyTheSectionsOwnValuesAndItsWritesTakeNothingElse) {
  constexpr char kDialKey[] = ".DEFAULT\\Software\\Brambleworks\\Linkwatch Engine\\DialOnDemand";
  StartEngine();
  auto local = Local();
  // A value of the section that is missing is written with its default when first read.
  ASSERT_TRUE(tz::Registry::DeleteValue(tz::RegRoot::kUsers, kSetupKey, "AllowLanTest"));
  EXPECT_EQ(local->GetNumber("AllowLanTest"), "0");
  uint32_t stored = 99;
  EXPECT_TRUE(tz::Registry::GetDword(tz::RegRoot::kUsers, kSetupKey, "AllowLanTest", &stored));
  EXPECT_EQ(stored, 0u);

  std::vector<tz::RegValue> setupBefore;
  std::vector<tz::RegValue> dialBefore;
  ASSERT_TRUE(tz::Registry::EnumValues(tz::RegRoot::kUsers, kSetupKey, &setupBefore));
  ASSERT_TRUE(tz::Registry::EnumValues(tz::RegRoot::kUsers, kDialKey, &dialBefore));
  const std::string name(200, 'q');
  for (int i = 0; i < 20; ++i) {
    const std::string n = name + std::to_string(i);
    local->Send("34 1" + n);
    local->Send("34 0" + n);
    local->Send("17 1" + n);
    local->Send("17 0" + n);
    local->Send("35 " + n + " 17");
    local->Send("35 " + n + " 0text");
    local->Send("18 " + n + " 17");
    local->Send("18 " + n + " 0text");
  }
  // The four reads of each name are answered as nothing stored, in order.
  const std::vector<std::string> answers = local->Read(80);
  ASSERT_EQ(answers.size(), 80u);
  for (int i = 0; i < 20; ++i) {
    const std::string n = name + std::to_string(i);
    EXPECT_EQ(answers[4 * i], "6 1 + " + n + " 0" + '\0');
    EXPECT_EQ(answers[4 * i + 1], "6 1 + " + n + " " + '\0');
    EXPECT_EQ(answers[4 * i + 2], "21 1 + " + n + " 0" + '\0');
    EXPECT_EQ(answers[4 * i + 3], "21 1 + " + n + " " + '\0');
  }
  // The section's own values are still written (the last request is answered after them).
  local->Send("18 DialTries 15");
  local->Send("17 1DialTries");
  EXPECT_EQ(local->ReadOne().value_or("none"), std::string("21 1 + DialTries 5") + '\0');
  SetNumber(*local, "AllowAdvanced", 1);
  std::vector<tz::RegValue> setupAfter;
  std::vector<tz::RegValue> dialAfter;
  ASSERT_TRUE(tz::Registry::EnumValues(tz::RegRoot::kUsers, kSetupKey, &setupAfter));
  ASSERT_TRUE(tz::Registry::EnumValues(tz::RegRoot::kUsers, kDialKey, &dialAfter));
  auto names = [](const std::vector<tz::RegValue>& values) {
    std::vector<std::string> out;
    for (const tz::RegValue& value : values) out.push_back(value.name);
    return out;
  };
  EXPECT_EQ(names(setupAfter), names(setupBefore));
  EXPECT_EQ(names(dialAfter), names(dialBefore));
}

// This machine's first interface that sharing may use, in the kernel's order; empty when it
// has none.
std::string FirstSharedAdapter() {
  std::ifstream table("/proc/net/dev");
  std::string line;
  while (std::getline(table, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    std::ifstream flagsFile("/sys/class/net/" + name + "/flags");
    unsigned flags = 0;
    if (!(flagsFile >> std::hex >> flags) || (flags & 0x8) != 0) continue;
    return name;
  }
  return {};
}

// The machine restarted, and the forwarding and rule that sharing set up went with it: an
// engine that starts with sharing stored as on puts them back over the stored adapter, or
// tells every monitor why it cannot; either way the configuration says what the machine does
// and what was asked for stays stored.
TEST_F(LnmHostTest, SharingStoredAsOnIsBackAfterARestartOrTheMonitorsHearWhy) {
  struct Case {
    std::string external;
    bool nftWorks;
    bool shared;
    std::string why;  // the end of the box that follows the greeting; empty: no box
  };
  std::vector<Case> cases = {{"", true, false, "no adapter is chosen for the connection to the Internet."}};
  const std::string adapter = FirstSharedAdapter();
  if (!adapter.empty()) {
    cases.push_back({adapter, true, true, ""});
    cases.push_back(
        {adapter, false, false,
         "IP forwarding or the address translation rule could not be set up (error 0x80004005)."});
  }
  const std::string nft = m_env.Root() + "/nft";
  const std::string log = m_env.Root() + "/nft.log";
  const std::string forwarding = m_env.Root() + "/proc/sys/net/ipv4/ip_forward";
  constexpr char kSharingKey[] = "System\\CurrentControlSet\\Services\\ICSharing\\Settings\\General";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.external + (c.nftWorks ? "" : ", nft failing"));
    std::ofstream(nft, std::ios::trunc)
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/nft.log\"\n"
        << (c.nftWorks ? "" : "exit 1\n");
    std::filesystem::permissions(nft, std::filesystem::perms::owner_all);
    std::filesystem::remove(log);
    std::ofstream(forwarding, std::ios::trunc) << "0\n";
    tz::Registry::SetString(tz::RegRoot::kLocalMachine, kSharingKey, "Enabled", "1");
    tz::Registry::SetString(tz::RegRoot::kLocalMachine, kSharingKey, "ExternalAdapter", c.external);
    StartEngine();
    Monitor monitor(m_env.Port());
    ASSERT_TRUE(monitor.Connected());
    ASSERT_EQ(monitor.Greeting().size(), kGreetingCodes.size());
    if (!c.why.empty()) {
      const std::string box = monitor.ReadOne().value_or("none");
      EXPECT_EQ(
          box.rfind("58 48 + Internet Connection Sharing is set to be on, but this computer does not share",
                    0),
          0u)
          << box;
      EXPECT_NE(box.find(c.why + '\0'), std::string::npos) << box;
    }
    monitor.Send("1008");
    const std::optional<std::string> reply = monitor.ReadOne();
    ASSERT_TRUE(reply.has_value());
    std::unique_ptr<CIcsConf> conf = CObjectMessage::Receive<CIcsConf>(*reply);
    ASSERT_TRUE(conf) << *reply;
    EXPECT_EQ(conf->m_words[0], c.shared ? 1u : 0u);
    EXPECT_EQ(ReadFile(forwarding), c.shared ? "1\n" : "0\n");
    if (c.shared) {
      EXPECT_NE(ReadFile(log).find("oifname \"" + adapter + "\" masquerade"), std::string::npos)
          << ReadFile(log);
    }
    std::string enabled;
    EXPECT_TRUE(tz::Registry::GetString(tz::RegRoot::kLocalMachine, kSharingKey, "Enabled", &enabled));
    EXPECT_EQ(enabled, "1");
    m_host->Signal(SIGTERM);
    ASSERT_EQ(m_host->WaitForExit(20s).value_or(-1), 0);
  }
}

}  // namespace
