// The manager's program while it waits: a connect, a name lookup, a login, an engine's flood
// of messages, and the stop request that must end it in every one of these states. The
// engines are played by the test on loopback; the program's loops run as the program runs
// them, and the test acts from timers that fire inside whatever loop runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStatusBar>
#include <QToolBar>

#include <atomic>
#include <chrono>
#include <thread>

#include "TzOrrery/frame/TzToolBar.h"
#include "TzOrrery/pages/form/CacheView.h"
#include "TzOrrery/pages/form/TzFormView.h"
#include "TzOrrery/session/HostAddress.h"
#include "TzOrrery/session/HostLookup.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "common/client/TzSocket.h"
#include "common/records/ObjectMessage.h"
#include "common/records/Site.h"
#include "common/records/VersionText.h"
#include "engine/proxy/records/ClientConnection.h"
#include "platform/named/NamedMutex.h"
#include "tests/TzOrrery/ShellTestSupport.h"
#include "tests/support/HeldLookups.h"

namespace {

using namespace shell_test;

const std::string kInvalidLogin = "Invalid login.  Please try again.";
const std::string kLoginNotAnswered = "The Corvantile engine did not answer the login.";
const std::string kReady = "Ready";

// An engine on a thread of its own, with blocking sockets: it logs the manager in and then
// sends `flood` as fast as the manager takes it (once it has received `trigger`, when one
// is given). A thread of its own, because a flood must not wait for the manager's loop.
class FloodingEngine {
 public:
  // `tail`, when given, is sent again and again once the flood is out, until the peer goes:
  // a flood that no speed of the peer can see the end of.
  FloodingEngine(std::string flood, std::string trigger = "", std::string tail = "")
      : m_flood(std::move(flood)), m_trigger(std::move(trigger)), m_tail(std::move(tail)) {
    m_listen = ListenOnLoopback(0, &m_port);
    m_thread = std::thread([this] { Run(); });
  }
  ~FloodingEngine() {
    m_stop = true;
    const int fd = m_fd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    if (fd >= 0) ::close(fd);
    ::close(m_listen);
  }
  unsigned Port() const { return m_port; }
  size_t BytesSent() const { return m_sent; }
  // The endless tail reached its bound: the peer took it all that long.
  bool TailEnded() const { return m_tailEnded; }

 private:
  // Waits (bounded) for data; false when the bound passed, the peer went or the test ends.
  bool Readable(int fd) {
    for (int round = 0; round < 600 && !m_stop; ++round) {
      pollfd waiting{fd, POLLIN, 0};
      const int ready = ::poll(&waiting, 1, 50);
      if (ready > 0) return true;
      if (ready < 0) return false;
    }
    return false;
  }
  // The next frame's payload; "" when none came.
  std::string NextFrame(int fd, std::string* bytes) {
    for (;;) {
      if (bytes->size() >= 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
        const uint32_t length = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        if (bytes->size() - 4 >= length) {
          std::string payload = bytes->substr(4, length);
          bytes->erase(0, 4 + static_cast<size_t>(length));
          return payload;
        }
      }
      if (!Readable(fd)) return std::string();
      char buffer[4096];
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) return std::string();
      bytes->append(buffer, static_cast<size_t>(got));
    }
  }
  void Run() {
    if (!Readable(m_listen)) return;
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    m_fd = fd;
    std::string bytes;
    const std::string login = Text("67");
    for (std::string frame = NextFrame(fd, &bytes); frame != login; frame = NextFrame(fd, &bytes)) {
      if (frame.empty()) return;
    }
    const std::string reply = Frame(Text("36 1 + 1 " + GetVersionText()));
    if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) <= 0) return;
    if (!m_trigger.empty()) {
      for (std::string frame = NextFrame(fd, &bytes); frame != m_trigger; frame = NextFrame(fd, &bytes)) {
        if (frame.empty()) return;
      }
    }
    while (m_sent < m_flood.size() && !m_stop) {
      const ssize_t n = ::send(fd, m_flood.data() + m_sent, m_flood.size() - m_sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      m_sent += static_cast<size_t>(n);
    }
    // Bounded by the peer's end, the test's end, or half a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!m_tail.empty() && !m_stop) {
      if (std::chrono::steady_clock::now() >= deadline) {
        m_tailEnded = true;
        return;
      }
      for (size_t at = 0; at < m_tail.size() && !m_stop;) {
        const ssize_t n = ::send(fd, m_tail.data() + at, m_tail.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
        m_sent += static_cast<size_t>(n);
      }
    }
  }

  const std::string m_flood;
  const std::string m_trigger;
  const std::string m_tail;
  int m_listen = -1;
  unsigned m_port = 0;
  std::atomic<int> m_fd{-1};
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_sent{0};
  std::atomic<bool> m_tailEnded{false};
  std::thread m_thread;
};

std::string SiteAdds(uint32_t count) {
  std::string flood;
  for (uint32_t id = 1; id <= count; ++id) {
    CSite site;
    site.SetObjectId(id);
    site.m_name = "site" + std::to_string(id);
    site.m_address = site.m_name + ".example";
    site.m_banned = true;
    flood += orrery_test::Frame(CObjectMessage::Build(26, site));
  }
  return flood;
}

class WaitsTest : public ShellFixture {
 protected:
  ~WaitsTest() override {
    CHostLookup::SetResolver(nullptr);
    stop.Release();
  }
  // The manager, started against the engine saved as `name` at `port`; it connects on its
  // first tick.
  void StartAgainst(unsigned port, const std::string& name = "127.0.0.1") {
    SavedServers servers;
    servers.names = {name};
    servers.ports = {static_cast<int32_t>(port)};
    servers.userIds = {""};
    servers.passwords = {""};
    app->Settings().WriteServers(servers);
    app->Settings().SetLastSelected(kNodeTzmonitor, 0);
    Start();
  }
  // Runs the program's own loop until it quits; 99 when `limit` passed first.
  static int RunProgram(std::chrono::milliseconds limit) {
    QTimer failSafe;
    failSafe.setSingleShot(true);
    QObject::connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    failSafe.start(limit);
    return QApplication::exec();
  }
  CTzMachineItem* Node(int32_t type, uint32_t captionId = 0) {
    CTzMachine* session = Tree().GetSession();
    if (session == nullptr) return nullptr;
    for (size_t i = 0; i < session->GetTopNodeCount(); ++i) {
      if (CTzMachineItem* found = FindNode(*session->GetTopNode(i), type, captionId)) return found;
    }
    return nullptr;
  }
  size_t Records(int32_t type, uint32_t captionId = 0) {
    CTzMachineItem* node = Node(type, captionId);
    return node == nullptr ? 0 : node->GetRecordCount();
  }
  bool Filled() { return Tree().IsConnected() && Tree().topLevelItemCount() == 7; }
  std::string StageText() {
    QTreeWidgetItem* item = Tree().GetStageItem();
    return item == nullptr ? std::string() : item->text(0).toStdString();
  }
  void AskToStop() { stop = tz::NamedMutex::Create(CTzOrreryApp::kStopMutex); }

  tz::NamedMutex stop;
};

TEST_F(WaitsTest, TheStopRequestEndsTheProgramWhileTheInvalidLoginBoxIsUp) {
  ScriptedPeer engine;
  AnswerLogins(engine, 0);
  int boxEnd = -1;
  boxes.onBox = [&] {
    // The box's own loop, as a modal box runs it; the stop tools ask while it is up, and
    // a watchdog ends it (as a failure) when nothing else does.
    AskToStop();
    QEventLoop box;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &box, [&box] { box.exit(1); });
    watchdog.start(10000);
    boxEnd = box.exec();
  };
  StartAgainst(engine.Port());
  EXPECT_EQ(RunProgram(20s), 0);
  EXPECT_TRUE(app->IsQuitting());
  EXPECT_EQ(boxes.Count(kInvalidLogin), 1u);
  EXPECT_EQ(boxEnd, 0) << "the box ended by the program's quit, not by its watchdog";
}

TEST_F(WaitsTest, ConnectingAndLoggingInAreShownAndAMuteEngineIsGivenUpAtTheLoginBound) {
  ScriptedPeer mute;  // takes the connection and never answers
  StartAgainst(mute.Port());
  Tree().SetSessionWaitLimits(0, 1500);
  struct Seen {
    std::string status;
    std::string node;
    bool disconnect;
    bool disconnectButton;
  };
  std::vector<Seen> seen;
  QObject::connect(Frame().statusBar(), &QStatusBar::messageChanged, [&](const QString& text) {
    QAction* disconnect = Frame().GetCommand(CMainFrame::kCmdDisconnect);
    QWidget* button = Frame().GetToolBar()->widgetForAction(disconnect);
    seen.push_back(Seen{text.toStdString(), StageText(), disconnect->isEnabled(),
                        button != nullptr && button->isEnabled()});
    if (text == "Logging in...") SavePicture(Frame(), "window_logging_in");
  });
  ASSERT_TRUE(PumpUntil([&] { return boxes.Count(kLoginNotAnswered) == 1; }, 20s));
  ASSERT_TRUE(PumpUntil([&] { return Tree().GetSession() == nullptr; }));
  EXPECT_TRUE(mute.Connected());
  EXPECT_EQ(mute.frames, (std::vector<std::string>{Text("42 "), Text("43 "), Text("67")}));
  EXPECT_EQ(boxes.boxes.size(), 1u) << "the bound has a message of its own";
  EXPECT_EQ(Tree().topLevelItemCount(), 0);

  std::vector<std::string> statuses;
  for (const Seen& s : seen) {
    if (statuses.empty() || statuses.back() != s.status) statuses.push_back(s.status);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"Connecting to 127.0.0.1...", "Logging in...", kReady}));
  for (const Seen& s : seen) {
    if (s.status == kReady) continue;
    EXPECT_EQ(s.node, s.status) << "the engine's node says it too";
    EXPECT_TRUE(s.disconnect) << s.status;
    EXPECT_TRUE(s.disconnectButton) << s.status;
  }
}

TEST_F(WaitsTest, DisconnectEndsALoginThatWaits) {
  ScriptedPeer mute;
  StartAgainst(mute.Port());
  bool asked = false;
  QTimer script;
  QObject::connect(&script, &QTimer::timeout, [&] {
    // From inside the login's wait, as the user's click would come.
    if (asked || StageText() != "Logging in...") return;
    asked = true;
    QWidget* button = Frame().GetToolBar()->widgetForAction(Frame().GetCommand(CMainFrame::kCmdDisconnect));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    Frame().RunCommand(CMainFrame::kCmdDisconnect);
  });
  script.start(5);
  ASSERT_TRUE(PumpUntil([&] { return asked && Tree().GetSession() == nullptr; }, 20s));
  EXPECT_TRUE(boxes.boxes.empty()) << "a wait the user ended needs no message";
  EXPECT_EQ(Frame().GetMessageText(), kReady);
  EXPECT_FALSE(Frame().GetCommand(CMainFrame::kCmdDisconnect)->isEnabled());
}

TEST_F(WaitsTest, TheNameIsLookedUpOffTheWindowsThread) {
  testsupport::HeldLookups names;
  names.Answer("engine.example", "127.0.0.1");
  names.Hold("engine.example");
  CHostLookup::SetResolver(names.Hook());
  ScriptedPeer engine;
  AnswerLogins(engine);
  StartAgainst(engine.Port(), "engine.example");
  // The window's own timer goes on while the name server does not answer.
  int ticksWhileHeld = 0;
  std::string shown;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (names.Waiting("engine.example") != 1) return;
    shown = StageText();
    if (++ticksWhileHeld == 40) names.Release("engine.example");
  });
  timer.start(10);
  ASSERT_TRUE(PumpUntil([&] { return Filled(); }, 20s));
  EXPECT_GE(ticksWhileHeld, 40);
  EXPECT_EQ(shown, "Connecting to engine.example...");
  EXPECT_EQ(names.Calls("engine.example"), 1);
  EXPECT_EQ(Tree().GetSession()->GetServerAddress(), "127.0.0.1");
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(WaitsTest, TheStartDoesNotWaitForThisComputersAddress) {
  const std::string local = ReadLocalHostName();
  ASSERT_FALSE(local.empty());
  testsupport::HeldLookups names;
  names.Answer(local, "10.9.8.7");
  names.Hold(local);
  CHostLookup::SetResolver(names.Hook());
  app->Settings().SetWhenStarting(2);
  Start();
  // The start has ended while this computer's name is still being looked up.
  EXPECT_TRUE(names.WaitEntered());
  EXPECT_EQ(names.Waiting(local), 1);
  EXPECT_EQ(app->GetLocalAddress(), "");
  names.Release(local);
  EXPECT_TRUE(PumpUntil([&] { return app->GetLocalAddress() == "10.9.8.7"; }));
}

TEST_F(WaitsTest, ANameThatDoesNotResolveHasItsOwnMessage) {
  testsupport::HeldLookups names;  // knows no name
  CHostLookup::SetResolver(names.Hook());
  StartAgainst(913, "nowhere.example");
  ASSERT_TRUE(PumpUntil([&] { return !boxes.boxes.empty() && Tree().GetSession() == nullptr; }, 20s));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Unable to find the address of the Corvantile engine nowhere.example.");
  EXPECT_EQ(names.Calls("nowhere.example"), 1);
}

TEST_F(WaitsTest, APageWhoseRepliesDoNotComeIsDrawnDisabledInTheWindow) {
  ScriptedPeer engine;  // logs the manager in, then answers nothing
  AnswerLogins(engine);
  StartAgainst(engine.Port());
  ASSERT_TRUE(PumpUntil([&] { return Filled(); }, 20s));
  Tree().setCurrentItem(Tree().ItemOf(Node(kNodeTzschedule)));
  Tree().setCurrentItem(Tree().ItemOf(Node(kNodeTzadmin)));
  auto* page = dynamic_cast<CTzFormView*>(Frame().GetPage());
  ASSERT_NE(page, nullptr);
  PumpFor(200ms);
  EXPECT_FALSE(page->isEnabled());
  ASSERT_NE(page->GetWaitingLine(), nullptr);
  EXPECT_TRUE(page->GetWaitingLine()->isVisible());
  EXPECT_TRUE(page->isVisible());
  SavePicture(Frame(), "window_page_waiting");
}

// An engine that answers two of the cache page's five values and then nothing more.
TEST_F(WaitsTest, APageWhoseRepliesStopComingShowsOnlyWhatCameAndIsGivenUpAtItsBound) {
  const std::string notAnswered = "The Corvantile engine did not answer the page's requests.";
  ScriptedPeer engine;
  engine.onFrame = [](ScriptedPeer& peer, const std::string& payload) {
    if (payload == Text("67")) peer.SendText("36 1 + 1 " + GetVersionText());
    if (payload == Text("21 1DiskSize")) peer.SendText("19 1 + DiskSize 50");
    if (payload == Text("21 0Folder")) peer.SendText("19 1 + Folder /srv/engine cache/");
  };
  StartAgainst(engine.Port());
  ASSERT_TRUE(PumpUntil([&] { return Filled(); }, 20s));
  Tree().GetSession()->SetReplyWaitLimit(1500);
  Tree().setCurrentItem(Tree().ItemOf(Node(kNodeTzstore)));
  auto* page = dynamic_cast<CCacheView*>(Frame().GetPage());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return page->FolderEdit()->text() == "/srv/engine cache/"; }));
  // What the engine sent, and blanks where it sent nothing: never the page's own defaults.
  EXPECT_EQ(page->SizeEdit()->text().toStdString(), "50");
  EXPECT_TRUE(page->DaysEdit()->text().isEmpty());
  EXPECT_TRUE(page->HoursEdit()->text().isEmpty());
  for (int mode = 0; mode < 3; ++mode) EXPECT_FALSE(page->CompareButton(mode)->isChecked()) << mode;
  EXPECT_FALSE(page->IgnoreCaseBox()->isChecked());
  EXPECT_FALSE(page->isEnabled());
  EXPECT_TRUE(page->GetWaitingLine()->isVisible());
  SavePicture(Frame(), "window_cache_waiting");
  // A page still waiting holds up neither the closing nor sends what it does not have.
  EXPECT_TRUE(app->Document().CanClose());
  EXPECT_EQ(boxes.boxes.size(), 0u);

  // The bound: the connection is given up with its own message, and the tree empties.
  ASSERT_TRUE(PumpUntil([&] { return boxes.Count(notAnswered) == 1; }, 10s));
  ASSERT_TRUE(PumpUntil([&] { return Tree().GetSession() == nullptr; }));
  EXPECT_EQ(Tree().topLevelItemCount(), 0);
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(PumpUntil([&] { return engine.Ended(); }));
  for (const std::string& frame : engine.frames) EXPECT_NE(frame.rfind("22 ", 0), 0u) << frame;
}

TEST_F(WaitsTest, AFloodIsTakenInTurnsAndTheStopRequestEndsItHalfWay) {
  constexpr uint32_t kSites = 100000;
  // After the adds, changes of sites it has, without end: the stop must come through a flood
  // that is still coming, however fast this machine takes it.
  FloodingEngine engine(SiteAdds(kSites), "", SiteAdds(1000));
  StartAgainst(engine.Port());
  // A timer that is always due: it runs at every turn the window gets.
  size_t last = 0;
  size_t mostBetweenTurns = 0;
  QTimer turns;
  QObject::connect(&turns, &QTimer::timeout, [&] {
    const size_t taken = Records(kNodeSiteList, 140);
    mostBetweenTurns = std::max(mostBetweenTurns, taken - last);
    last = taken;
    if (taken >= kSites / 2 && !stop.Held()) AskToStop();
  });
  turns.start(0);
  EXPECT_EQ(RunProgram(120s), 0);
  EXPECT_FALSE(engine.TailEnded()) << "the program ended only when the flood did";
  const size_t taken = Records(kNodeSiteList, 140);
  EXPECT_GE(taken, kSites / 2);
  EXPECT_LE(taken, kSites) << "a change was taken for an add";
  EXPECT_LE(mostBetweenTurns, 2 * CTzSocket::kMessagesPerTurn);
  ASSERT_NE(Node(kNodeSiteList, 140), nullptr);
  EXPECT_NE(Node(kNodeSiteList, 140)->FindRecord(static_cast<uint32_t>(kSites / 4)), nullptr);
}

TEST_F(WaitsTest, KeptMessagesAreOnlyWhatAListReplaysAndBounded) {
  // Value replies of about the longest value an engine keeps (a longer one loses the
  // connection: TzMachineBounds_test), each with a new id, for a form page's node; then
  // client notices, each with a new id, for a list page's node (once its list is asked for).
  std::string flood;
  for (uint32_t id = 1; id <= 40; ++id) {
    flood +=
        orrery_test::Frame(Text("6 " + std::to_string(id) + " + SysAdminLine1 0" + std::string(2000, 'x')));
  }
  const uint32_t clients = static_cast<uint32_t>(CTzMachineItem::kMaxKeptMessages) + 500;
  for (uint32_t id = 1; id <= clients; ++id) {
    CClientConnection client;
    client.SetObjectId(id);
    flood += orrery_test::Frame(CObjectMessage::Build(7, client));
  }
  FloodingEngine engine(flood, Text("3"));
  StartAgainst(engine.Port());
  ASSERT_TRUE(PumpUntil([&] { return Filled(); }, 20s));
  Node(kNodeRequesters)->RequestData();  // as its page does: the engine then floods
  ASSERT_TRUE(PumpUntil([&] { return Records(kNodeRequesters) == clients; }, 60s));
  EXPECT_EQ(Node(kNodeTzadmin)->GetKeptMessageCount(), 0u);
  CTzMachineItem& requesters = *Node(kNodeRequesters);
  EXPECT_EQ(requesters.GetKeptMessageCount(), CTzMachineItem::kMaxKeptMessages);
  EXPECT_EQ(requesters.GetKeptMessage(0).GetId(), clients - CTzMachineItem::kMaxKeptMessages + 1)
      << "the oldest went first";
  EXPECT_LE(requesters.GetKeptMessage(0).GetRaw().size(), CTzMachineItem::kMaxKeptText);
}

}  // namespace
