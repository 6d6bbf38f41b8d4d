// The manager's session against the real engine: the host program with the engine library
// in a process of its own, and a second manager that is a plain socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "TzOrrery/frame/TzOrreryApp.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/records/ObjectMessage.h"
#include "common/records/Site.h"
#include "common/records/VersionText.h"
#include "common/settings/PasswordText.h"
#include "common/settings/SettingsStore.h"
#include "tests/TzOrrery/OrreryTestSupport.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/e2e/PlainManager.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace orrery_test;

// Checks a CTzMachine session end to end: login, ad database time, record updates and loss of the
// connection. A test first calls StartEngine, which runs the engine host as a child process, then
// uses PlainManager as an independent client to put state into the engine or change it, and
// Connect to open the session under test. Results are read from the recorded hints, the recorded
// boxes and the nodes' record counts. These fill while events are pumped, so expected results are
// awaited with PumpUntil, and unwanted ones are given a fixed PumpFor before the counts are
// compared.
const char kAccepting[] = "status 138: Accepting Connections";
const std::string kLost = "Connection with Corvantile engine has been closed.";
const std::string kInvalidLogin = "Invalid login.  Please try again.";

// One builder serves the three requests the tests send: code 25 with id 0 for a new site, then 26
// and 27 with the id the engine reported. The address follows the name, so "approved" gets
// "approved.example".
std::string SiteMessage(int code, uint32_t id, bool banned, bool approved, const std::string& name) {
  CSite site;
  site.SetObjectId(id);
  site.m_name = name;
  site.m_address = name + ".example";
  site.m_banned = banned;
  site.m_approved = approved;
  return CObjectMessage::Build(code, site);
}

// Reads the id from the message header, so the site record behind it need not be decoded.
uint32_t HeaderId(const std::string& payload) {
  return CTzMessage(payload).GetId();
}

// One engine host with its scratch folders, the manager's saved engine pointing at it, and
// the manager's application, document and message boxes.
class ManagerSessionTest : public testing::Test {
 protected:
  ManagerSessionTest() : hints(app.Document(), current) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
  }
  // A test's session is a local variable and is already destroyed here, so the pointer is cleared
  // before the members go, hints among them.
  ~ManagerSessionTest() override { current = nullptr; }

  void StartEngine(const std::string& loginUserId = "", const std::string& loginPassword = "") {
    // The login is written before the host starts. With both arguments empty nothing is written
    // and the engine runs without a login.
    if (!loginUserId.empty() || !loginPassword.empty()) {
      const CSettingsStore engine(kCorvantileBaseKey);
      engine.SetSettingString("Login", "UserID", loginUserId);
      engine.SetSettingPassword("Login", "Password", engine.GetKeyText(kLoginKeyText), loginPassword);
    }
    host = std::make_unique<ChildProcess>(std::vector<std::string>{TZ_HOST_PROGRAM});
    // Connect makes a single attempt, so the tests may go on only after the host has printed that
    // it accepts connections.
    ASSERT_TRUE(host->WaitForLine(kAccepting, 60s)) << "the engine did not start";
  }
  // A session logged in with the saved user ID and the current password.
  std::unique_ptr<CTzMachine> Connect(const std::string& userId = "", const std::string& password = "") {
    // The session is given only the address; the port and the login reach it through the settings
    // saved here, so this comes before its construction.
    SaveEngine(app, env.ConfigPort(), userId, password);
    auto session = std::make_unique<CTzMachine>(app, std::string("127.0.0.1"), std::string("127.0.0.1"));
    // Zero means that the connection was made, not that the login was accepted: the refused logins
    // below pass this check too. The login's result is read from the outcome.
    EXPECT_EQ(ConnectAndWait(*session), 0);
    return session;
  }
  // Tries each top node in order and returns the first match. A missing node throws, which fails
  // the test and lets callers use the reference without a null check.
  CTzMachineItem& Node(CTzMachine& session, int32_t type, uint32_t captionId = 0) {
    for (size_t i = 0; i < session.GetTopNodeCount(); ++i) {
      if (CTzMachineItem* found = FindNode(*session.GetTopNode(i), type, captionId)) return *found;
    }
    throw std::runtime_error("no such node");
  }

  // The order of these members matters: env exists before app and outlives it, hints is built from
  // app and current, and host, declared last, is destroyed first.
  E2eEnvironment env;
  BoxRecorder boxes;
  CTzOrreryApp app;
  CTzMachine* current = nullptr;
  HintRecorder hints;
  std::unique_ptr<ChildProcess> host;
};

TEST_F(ManagerSessionTest, LogsInWithoutALoginAndHearsTheAdDatabaseTime) {
  StartEngine();
  PlainManager other(env.ConfigPort());
  ASSERT_TRUE(other.Connected());
  ASSERT_TRUE(other.LogIn());
  // Code 68 sets the ad database time and 67 asks for it, answered by 66. Waiting for that answer
  // proves the value is in the engine before the session connects.
  other.Send(Text("68 915148800"));
  other.Send(Text("67"));
  ASSERT_EQ(other.NextStartingWith("66 "), Text("66 915148800"));

  std::unique_ptr<CTzMachine> session = Connect();
  EXPECT_EQ(session->ReportOutcome(), CTzMachine::Outcome::kReady);
  EXPECT_EQ(session->GetEngineVersion(), GetVersionText());
  EXPECT_TRUE(PumpUntil([&] { return session->GetAdDatabaseTime() == 915148800u; }));
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ManagerSessionTest, ALoginIsRefusedForAWrongPasswordOrAUserIdInAnotherCase) {
  StartEngine("Admin", "s3cret");
  PlainManager other(env.ConfigPort());
  ASSERT_TRUE(other.LogIn("Admin", "s3cret"));
  // A known time serves as a probe: an accepted session must receive it, a refused one must not.
  other.Send(Text("68 915148800"));
  other.Send(Text("67"));
  ASSERT_TRUE(other.NextStartingWith("66 ").has_value());

  struct Case {
    std::string userId;
    std::string password;
    CTzMachine::Outcome outcome;
  };
  const Case cases[] = {
      {"Admin", "s3cret", CTzMachine::Outcome::kReady},
      {"Admin", "wrong", CTzMachine::Outcome::kLoginRefused},
      {"admin", "s3cret", CTzMachine::Outcome::kLoginRefused},
      {"", "", CTzMachine::Outcome::kLoginRefused},
  };
  for (const Case& c : cases) {
    // The recorder lives as long as the fixture, so it is emptied for the exact count of this
    // case.
    boxes.boxes.clear();
    std::unique_ptr<CTzMachine> session = Connect(c.userId, c.password);
    EXPECT_EQ(session->ReportOutcome(), c.outcome) << c.userId << "/" << c.password;
    if (c.outcome == CTzMachine::Outcome::kReady) {
      EXPECT_TRUE(PumpUntil([&] { return session->GetAdDatabaseTime() == 915148800u; }));
      EXPECT_TRUE(boxes.boxes.empty());
    } else {
      // An answer that must not come cannot be waited for, so a wrong one gets 100 ms to show up.
      PumpFor(100ms);
      EXPECT_NE(session->GetAdDatabaseTime(), 915148800u) << "67 was answered without a login";
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].text, kInvalidLogin);
    }
    session->Close();
  }
}

TEST_F(ManagerSessionTest, PeersThatHoldEverySlotWithoutLoggingInDoNotLockOutTheManager) {
  StartEngine("Admin", "s3cret");
  // Peers of this computer that connect and never log in, more than the engine has slots:
  // silent ones, then ones that have sent the first byte of a frame and nothing more.
  struct IdlePeer {
    explicit IdlePeer(unsigned port, const std::string& first) {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
      // MSG_NOSIGNAL turns a write to a connection the engine has already closed into an error
      // instead of a SIGPIPE that would end the test program.
      if (connected && !first.empty()) ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    }
    ~IdlePeer() { ::close(fd); }
    int fd = -1;
    bool connected = false;
  };
  // Held by pointer because the destructor closes the descriptor: growth of the vector moves
  // pointers, and each socket stays open until the test ends.
  std::vector<std::unique_ptr<IdlePeer>> idle;
  // Peers 0 to 63 are silent, and 64 to 113 send one byte: 64 and 50 connections.
  for (int i = 0; i < 114; ++i) {
    idle.push_back(std::make_unique<IdlePeer>(env.ConfigPort(), i < 64 ? "" : std::string(1, '\x05')));
    ASSERT_TRUE(idle.back()->connected) << i;
  }
  std::unique_ptr<CTzMachine> session = Connect("Admin", "s3cret");
  EXPECT_EQ(session->ReportOutcome(), CTzMachine::Outcome::kReady);
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
  current = session.get();
  // An answered request shows that the engine serves the session after the login and has not
  // merely accepted it.
  session->GetSocket().RequestSetting(34, true, "Port");
  EXPECT_TRUE(PumpUntil([&] { return hints.Count(kHintSetupValue) == 1; }));
}

TEST_F(ManagerSessionTest, TheNodesFollowTheEngineAndAnotherManagersChanges) {
  StartEngine();
  PlainManager other(env.ConfigPort());
  ASSERT_TRUE(other.LogIn());
  other.Send(SiteMessage(25, 0, true, false, "banned"));
  ASSERT_TRUE(other.NextStartingWith("26 ").has_value());

  std::unique_ptr<CTzMachine> session = Connect();
  ASSERT_EQ(session->GetOutcome(), CTzMachine::Outcome::kReady);
  current = session.get();
  // The three site lists share one node type, so the caption id tells them apart.
  CTzMachineItem& banned = Node(*session, kNodeSiteList, orrery_strings::kCaptionBannedSites);
  CTzMachineItem& approved = Node(*session, kNodeSiteList, orrery_strings::kCaptionApprovedSites);
  CTzMachineItem& dontCache = Node(*session, kNodeSiteList, orrery_strings::kCaptionDontCacheSites);

  // The three lists ask once: one answer per site.
  banned.RequestData();
  approved.RequestData();
  dontCache.RequestData();
  ASSERT_TRUE(PumpUntil([&] { return banned.GetRecordCount() == 1; }));
  PumpFor(300ms);
  // The engine holds one site, so one shared request yields one message 26, where three separate
  // requests would yield three.
  EXPECT_EQ(hints.CountCode(26), 1u);
  EXPECT_EQ(approved.GetRecordCount() + dontCache.GetRecordCount(), 0u);

  // The other manager's approved site, its change and its deletion.
  other.Send(SiteMessage(25, 0, false, true, "approved"));
  const std::optional<std::string> added = other.NextStartingWith("26 ");
  ASSERT_TRUE(added.has_value());
  const uint32_t id = HeaderId(*added);
  ASSERT_TRUE(PumpUntil([&] { return approved.GetRecordCount() == 1; }));
  EXPECT_EQ(banned.GetRecordCount(), 1u);
  EXPECT_EQ(dontCache.GetRecordCount(), 0u);
  EXPECT_EQ(hints.Count(kHintApprovedAdded), 1u);

  // The engine announces a request with the next higher code: 25 is announced as 26, 26 as 27 and
  // 27 as 28. So 26 means a change when sent but an added site when received.
  other.Send(SiteMessage(26, id, false, true, "approved-changed"));
  ASSERT_TRUE(other.NextStartingWith("27 ").has_value());
  ASSERT_TRUE(PumpUntil([&] { return hints.Count(kHintApprovedChanged) == 1; }));
  EXPECT_EQ(dynamic_cast<CSite*>(approved.FindRecord(id))->m_name, "approved-changed");
  other.Send(SiteMessage(27, id, false, true, "approved-changed"));
  ASSERT_TRUE(other.NextStartingWith("28 ").has_value());
  ASSERT_TRUE(PumpUntil([&] { return hints.Count(kHintApprovedDeleted) == 1; }));
  // Leaves time for a repeated hint, or one meant for another list, before the exact counts below.
  PumpFor(200ms);
  EXPECT_EQ(hints.Count(kHintApprovedChanged), 1u);
  EXPECT_EQ(hints.Count(kHintApprovedDeleted), 1u);
  EXPECT_EQ(hints.Count(kHintBannedChanged) + hints.Count(kHintDontCacheChanged), 0u);
  EXPECT_EQ(hints.Count(kHintBannedDeleted) + hints.Count(kHintDontCacheDeleted), 0u);
  EXPECT_EQ(approved.GetRecordCount(), 0u);

  // A value read reaches Tzadmin.
  session->GetSocket().RequestSetting(34, true, "Port");
  ASSERT_TRUE(PumpUntil([&] { return hints.Count(kHintSetupValue) == 1; }));
  for (const HintRecorder::Hint& hint : hints.hints) {
    if (hint.hint != kHintSetupValue) continue;
    EXPECT_EQ(hint.name, "Port");
    EXPECT_EQ(hint.value, std::to_string(env.ProxyPort()));
  }
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ManagerSessionTest, TheEngineKilledMidSessionEndsItWithOneBox) {
  StartEngine();
  std::unique_ptr<CTzMachine> session = Connect();
  ASSERT_EQ(session->GetOutcome(), CTzMachine::Outcome::kReady);
  host->Kill();
  ASSERT_TRUE(PumpUntil([&] { return session->IsClosed(); }));
  // A second box would come after the close, so events run a little longer before the count.
  PumpFor(200ms);
  EXPECT_EQ(boxes.Count(kLost), 1u);
  EXPECT_EQ(boxes.boxes.size(), 1u);
  // Once the session is closed, a send reports -1 to its caller and raises no further box.
  EXPECT_EQ(session->SendCode(36), -1);
}

}  // namespace
