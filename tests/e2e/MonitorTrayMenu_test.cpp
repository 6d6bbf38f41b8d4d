// The link monitor in this process with the real proxy engine host as its tray-menu client:
// the engine's rows in the monitor's menu, chosen there and run by the engine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <algorithm>
#include <optional>

#include "LNM/monitor/trayext/TrayExtListenSocket.h"
#include "tests/LNM/monitor/MonitorTestSupport.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace monitor_test;
using namespace std::chrono_literals;

constexpr char kAccepting[] = "status 138: Accepting Connections";
constexpr char kProxySetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Corvantile\\HTTP\\Setup";

// The rows of the submenu titled `title`, "[bold]" and "[x]" marking the default and
// checked ones; empty when there is no such submenu.
std::vector<std::string> SubmenuRows(const QMenu& menu, const std::string& title) {
  std::vector<std::string> rows;
  for (QAction* action : menu.actions()) {
    QMenu* sub = action->menu();
    if (!sub || sub->title().toStdString() != title) continue;
    for (QAction* row : sub->actions()) {
      if (row->isSeparator()) {
        rows.push_back("-");
        continue;
      }
      std::string text = row->text().toStdString();
      if (sub->defaultAction() == row || row->font().bold()) text += " [bold]";
      if (row->isChecked()) text += " [x]";
      rows.push_back(text);
    }
  }
  return rows;
}

QAction* SubmenuRow(const QMenu& menu, const std::string& title, const std::string& text) {
  for (QAction* action : menu.actions()) {
    QMenu* sub = action->menu();
    if (!sub || sub->title().toStdString() != title) continue;
    for (QAction* row : sub->actions()) {
      if (row->text().toStdString() == text) return row;
    }
  }
  return nullptr;
}

class MonitorTrayMenuTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    m_folder = m_env.Root() + "/bin";
    std::filesystem::create_directories(m_folder);
    // No link engine: the monitor's engine link only fails.
    CMonitorProfile::WriteInt("Setup", "Port", static_cast<int32_t>(E2eEnvironment::FreePort()));
    tz::Registry::SetDword(tz::RegRoot::kUsers, kProxySetupKey, "WarnOnExit", 0);
    tz::Registry::SetDword(tz::RegRoot::kUsers, kProxySetupKey, "EnableFiltering", 1);
  }
  void TearDown() override {
    m_app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (m_host && !m_host->WaitForExit(0ms)) {
      m_host->Signal(SIGTERM);
      m_host->WaitForExit(30s);
    }
  }
  // The monitor's extension server on a free port of its own; `avoid` is never taken.
  void StartMonitor(unsigned avoid = 0) {
    unsigned appPort = E2eEnvironment::FreePort();
    for (int tries = 0; appPort == avoid && tries < 20; ++tries) appPort = E2eEnvironment::FreePort();
    CMonitorProfile::WriteInt("Setup", "AppPort", static_cast<int32_t>(appPort));
    CLnmMonitorApp::Parts parts;
    parts.programFolder = m_folder;
    parts.appPortFirst = appPort;
    parts.appPortLast = appPort;
    parts.trays = [this] {
      auto tray = std::make_unique<FakeTray>(m_tray);
      m_fakeTray = tray.get();
      return tray;
    };
    m_app = std::make_unique<CLnmMonitorApp>(MonitorProgramParts(std::move(parts)));
    ASSERT_EQ(m_app->InitInstance(""), 1);
    ASSERT_NE(m_app->ExtensionServer(), nullptr);
    m_app->SinkWnd()->SetMenuRunner([this](QMenu& menu, QPoint) -> QAction* {
      m_rows = SubmenuRows(menu, "Corvantile");
      if (m_onMenu) m_onMenu(menu);
      return m_choose.empty() ? nullptr : SubmenuRow(menu, "Corvantile", m_choose);
    });
  }
  bool EngineClientConnected(std::chrono::milliseconds limit) {
    return PumpUntil(
        [&] {
          for (const auto& client : m_app->ExtensionServer()->GetClients()) {
            if (client.second == "Corvantile") return true;
          }
          return false;
        },
        limit);
  }
  // Clicks until a menu held the engine's submenu: on a loaded machine the engine may miss the
  // monitor's one-second wait for its rows, and that one menu then shows without them.
  bool ClickUntilTheEnginesRows() {
    for (int tries = 0; tries < 10; ++tries) {
      m_rows.clear();
      ClickForMenu(*m_fakeTray, *m_app);
      if (!m_rows.empty()) return true;
      PumpFor(100ms);
    }
    return false;
  }
  uint32_t Filtering() {
    uint32_t value = 99;
    tz::Registry::GetDword(tz::RegRoot::kUsers, kProxySetupKey, "EnableFiltering", &value);
    return value;
  }

  E2eEnvironment m_env;
  std::string m_folder;
  std::shared_ptr<FakeTray::State> m_tray = std::make_shared<FakeTray::State>();
  FakeTray* m_fakeTray = nullptr;
  std::unique_ptr<CLnmMonitorApp> m_app;
  std::unique_ptr<ChildProcess> m_host;
  std::vector<std::string> m_rows;
  std::string m_choose;
  std::function<void(QMenu&)> m_onMenu;
};

TEST_F(MonitorTrayMenuTest, TheEnginesRowsAreInTheMenuAndRunInTheEngine) {
  StartMonitor();
  m_host = std::make_unique<ChildProcess>(std::vector<std::string>{TZ_HOST_PROGRAM});
  ASSERT_TRUE(m_host->Started());
  // The monitor's loop runs while the host starts, so the engine's client can connect.
  ASSERT_TRUE(PumpUntil([&] { return m_host->WaitForLine(kAccepting, 50ms); }, 60s));
  const auto accepting = std::chrono::steady_clock::now();
  ASSERT_TRUE(EngineClientConnected(10s));
  // At once on an idle machine; the bound leaves room for a loaded one.
  EXPECT_LT(std::chrono::steady_clock::now() - accepting, 5s);

  ASSERT_TRUE(ClickUntilTheEnginesRows());
  EXPECT_EQ(std::count(m_rows.begin(), m_rows.end(), "&Properties..."), 1) << "not bold";
  EXPECT_EQ(std::count(m_rows.begin(), m_rows.end(), "&Filtering [x]"), 1);
  EXPECT_EQ(std::count(m_rows.begin(), m_rows.end(), "S&hut Down Corvantile"), 1);

  ASSERT_EQ(Filtering(), 1u);
  m_choose = "&Filtering";
  ASSERT_TRUE(ClickUntilTheEnginesRows());
  ASSERT_TRUE(PumpUntil([&] { return Filtering() == 0; }));
  m_choose.clear();
  // The engine answered the "3" that followed the chosen menu before it ran the row, and that
  // answer may still be on its way: a menu built from it shows the old mark. Later menus
  // show the new one.
  bool unchecked = false;
  for (int tries = 0; tries < 20 && !unchecked; ++tries) {
    PumpFor(100ms);
    ASSERT_TRUE(ClickUntilTheEnginesRows());
    unchecked = std::count(m_rows.begin(), m_rows.end(), "&Filtering") == 1;
  }
  EXPECT_TRUE(unchecked) << "unchecked now";

  m_choose = "S&hut Down Corvantile";
  ASSERT_TRUE(ClickUntilTheEnginesRows());
  std::optional<int> status;
  ASSERT_TRUE(PumpUntil(
      [&] {
        status = m_host->WaitForExit(0ms);
        return status.has_value();
      },
      30s));
  EXPECT_EQ(*status, 0);
}

TEST_F(MonitorTrayMenuTest, IdleLocalClientsInEveryPlaceDoNotKeepTheEnginesRowsOut) {
  StartMonitor();
  // Local programs that connect to the extension and never say a word, as many as it takes.
  std::vector<int> idle;
  for (size_t i = 0; i < CTrayExtListenSocket::kMaxClients; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(m_app->ExtensionServer()->Port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    idle.push_back(fd);
    // One at a time: the listen queue is short.
    ASSERT_TRUE(PumpUntil([&] { return m_app->ExtensionServer()->GetClients().size() == i + 1; }, 10s));
  }
  // Then the engine starts, and the user opens the tray menu.
  m_host = std::make_unique<ChildProcess>(std::vector<std::string>{TZ_HOST_PROGRAM});
  ASSERT_TRUE(m_host->Started());
  ASSERT_TRUE(PumpUntil([&] { return m_host->WaitForLine(kAccepting, 50ms); }, 60s));
  ASSERT_TRUE(EngineClientConnected(10s));
  EXPECT_EQ(m_app->ExtensionServer()->GetClients().size(), CTrayExtListenSocket::kMaxClients);
  m_onMenu = [](QMenu& menu) {
    QDir().mkpath(QStringLiteral(TZ_RENDER_DIR));
    menu.adjustSize();
    EXPECT_TRUE(menu.grab().save(QStringLiteral(TZ_RENDER_DIR "/tray-menu-beside-idle-clients.png")));
  };
  ASSERT_TRUE(ClickUntilTheEnginesRows());
  EXPECT_EQ(std::count(m_rows.begin(), m_rows.end(), "S&hut Down Corvantile"), 1);
  for (const int fd : idle) ::close(fd);
}

TEST_F(MonitorTrayMenuTest, AMonitorRestartedOnAnotherPortIsFoundWithinATick) {
  StartMonitor();
  m_host = std::make_unique<ChildProcess>(std::vector<std::string>{TZ_HOST_PROGRAM});
  ASSERT_TRUE(PumpUntil([&] { return m_host->WaitForLine(kAccepting, 50ms); }, 60s));
  ASSERT_TRUE(EngineClientConnected(10s));
  const unsigned before = m_app->ExtensionServer()->Port();

  m_app->ExitInstance();
  m_app.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  StartMonitor(before);
  ASSERT_NE(m_app->ExtensionServer()->Port(), before);
  // The engine looks again on each of its one-second ticks: one tick, with room for a loaded
  // machine, from the moment the new server listens.
  const auto listening = std::chrono::steady_clock::now();
  ASSERT_TRUE(EngineClientConnected(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - listening, 5s);
  m_onMenu = [](QMenu& menu) {
    QDir().mkpath(QStringLiteral(TZ_RENDER_DIR));
    menu.adjustSize();
    EXPECT_TRUE(menu.grab().save(QStringLiteral(TZ_RENDER_DIR "/tray-menu-with-corvantile.png")));
    for (QAction* action : menu.actions()) {
      if (action->menu() && action->menu()->title() == QStringLiteral("Corvantile")) {
        action->menu()->adjustSize();
        EXPECT_TRUE(
            action->menu()->grab().save(QStringLiteral(TZ_RENDER_DIR "/tray-menu-corvantile-submenu.png")));
      }
    }
  };
  EXPECT_TRUE(ClickUntilTheEnginesRows());
}

}  // namespace
