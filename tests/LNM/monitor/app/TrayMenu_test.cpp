// The tray menu and the tray-menu extension server, with scripted local clients on real
// loopback sockets and the menu read from the real QMenu.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <fstream>

#include "LNM/monitor/app/MonitorResources.h"
#include "LNM/monitor/settings/LnmMonitorStrings.h"
#include "LNM/monitor/status/StatusDlg.h"
#include "LNM/monitor/status/StatusPanel.h"
#include "LNM/monitor/trayext/TrayExtListenSocket.h"
#include "LNM/shared/DialerState.h"
#include "common/client/TzMessage.h"
#include "common/desktop/DibStatic.h"
#include "platform/core/StringTable.h"
#include "platform/registry/Registry.h"
#include "tests/LNM/monitor/MonitorTestSupport.h"
#include "tests/support/FrameBuffer.h"
#include "tests/support/LayoutCheck.h"

namespace {

using namespace monitor_test;
using namespace std::chrono_literals;

std::string TextFrame(const std::string& text) {
  return FakeMonitorServer::Frame(FakeMonitorServer::Text(text));
}

// A local program on the extension: sends what a test says, answers every "3" with its rows
// and "5" (unless told not to), and keeps every text it received.
class ExtClient {
 public:
  explicit ExtClient(unsigned port, std::string name = {}) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    m_frames.SetFd(m_fd);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Read(); });
    if (!name.empty()) Send("1 " + name);
  }
  ~ExtClient() { Close(); }
  ExtClient(const ExtClient&) = delete;
  ExtClient& operator=(const ExtClient&) = delete;

  bool Connected() const { return m_connected; }
  void SendRaw(const std::string& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void Send(const std::string& text) { SendRaw(TextFrame(text)); }
  void Close() {
    m_notifier.reset();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  // Rows sent in answer to each "3".
  std::vector<std::string> rows;
  bool answers = true;

  size_t CountOf(const std::string& text) const { return std::count(received.begin(), received.end(), text); }
  bool Ended() const { return m_frames.Ended(); }
  std::vector<std::string> received;

 private:
  void Read() {
    std::vector<std::string> frames;
    m_frames.Take(frames, SIZE_MAX);
    for (const std::string& frame : frames) {
      const std::string text(frame.c_str());
      received.push_back(text);
      if (text == "3" && answers) {
        for (const std::string& row : rows) Send(row);
        Send("5");
      }
    }
    if (m_frames.Ended()) m_notifier->setEnabled(false);
  }

  int m_fd = -1;
  bool m_connected = false;
  FrameBuffer m_frames;
  std::unique_ptr<QSocketNotifier> m_notifier;
};

// The menu as rows of text: "-" a separator, "[grey]", "[bold]" and "[x]" after a row, a
// submenu's rows indented under "> title".
std::vector<std::string> Describe(const QMenu& menu, const std::string& indent = "") {
  std::vector<std::string> rows;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      rows.push_back(indent + "-");
      continue;
    }
    if (QMenu* sub = action->menu()) {
      rows.push_back(indent + "> " + sub->title().toStdString());
      for (const std::string& row : Describe(*sub, indent + "  ")) rows.push_back(row);
      continue;
    }
    std::string row = indent + action->text().toStdString();
    if (!action->isEnabled()) row += " [grey]";
    if (menu.defaultAction() == action) row += " [bold]";
    if (action->isChecked()) row += " [x]";
    rows.push_back(row);
  }
  return rows;
}

QAction* FindRow(QMenu& menu, const std::string& text) {
  for (QAction* action : menu.actions()) {
    if (action->menu()) {
      if (QAction* inner = FindRow(*action->menu(), text)) return inner;
    } else if (action->text().toStdString() == text) {
      return action;
    }
  }
  return nullptr;
}

void Render(QWidget& widget, const std::string& name) {
  QDir().mkpath(QStringLiteral(TZ_RENDER_DIR));
  widget.adjustSize();
  const QPixmap picture = widget.grab();
  EXPECT_FALSE(picture.isNull());
  EXPECT_TRUE(picture.save(QString::fromStdString(std::string(TZ_RENDER_DIR) + "/" + name + ".png")));
  EXPECT_TRUE(tz::test::LayoutIsClean(&widget)) << name;
  EXPECT_TRUE(tz::test::TabOrderIsClean(&widget)) << name;
}

bool CanBind(unsigned port) {
  return testsupport::CanBind("127.0.0.1", static_cast<uint16_t>(port));
}

// A listening socket that keeps a port busy.
class Busy {
 public:
  explicit Busy(unsigned port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(m_fd, 1) == 0;
  }
  ~Busy() { ::close(m_fd); }
  bool Ok() const { return m_ok; }

 private:
  int m_fd = -1;
  bool m_ok = false;
};

class TrayMenuTest : public testing::Test {
 protected:
  void SetUp() override { m_app = MakeMonitor(m_env, m_tray, &m_fakeTray, Parts()); }
  // The tray's windows counted, not opened; `firstPort`..`lastPort`: the extension's ports.
  CLnmMonitorApp::Parts Parts(unsigned firstPort = 0, unsigned lastPort = 0) {
    CLnmMonitorApp::Parts parts;
    parts.openSheet = [this](CLnmMonitorApp&) { ++m_sheetsOpened; };
    parts.openStatus = [this](CLnmMonitorApp&) { ++m_statusOpened; };
    parts.appPortFirst = firstPort;
    parts.appPortLast = lastPort;
    return parts;
  }
  void TearDown() override { DropMonitor(m_app); }
  void Start(FakeMonitorServer* server) {
    CMonitorProfile::WriteInt(
        "Setup", "Port", server ? static_cast<int32_t>(server->Port()) : testsupport::FreeLoopbackPort());
    ASSERT_EQ(m_app->InitInstance(""), 1);
    m_app->SinkWnd()->StopTimer();
    ASSERT_NE(m_app->ExtensionServer(), nullptr);
    m_app->SinkWnd()->SetMenuRunner([this](QMenu& menu, QPoint) -> QAction* {
      m_rows = Describe(menu);
      ++m_menusShown;
      if (m_onMenu) m_onMenu(menu);
      if (m_choose.empty()) return nullptr;
      return FindRow(menu, m_choose);
    });
    m_app->SinkWnd()->SetStarter(
        [this](const std::string& program, const std::vector<std::string>& args, const std::string& folder) {
          m_started.push_back({program, args, folder});
          return true;
        });
  }
  unsigned ExtPort() const { return m_app->ExtensionServer()->Port(); }
  void Click() { ClickForMenu(*m_fakeTray, *m_app); }
  bool ConnectedClients(size_t count) {
    return PumpUntil([&] { return m_app->ExtensionServer()->GetClients().size() == count; });
  }
  bool AllSentTheirRows() {
    return PumpUntil([&] {
      CTrayExtListenSocket& server = *m_app->ExtensionServer();
      for (const auto& client : server.GetClients()) {
        const CTrayExtClientSocket* held = server.FindClient(client.first);
        if (!held || !held->HasSentRows()) return false;
      }
      return true;
    });
  }
  bool HasClientNamed(const std::string& name) {
    for (const auto& client : m_app->ExtensionServer()->GetClients()) {
      if (client.second == name) return true;
    }
    return false;
  }
  void SetWord(FakeMonitorServer& server, int word) {
    server.Push("2001 1 + " + std::to_string(word));
    ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == word; }));
  }

  struct Start_ {
    std::string program;
    std::vector<std::string> args;
    std::string folder;
  };
  MonitorEnvironment m_env;
  std::shared_ptr<FakeTray::State> m_tray = std::make_shared<FakeTray::State>();
  FakeTray* m_fakeTray = nullptr;
  std::unique_ptr<CLnmMonitorApp> m_app;
  std::vector<std::string> m_rows;
  int m_menusShown = 0;
  std::string m_choose;
  std::function<void(QMenu&)> m_onMenu;
  std::vector<Start_> m_started;
  int m_sheetsOpened = 0;
  int m_statusOpened = 0;
};

TEST_F(TrayMenuTest, TheMenuFollowsTheWordTheRightsAndWhereTheEngineIs) {
  struct Case {
    const char* name;
    bool remote;
    int word;
    int advanced;
    int propsByDefault;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"local-2",
       false,
       2,
       0,
       0,
       {"&Status... [bold]", "&Properties...", "&About...", "-", "C&onnect", "&Disconnect [grey]", "-",
        "Start Ser&ver [grey]", "S&top Server", "-", "&Close"}},
      {"local-17",
       false,
       17,
       0,
       0,
       {"&Status... [bold]", "&Properties...", "&About...", "-", "C&onnect [grey]", "&Disconnect", "-",
        "Start Ser&ver [grey]", "S&top Server", "-", "&Close"}},
      {"local-1",
       false,
       1,
       0,
       0,
       {"&Status... [bold]", "&Properties...", "&About...", "-", "Start Ser&ver [grey]", "S&top Server", "-",
        "&Close"}},
      {"remote-4",
       true,
       4,
       0,
       0,
       {"&Status... [bold]", "&Properties...", "&About...", "-", "C&onnect [grey]", "&Disconnect [grey]", "-",
        "&Close"}},
      {"remote-propsbydefault",
       true,
       2,
       0,
       1,
       {"&Status... [bold]", "&About...", "-", "C&onnect", "&Disconnect [grey]", "-", "&Close"}},
      {"local-propsbydefault",
       false,
       2,
       0,
       1,
       {"&Properties... [bold]", "&Status...", "&About...", "-", "C&onnect", "&Disconnect [grey]", "-",
        "Start Ser&ver [grey]", "S&top Server", "-", "&Close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_app.reset();
    SetUp();
    m_sheetsOpened = 0;
    m_statusOpened = 0;
    // A remote engine: another loopback address, which is not "local".
    std::unique_ptr<FakeMonitorServer> server = std::make_unique<FakeMonitorServer>(
        testsupport::FreeLoopbackPort(), c.remote ? "127.0.0.2" : "127.0.0.1");
    ASSERT_TRUE(server->IsListening());
    server->answerStatus = false;
    server->greeting[4] = c.advanced;
    CMonitorProfile::WriteString("Setup", "EngineIPAddr", c.remote ? "127.0.0.2" : "");
    CMonitorProfile::WriteInt("Setup", "PropsByDefault", c.propsByDefault);
    Start(server.get());
    if (c.word == 4) {
      server.reset();
      ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 4; }));
    } else {
      ASSERT_TRUE(PumpUntil([&] { return m_app->EngineLink()->IsConnected(); }));
      SetWord(*server, c.word);
    }
    m_onMenu = [&](QMenu& menu) { Render(menu, std::string("tray-menu-") + c.name); };
    Click();
    EXPECT_EQ(m_rows, c.rows);
    // A double click opens the sheet only where the menu made it the default.
    m_fakeTray->Click(ITrayIcon::Click::kDoubleLeft);
    const bool sheetDefault = c.rows[0] == "&Properties... [bold]";
    EXPECT_EQ(m_sheetsOpened, sheetDefault ? 1 : 0);
    EXPECT_EQ(m_statusOpened, sheetDefault ? 0 : 1);
    m_app->ExitInstance();
  }
}

TEST_F(TrayMenuTest, TheServerWalksThePortsAndPublishesTheOneItTook) {
  // Twenty consecutive ports that are free just now stand for 712 to 731.
  const unsigned first = static_cast<unsigned>(testsupport::FreeLoopbackPortRun(20));
  ASSERT_NE(first, 0u);
  const unsigned last = first + 19;
  unsigned outside = last + 5;
  while (!CanBind(outside) && outside < last + 100) ++outside;
  struct Case {
    const char* name;
    unsigned appPort;
    std::vector<unsigned> busy;
    unsigned expected;  // 0: none
  };
  std::vector<unsigned> allButLast;
  for (unsigned p = first; p < last; ++p) allButLast.push_back(p);
  std::vector<unsigned> everything = allButLast;
  everything.push_back(last);
  everything.push_back(outside);
  std::vector<unsigned> outsideAndRange = allButLast;
  outsideAndRange.push_back(outside);
  const std::vector<Case> cases = {
      {"three busy", first, {first, first + 1, first + 2}, first + 3},
      {"wraps", first + 18, {first + 18, first + 19}, first},
      // Outside the range: that port, then the first nineteen of the range.
      {"outside then the range", outside, outsideAndRange, 0},
      {"outside then the range's first", outside, {outside}, first},
      {"all busy", first, everything, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Busy>> held;
    for (unsigned p : c.busy) {
      held.push_back(std::make_unique<Busy>(p));
      ASSERT_TRUE(held.back()->Ok()) << p;
    }
    CMonitorProfile::WriteInt("Setup", "AppPort", static_cast<int32_t>(c.appPort));
    CLnmMonitorApp::Parts parts;
    parts.appPortFirst = first;
    parts.appPortLast = last;
    CLnmMonitorApp app(std::move(parts));
    EXPECT_EQ(app.StartExtensionServer(), c.expected != 0);
    if (c.expected != 0) {
      ASSERT_NE(app.ExtensionServer(), nullptr);
      EXPECT_EQ(app.ExtensionServer()->Port(), c.expected);
      EXPECT_EQ(CMonitorProfile::GetInt("Setup", "AppPort", 0), static_cast<int32_t>(c.expected));
    } else {
      EXPECT_EQ(app.ExtensionServer(), nullptr);
      EXPECT_EQ(CMonitorProfile::GetInt("Setup", "AppPort", -7), -7) << "the value is deleted";
    }
  }
}

TEST_F(TrayMenuTest, WithoutAServerTheMenuHasNoToolRowsOrSubmenus) {
  std::ofstream(m_env.ProgramFolder() + "/Hubsetter") << "wizard";
  const unsigned port = static_cast<unsigned>(testsupport::FreeLoopbackPort());
  Busy busy(port);
  ASSERT_TRUE(busy.Ok());
  CMonitorProfile::WriteInt("Setup", "AppPort", static_cast<int32_t>(port));
  CMonitorProfile::WriteInt("Setup", "Port", testsupport::FreeLoopbackPort());
  DropMonitor(m_app);
  m_app = MakeMonitor(m_env, m_tray, &m_fakeTray, Parts(port, port));
  ASSERT_EQ(m_app->InitInstance(""), 1);
  m_app->SinkWnd()->StopTimer();
  EXPECT_EQ(m_app->ExtensionServer(), nullptr);
  m_app->SinkWnd()->SetMenuRunner([this](QMenu& menu, QPoint) -> QAction* {
    m_rows = Describe(menu);
    return nullptr;
  });
  Click();
  EXPECT_EQ(m_rows, (std::vector<std::string>{"&Status... [bold]", "&Properties...", "&About...", "-",
                                              "C&onnect [grey]", "&Disconnect [grey]", "-", "Start Ser&ver",
                                              "S&top Server [grey]", "-", "&Close"}));
}

TEST_F(TrayMenuTest, TheLiteralRangeStartsAt712WhereThatPortBinds) {
  if (!CanBind(712)) GTEST_SKIP() << "712 cannot be bound here";
  CMonitorProfile::Delete("Setup", "AppPort");
  CLnmMonitorApp app;
  ASSERT_TRUE(app.StartExtensionServer());
  const unsigned port = app.ExtensionServer()->Port();
  // Another test of the suite may hold 712 just now; then a later one of the range.
  EXPECT_GE(port, 712u);
  EXPECT_LE(port, 731u);
  EXPECT_EQ(CMonitorProfile::GetInt("Setup", "AppPort", 0), static_cast<int32_t>(port));
}

TEST_F(TrayMenuTest, ClientsHearTheWordAndBuildTheirSubmenus) {
  FakeMonitorServer server;
  server.answerStatus = false;
  Start(&server);
  ASSERT_TRUE(PumpUntil([&] { return m_app->EngineLink()->IsConnected(); }));
  ExtClient first(ExtPort(), "First Tool");
  ASSERT_TRUE(PumpUntil([&] { return first.CountOf("6 2") == 1; }));
  // A name is a name, not a mnemonic.
  ExtClient second(ExtPort(), "Tool & Co");
  ASSERT_TRUE(PumpUntil([&] { return first.CountOf("6 2") == 2 && second.CountOf("6 2") == 1; }));
  // Every 2001 reaches every client, changed or not.
  server.Push("2001 1 + 2");
  ASSERT_TRUE(PumpUntil([&] { return first.CountOf("6 2") == 3 && second.CountOf("6 2") == 2; }));
  second.Send("6");
  ASSERT_TRUE(PumpUntil([&] { return second.CountOf("6 2") == 3; }));
  EXPECT_EQ(first.CountOf("6 2"), 3u);

  first.rows = {"2 0 0 Open", "2 -1 0 ", "2 5 1 Text", "2 7 8 Checked"};
  second.rows = {"2 2 0 Other"};
  // A blank name after "1" is an empty name.
  ExtClient third(ExtPort());
  third.Send("1    ");
  third.rows = {"2 1 0 Third row"};
  ASSERT_TRUE(ConnectedClients(3));
  m_choose = "Text";
  Click();
  EXPECT_EQ(m_rows, (std::vector<std::string>{"&Status... [bold]",
                                              "&Properties...",
                                              "&About...",
                                              "-",
                                              "C&onnect",
                                              "&Disconnect [grey]",
                                              "-",
                                              "> First Tool",
                                              "  Open",
                                              "  -",
                                              "  Text [grey]",
                                              "  Checked [x]",
                                              "> Tool && Co",
                                              "  Other",
                                              "> ",
                                              "  Third row",
                                              "-",
                                              "Start Ser&ver [grey]",
                                              "S&top Server",
                                              "-",
                                              "&Close"}));
  // Asked before and after the build.
  EXPECT_TRUE(PumpUntil([&] { return first.CountOf("3") == 2; }));
  QMenu* menu = m_app->SinkWnd()->HeldMenu();
  ASSERT_NE(menu, nullptr);
  QAction* text = FindRow(*menu, "Text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->data().toInt(), 1124 + 5);
  EXPECT_EQ(FindRow(*menu, "Other")->data().toInt(), 1124 + 30 + 2);
  for (QAction* action : menu->actions()) {
    if (action->menu() && action->menu()->title().startsWith(QStringLiteral("Tool"))) {
      EXPECT_TRUE(QKeySequence::mnemonic(action->menu()->title()).isEmpty()) << "no key taken from the name";
    }
  }
  EXPECT_EQ(FindRow(*menu, "Third row")->data().toInt(), 1124 + 60 + 1);
  // A greyed row cannot be chosen; the next one is sent to its client.
  m_app->SinkWnd()->OnCommand(1124 + 30 + 2);
  ASSERT_TRUE(PumpUntil([&] { return second.CountOf("4 2") == 1; }));
  EXPECT_EQ(first.CountOf("4 2"), 0u);

  // "3" from the client clears what it sent.
  CTrayExtClientSocket* one =
      m_app->ExtensionServer()->FindClient(m_app->ExtensionServer()->GetClients()[0].first);
  ASSERT_NE(one, nullptr);
  first.answers = false;
  first.Send("2 3 0 Later");
  first.Send("3");
  ASSERT_TRUE(PumpUntil([&] { return one->Items().GetCount() == 0; }));
}

TEST_F(TrayMenuTest, BadInputNeitherBreaksTheMenuNorTheConnection) {
  Start(nullptr);
  // A name past its bound in a message within the protocol's longest: cut, not refused.
  ExtClient client(ExtPort(), std::string(270, 'n'));
  std::vector<std::string> rows = {"2 30 0 x", "2 99999999999 0 z", "2 abc", "2 5 16 P",
                                   "99",       "2 4 4104 Bold"};
  for (int i = 0; i < 65; ++i) rows.push_back("2 1 0 Row" + std::to_string(i));
  client.rows = rows;
  ASSERT_TRUE(ConnectedClients(1));
  Click();
  ASSERT_EQ(m_menusShown, 1);
  const auto title =
      std::find_if(m_rows.begin(), m_rows.end(), [](const std::string& row) { return row[0] == '>'; });
  ASSERT_NE(title, m_rows.end());
  EXPECT_EQ(*title, "> " + std::string(255, 'n'));
  std::vector<std::string> sub;
  for (auto it = title + 1; it != m_rows.end() && it->rfind("  ", 0) == 0; ++it) sub.push_back(it->substr(2));
  // Id 30 is dropped; a number past 32 bits and "abc" read as 0 (id 0, flags 0, the rest
  // its text); the popup flag is dropped; 4104 keeps checked and default; "99" is nothing;
  // then rows up to 64 in all.
  ASSERT_EQ(sub.size(), 64u);
  EXPECT_EQ(sub[0], "z");
  EXPECT_EQ(sub[1], "abc");
  EXPECT_EQ(sub[2], "P");
  EXPECT_EQ(sub[3], "Bold [bold] [x]");
  EXPECT_EQ(sub.back(), "Row59");
  EXPECT_FALSE(client.Ended());
  client.Send("6");
  ASSERT_TRUE(PumpUntil([&] { return client.CountOf("6 4") == 2; }));

  // A frame of length 0 closes that client; a 21st client is closed at once while every one
  // of the 20 has sent its rows.
  std::vector<std::unique_ptr<ExtClient>> more;
  // One at a time: the listen queue is short, and connect waits for it.
  for (size_t i = 0; i < 19; ++i) {
    more.push_back(std::make_unique<ExtClient>(ExtPort(), "c" + std::to_string(i)));
    ASSERT_TRUE(ConnectedClients(i + 2));
  }
  Click();
  ASSERT_TRUE(AllSentTheirRows());
  ExtClient extra(ExtPort(), "extra");
  ASSERT_TRUE(PumpUntil([&] { return extra.Ended(); }));
  EXPECT_EQ(m_app->ExtensionServer()->GetClients().size(), 20u);
  client.SendRaw(std::string(4, '\0'));
  ASSERT_TRUE(PumpUntil([&] { return client.Ended(); }));
  ASSERT_TRUE(ConnectedClients(19));
}

TEST_F(TrayMenuTest, AClientThatNeverSentItsRowsGivesItsPlaceToANewOneAndOnesThatDidStay) {
  Start(nullptr);
  // The program whose rows are in the menu, then clients that only named themselves, then
  // one that has said nothing: every place taken.
  ExtClient program(ExtPort(), "Program");
  program.rows = {"2 0 0 Run"};
  ASSERT_TRUE(ConnectedClients(1));
  Click();
  ASSERT_EQ(std::count(m_rows.begin(), m_rows.end(), "> Program"), 1);
  std::vector<std::unique_ptr<ExtClient>> named;
  // One at a time: the listen queue is short, and connect waits for it.
  for (size_t i = 0; i + 2 < CTrayExtListenSocket::kMaxClients; ++i) {
    named.push_back(std::make_unique<ExtClient>(ExtPort(), "n" + std::to_string(i)));
    ASSERT_TRUE(PumpUntil([&] { return HasClientNamed("n" + std::to_string(i)); }));
  }
  ExtClient silent(ExtPort());
  ASSERT_TRUE(ConnectedClients(CTrayExtListenSocket::kMaxClients));
  const auto stayed = [&](const ExtClient* gone) {
    EXPECT_FALSE(program.Ended());
    for (const auto& client : named) {
      if (client.get() != gone) {
        EXPECT_FALSE(client->Ended());
      }
    }
  };

  // The one that said nothing goes first, though it came last; then the oldest of those that
  // never sent their rows. The program, older than all, stays.
  ExtClient first(ExtPort(), "first");
  ASSERT_TRUE(PumpUntil([&] { return silent.Ended(); }));
  ASSERT_TRUE(PumpUntil([&] { return HasClientNamed("first"); }));
  stayed(nullptr);
  ExtClient second(ExtPort(), "second");
  ASSERT_TRUE(PumpUntil([&] { return named[0]->Ended(); }));
  ASSERT_TRUE(PumpUntil([&] { return HasClientNamed("second"); }));
  stayed(named[0].get());
  EXPECT_EQ(m_app->ExtensionServer()->GetClients().size(), CTrayExtListenSocket::kMaxClients);

  // Once every client has sent its rows, a newcomer has no place.
  Click();
  ASSERT_TRUE(AllSentTheirRows());
  ExtClient late(ExtPort(), "late");
  ASSERT_TRUE(PumpUntil([&] { return late.Ended(); }));
  stayed(named[0].get());
  EXPECT_FALSE(first.Ended());
  EXPECT_FALSE(second.Ended());
  EXPECT_EQ(std::count(m_rows.begin(), m_rows.end(), "> Program"), 1);
}

TEST_F(TrayMenuTest, ARowWithATextPastItsBoundIsDroppedWholeAndHoldsNothing) {
  Start(nullptr);
  ExtClient client(ExtPort(), "Long Rows");
  const std::string longest(CTrayExtClientSocket::kMaxRowTextBytes, 'w');
  // A message longer than the protocol's longest closes the client (TrayExtBounds_test).
  client.rows = {"2 1 0 " + longest, "2 2 0 " + longest + "x", "2 4 0 after"};
  ASSERT_TRUE(ConnectedClients(1));
  Click();
  ASSERT_EQ(m_menusShown, 1);
  const auto title = std::find(m_rows.begin(), m_rows.end(), "> Long Rows");
  ASSERT_NE(title, m_rows.end());
  std::vector<std::string> sub;
  for (auto it = title + 1; it != m_rows.end() && it->rfind("  ", 0) == 0; ++it) sub.push_back(it->substr(2));
  EXPECT_EQ(sub, (std::vector<std::string>{longest, "after"}));
  const std::vector<std::pair<uint64_t, std::string>> clients = m_app->ExtensionServer()->GetClients();
  ASSERT_EQ(clients.size(), 1u);
  CTrayExtClientSocket* held = m_app->ExtensionServer()->FindClient(clients[0].first);
  ASSERT_NE(held, nullptr);
  // The rows asked for again after the menu: what is held once they are all in.
  ASSERT_TRUE(PumpUntil([&] { return held->ItemsComplete(); }));
  size_t bytes = 0;
  for (size_t i = 0; i < held->Items().GetCount(); ++i) bytes += held->Items().GetAt(i).GetText().size();
  EXPECT_EQ(bytes, longest.size() + 5);
  EXPECT_FALSE(client.Ended()) << "the client stays";
}

TEST_F(TrayMenuTest, AClientThatNeverCompletesGetsNoSubmenuAndTheMenuStillShows) {
  tz::SetTickSource(nullptr);
  Start(nullptr);
  ExtClient silent(ExtPort(), "Silent");
  silent.answers = false;
  ExtClient good(ExtPort(), "Good");
  good.rows = {"2 0 0 Fine"};
  ASSERT_TRUE(ConnectedClients(2));
  const auto clicked = std::chrono::steady_clock::now();
  Click();
  const auto took = std::chrono::steady_clock::now() - clicked;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(std::count(m_rows.begin(), m_rows.end(), "> Silent"), 0);
  EXPECT_EQ(std::count(m_rows.begin(), m_rows.end(), "> Good"), 1);
  EXPECT_EQ(std::count(m_rows.begin(), m_rows.end(), "  Fine"), 1);
}

TEST_F(TrayMenuTest, TheMenuWaitsForTheRowsWhileTheProgramAnswersAndAClientThatGoesEndsItsWait) {
  Start(nullptr);
  // Long enough that only the clients can end the wait here.
  m_app->SinkWnd()->SetItemsWaitMs(120000);
  auto silent = std::make_unique<ExtClient>(ExtPort(), "Silent");
  silent->answers = false;
  ExtClient good(ExtPort(), "Good");
  good.rows = {"2 0 0 Fine"};
  ASSERT_TRUE(ConnectedClients(2));

  // The click returns at once: the menu waits for the rows, not the click.
  m_fakeTray->Click(ITrayIcon::Click::kContext);
  EXPECT_TRUE(m_app->SinkWnd()->MenuPending());
  EXPECT_EQ(m_menusShown, 0);
  // Meanwhile the program answers: queued calls run, ticks run, the good client's rows come.
  bool answered = false;
  QTimer::singleShot(0, [&] { answered = true; });
  ASSERT_TRUE(PumpUntil([&] { return answered && good.CountOf("3") == 1; }));
  m_app->SinkWnd()->OnTimer();
  const std::vector<std::pair<uint64_t, std::string>> clients = m_app->ExtensionServer()->GetClients();
  ASSERT_EQ(clients.size(), 2u);
  ASSERT_TRUE(PumpUntil([&] { return m_app->ExtensionServer()->ItemsSettled(clients[1].first); }));
  PumpFor(100ms);
  EXPECT_TRUE(m_app->SinkWnd()->MenuPending()) << "the silent client has not answered";
  EXPECT_EQ(m_menusShown, 0);

  // The silent one goes: nothing is left to wait for.
  silent.reset();
  ASSERT_TRUE(PumpUntil([&] { return !m_app->SinkWnd()->MenuPending(); }));
  EXPECT_EQ(m_menusShown, 1);
  EXPECT_EQ(std::count(m_rows.begin(), m_rows.end(), "> Silent"), 0);
  EXPECT_EQ(std::count(m_rows.begin(), m_rows.end(), "> Good"), 1);
  EXPECT_EQ(std::count(m_rows.begin(), m_rows.end(), "  Fine"), 1);
  // Asked again once the menu was built.
  EXPECT_TRUE(PumpUntil([&] { return good.CountOf("3") == 2; }));

  // A second click while one waits starts the wait anew, and one menu shows.
  ExtClient slow(ExtPort(), "Slow");
  slow.answers = false;
  ASSERT_TRUE(ConnectedClients(2));
  m_fakeTray->Click(ITrayIcon::Click::kContext);
  m_fakeTray->Click(ITrayIcon::Click::kContext);
  ASSERT_TRUE(PumpUntil([&] { return slow.CountOf("3") == 2; }));
  slow.Send("5");
  ASSERT_TRUE(PumpUntil([&] { return !m_app->SinkWnd()->MenuPending(); }));
  PumpFor(100ms);
  EXPECT_EQ(m_menusShown, 2);
  EXPECT_EQ(std::count(m_rows.begin(), m_rows.end(), "> Slow"), 1);
}

TEST_F(TrayMenuTest, ARowGoesToTheClientItCameFromOrNowhere) {
  Start(nullptr);
  auto a = std::make_unique<ExtClient>(ExtPort(), "A");
  a->rows = {"2 3 0 From A"};
  ExtClient b(ExtPort(), "B");
  b.rows = {"2 4 0 From B"};
  ASSERT_TRUE(ConnectedClients(2));
  Click();
  QMenu* menu = m_app->SinkWnd()->HeldMenu();
  ASSERT_NE(menu, nullptr);
  const int fromA = FindRow(*menu, "From A")->data().toInt();
  const int fromB = FindRow(*menu, "From B")->data().toInt();
  a.reset();
  ASSERT_TRUE(ConnectedClients(1));
  // B is the first client now; the row of B's window still reaches B, A's reaches nobody.
  m_app->SinkWnd()->OnCommand(fromB);
  m_app->SinkWnd()->OnCommand(fromA);
  ASSERT_TRUE(PumpUntil([&] { return b.CountOf("4 4") == 1; }));
  PumpFor(200ms);
  EXPECT_EQ(b.CountOf("4 3"), 0u);
}

TEST_F(TrayMenuTest, ARowRunsAfterTheMenuClosedAndMenuCommandsDoTheirWork) {
  FakeMonitorServer server;
  server.status = 2;
  Start(&server);
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 2; }));
  m_choose = "C&onnect";
  Click();
  EXPECT_EQ(server.CountOf("1002"), 0u) << "not inside the menu";
  ASSERT_TRUE(PumpUntil([&] { return server.CountOf("1002") == 1; }));
  m_app->SinkWnd()->OnCommand(CMonitorSinkWnd::kStopServer);
  ASSERT_TRUE(PumpUntil([&] { return server.CountOf("1006") == 1; }));
  m_app->SinkWnd()->OnCommand(CMonitorSinkWnd::kStartServer);
  ASSERT_EQ(m_started.size(), 1u);
  EXPECT_EQ(m_started[0].program, m_env.ProgramFolder() + "/lnm");
  EXPECT_TRUE(m_started[0].args.empty());
  m_app->SinkWnd()->OnCommand(CMonitorSinkWnd::kClose);
  EXPECT_TRUE(m_app->Observe().quitRequested);
  QCoreApplication::removePostedEvents(QCoreApplication::instance());
}

TEST_F(TrayMenuTest, CompanionsAreFoundAndStartedByAbsolutePath) {
  const std::string folder = m_env.ProgramFolder();
  std::ofstream(folder + "/Hubsetter") << "wizard";
  std::ofstream(folder + "/ICSSETUP") << "ics";
  const std::string ftp = m_env.Root() + "/ftp/FtpOrrery";
  std::filesystem::create_directories(m_env.Root() + "/ftp");
  std::ofstream(ftp) << "ftp";
  tz::Registry::SetString(tz::RegRoot::kLocalMachine,
                          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\FtpOrrery.exe", "", ftp);
  tz::Registry::SetString(tz::RegRoot::kLocalMachine,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\Setup\\OptionalComponents\\ICS",
                          "Installed", "1");
  Start(nullptr);
  Click();
  EXPECT_EQ(m_rows,
            (std::vector<std::string>{"&Status... [bold]", "&Properties...", "&About...", "-",
                                      "C&onnect [grey]", "&Disconnect [grey]", "-", "Network Setup Wizard...",
                                      "FTP Orrery...", "Internet Connection Sharing...", "-", "Start Ser&ver",
                                      "S&top Server [grey]", "-", "&Close"}));
  // The wizard's title comes from its INI file.
  std::ofstream(folder + "/Hubsetter.INI") << "[Custom]\r\nTitle=Home Network\r\n";
  Click();
  EXPECT_EQ(std::count(m_rows.begin(), m_rows.end(), "Home Network..."), 1);

  for (const int command : {CMonitorSinkWnd::kWizard, CMonitorSinkWnd::kFtp, CMonitorSinkWnd::kIcsSetup}) {
    m_app->SinkWnd()->OnCommand(command);
  }
  ASSERT_EQ(m_started.size(), 3u);
  EXPECT_EQ(m_started[0].program, folder + "/Hubsetter");
  EXPECT_EQ(m_started[0].folder, folder);
  EXPECT_EQ(m_started[1].program, ftp);
  EXPECT_EQ(m_started[1].folder, m_env.Root() + "/ftp");
  EXPECT_EQ(m_started[2].program, folder + "/ICSSETUP");
  EXPECT_EQ(m_started[2].folder, folder);

  // A relative FTP path and "Installed" 0 give no rows.
  tz::Registry::SetString(tz::RegRoot::kLocalMachine,
                          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\FtpOrrery.exe", "",
                          "FtpOrrery");
  tz::Registry::SetString(tz::RegRoot::kLocalMachine,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\Setup\\OptionalComponents\\ICS",
                          "Installed", "0");
  Click();
  EXPECT_EQ(std::count(m_rows.begin(), m_rows.end(), "FTP Orrery..."), 0);
  EXPECT_EQ(std::count(m_rows.begin(), m_rows.end(), "Internet Connection Sharing..."), 0);
}

TEST_F(TrayMenuTest, TheDisconnectQuestionSurvivesClicksAClientLeavingAndTicks) {
  FakeMonitorServer server;
  server.status = 17;
  server.answerStatistics = false;
  Start(&server);
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 17; }));
  CDunPerf perf;
  perf.m_bytesReceived = 10;
  perf.m_bytesSent = 10;
  server.PushObject(perf, 2005);
  perf.m_bytesReceived = 20;
  server.PushObject(perf, 2005);
  PumpFor(200ms);
  auto client = std::make_unique<ExtClient>(ExtPort(), "Leaver");
  client->rows = {"2 1 0 Row"};
  ASSERT_TRUE(ConnectedClients(1));

  BoxRecorder boxes;
  boxes.answer = tz::kIdNo;
  boxes.whileOpen = [&] {
    // The menus opened under the question choose nothing.
    m_choose.clear();
    Click();
    client->Send("8");
    PumpFor(100ms);
    client.reset();
    for (int i = 0; i < 5; ++i) {
      m_env.now += 100;
      m_app->SinkWnd()->OnTimer();
      PumpFor(20ms);
    }
    Click();
  };
  m_choose = "&Disconnect";
  Click();
  ASSERT_TRUE(PumpUntil([&] { return boxes.boxes.size() == 1 && boxes.open == 0; }));
  PumpFor(200ms);
  EXPECT_EQ(server.CountOf("1003"), 0u);
  EXPECT_EQ(boxes.boxes.size(), 1u) << "the client's 8 asked no second question";
  EXPECT_GE(m_menusShown, 3);
}

// A dial asked for from the tray menu fails where the user looks: in the tray's tip and,
// where the desktop has them, a message by the icon; a dial from elsewhere leaves the tray
// as it was, and the link coming up clears the failure.
TEST_F(TrayMenuTest, AFailedDialFromTheMenuIsSaidInTheTray) {
  FakeMonitorServer server;
  server.answerStatus = false;
  Start(&server);
  ASSERT_TRUE(PumpUntil([&] { return m_app->EngineLink()->IsConnected(); }));
  SetWord(server, 2);
  const std::string offline = "LNM Server is available, but not connected to the Internet";
  ASSERT_EQ(m_tray->tip, offline);
  const std::string reason = "The remote computer did not respond.";
  auto fail = [&](const std::string& text) {
    server.Push("2001 1 + 8");
    ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 8; }));
    server.PushObject(CDialerState(0x2001, 678, "Disconnected", text, "ISP"), 2004);
    server.Push("2001 1 + 2");
    ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 2; }));
  };

  // From elsewhere (the Connection page's Connect, where the page keeps the reason): the tray
  // says nothing more.
  m_app->Connect();
  ASSERT_TRUE(PumpUntil([&] { return server.CountOf("1002") == 1; }));
  ASSERT_NO_FATAL_FAILURE(fail(reason));
  EXPECT_EQ(m_tray->tip, offline);
  EXPECT_TRUE(m_tray->messages.empty());

  // From the tray menu.
  m_app->SinkWnd()->OnCommand(CMonitorSinkWnd::kConnect);
  ASSERT_TRUE(PumpUntil([&] { return server.CountOf("1002") == 2; }));
  ASSERT_NO_FATAL_FAILURE(fail(reason));
  EXPECT_EQ(m_tray->tip, offline + "\n" + reason);
  ASSERT_EQ(m_tray->messages.size(), 1u);
  EXPECT_EQ(m_tray->messages[0].second, reason);
  EXPECT_EQ(m_tray->messages[0].first, "Linkwatch");

  // Without messages on the desktop the tip still says it; the next dial from the tray
  // first takes the old failure away.
  m_tray->showsMessages = false;
  m_app->SinkWnd()->OnCommand(CMonitorSinkWnd::kConnect);
  EXPECT_EQ(m_tray->tip, offline);
  ASSERT_TRUE(PumpUntil([&] { return server.CountOf("1002") == 3; }));
  ASSERT_NO_FATAL_FAILURE(fail("The line is busy."));
  EXPECT_EQ(m_tray->tip, offline + "\nThe line is busy.");
  EXPECT_EQ(m_tray->messages.size(), 1u);

  // Up at last: the tip is the state's again.
  server.Push("2001 1 + 17");
  ASSERT_TRUE(
      PumpUntil([&] { return m_tray->tip == "LNM Server is available and connected to the Internet"; }));
  EXPECT_TRUE(m_app->Observe().trayDialFailure.empty());
}

// A dial from the status dialog that fails keeps its reason in the dialog and is said in the
// tray, once the dialer has given up: while it tries again the word still says dialing.
TEST_F(TrayMenuTest, AFailedDialIsSaidOnceTheDialerGivesUpAndTheStatusDialogKeepsTheReason) {
  FakeMonitorServer server;
  server.answerStatus = false;
  Start(&server);
  ASSERT_TRUE(PumpUntil([&] { return m_app->EngineLink()->IsConnected(); }));
  SetWord(server, 2);
  CStatusDlg dialog(*m_app);
  dialog.show();
  dialog.StopTimer();
  auto* second = dialog.findChild<QLabel*>(QString::number(CStatusPanel::kSecondLine));
  auto* connect = dialog.findChild<QPushButton*>(QString::number(CStatusPanel::kConnect));
  ASSERT_TRUE(second != nullptr && connect != nullptr && connect->isVisible());
  connect->click();
  ASSERT_TRUE(PumpUntil([&] { return server.CountOf("1002") == 1; }));
  SetWord(server, 8);
  const std::string reasons[] = {"The remote computer did not respond.", "The line is busy.",
                                 "There is no dial tone."};
  for (const std::string& reason : reasons) {
    SCOPED_TRACE(reason);
    // The next try: the caption names what it dials, the line below it is empty.
    server.PushObject(CDialerState(0, 0, "Opening port", "", "ISP"), 2004);
    ASSERT_TRUE(PumpUntil([&] { return dialog.Panel().StatusText() == "Opening port"; }));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Connecting to ISP"));
    EXPECT_TRUE(second->text().isEmpty());
    server.PushObject(CDialerState(0x2001, 678, "Disconnected", reason, "ISP"), 2004);
    ASSERT_TRUE(PumpUntil([&] { return second->text() == QString::fromStdString(reason); }))
        << "the dialog keeps the reason under its caption";
    dialog.OnTimer();
    EXPECT_EQ(second->text().toStdString(), reason);
    EXPECT_TRUE(m_tray->messages.empty()) << "the dialer may try again";
  }
  SetWord(server, 2);
  dialog.OnTimer();
  EXPECT_EQ(second->text().toStdString(), reasons[2]);
  ASSERT_EQ(m_tray->messages.size(), 1u);
  EXPECT_EQ(m_tray->messages[0].second, reasons[2]);
  EXPECT_EQ(m_tray->tip, "LNM Server is available, but not connected to the Internet\n" + reasons[2]);
  dialog.reject();

  // A dial that fails before the engine ever says dialing is said once the word has stayed
  // as it was a while; one that the word then shows dialing waits for the word again.
  m_app->SinkWnd()->OnCommand(CMonitorSinkWnd::kConnect);
  ASSERT_TRUE(PumpUntil([&] { return server.CountOf("1002") == 2; }));
  server.PushObject(CDialerState(0x2001, 680, "Disconnected", "There is no answer.", "ISP"), 2004);
  PumpFor(std::chrono::milliseconds(CLnmMonitorApp::kGivenUpWaitMs / 2));
  EXPECT_EQ(m_tray->messages.size(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return m_tray->messages.size() == 2; }));
  EXPECT_EQ(m_tray->messages[1].second, "There is no answer.");
  m_app->SinkWnd()->OnCommand(CMonitorSinkWnd::kConnect);
  ASSERT_TRUE(PumpUntil([&] { return server.CountOf("1002") == 3; }));
  server.PushObject(CDialerState(0x2001, 680, "Disconnected", "There is no answer.", "ISP"), 2004);
  SetWord(server, 8);
  PumpFor(std::chrono::milliseconds(CLnmMonitorApp::kGivenUpWaitMs * 3 / 2));
  EXPECT_EQ(m_tray->messages.size(), 2u) << "the word says the dialer tries again";
  SetWord(server, 2);
  EXPECT_EQ(m_tray->messages.size(), 3u);
}

TEST_F(TrayMenuTest, TheAboutBoxShowsAndItsLinksOpen) {
  Start(nullptr);
  std::vector<std::string> opened;
  CAboutDlg::SetUrlOpener([&](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
  AboutBoxWatch watch([&](CAboutDlg* box) {
    Render(*box, "monitor-about");
    EXPECT_TRUE(m_app->SinkWnd()->DialogOpen());
    EXPECT_EQ(box->objectName(), QStringLiteral("100"));
    EXPECT_EQ(CAboutDlg::Control<QLabel>(box, 1074)->text(), QStringLiteral("Linkwatch"));
    EXPECT_TRUE(CAboutDlg::Control<QLabel>(box, 1075)->text().startsWith(QStringLiteral("Version 2.")));
    EXPECT_EQ(CAboutDlg::Control<QPlainTextEdit>(box, 1073)->toPlainText().toStdString(),
              tz::LoadString(monitor_strings::kLegalNotice));
    EXPECT_TRUE(CAboutDlg::Control<CDibStatic>(box, 1361)->Dib().IsLoaded());
    EXPECT_TRUE(CAboutDlg::Control<CDibStatic>(box, 1077)->Dib().IsLoaded()) << "bitmap 132";
    // The tray's icon is pushed to it; it keeps no timer of its own.
    EXPECT_FALSE(box->IconTimerRunning());
    EXPECT_GT(m_app->Tray().ShownIcon(), 0);
    EXPECT_EQ(box->windowIcon().pixmap(16, 16).toImage(),
              MonitorIcon(m_app->Tray().ShownIcon()).pixmap(16, 16).toImage());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    for (int link : {1091, 1176, 1361, 1077})
      QCoreApplication::sendEvent(CAboutDlg::Control(box, link), &press);
    // Another About from the tray while one is open does nothing.
    m_app->SinkWnd()->OnCommand(CMonitorSinkWnd::kAbout);
    box->accept();
  });
  m_app->SinkWnd()->OnCommand(CMonitorSinkWnd::kAbout);
  EXPECT_TRUE(PumpUntil([&] { return watch.Closed(); }, 10s));
  CAboutDlg::SetUrlOpener(nullptr);
  EXPECT_EQ(opened, (std::vector<std::string>{CAboutDlg::kWebAddress, CAboutDlg::kMailAddress,
                                              CAboutDlg::kWebAddress, CAboutDlg::kWebAddress}));
  EXPECT_FALSE(m_app->SinkWnd()->DialogOpen());
}

}  // namespace
