#pragma once

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LNM/monitor/app/LnmMonitorApp.h"
#include "LNM/monitor/app/MonitorSinkWnd.h"
#include "LNM/monitor/settings/MonitorProfile.h"
#include "tests/LNM/monitor/MonitorTestSupport.h"
#include "tests/support/LayoutCheck.h"

namespace sheet_test {

using namespace monitor_test;
using namespace std::chrono_literals;

inline void Render(QWidget& widget, const std::string& name) {
  QDir().mkpath(QStringLiteral(TZ_RENDER_DIR));
  // Controls hidden or shown just now take their places first.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QPixmap picture = widget.grab();
  EXPECT_FALSE(picture.isNull()) << name;
  EXPECT_TRUE(picture.save(QString::fromStdString(std::string(TZ_RENDER_DIR) + "/" + name + ".png"))) << name;
  EXPECT_TRUE(tz::test::LayoutIsClean(&widget)) << name;
  EXPECT_TRUE(tz::test::TabOrderIsClean(&widget)) << name;
}

inline void Click(QWidget* widget, int id) {
  auto* button = widget->findChild<QPushButton*>(QString::number(id));
  ASSERT_NE(button, nullptr) << id;
  button->click();
}

// Runs the steps on the modal windows as they open, one step per window, in order: each
// step gets the window and must close it (or leave it for the next step when it returns
// false). Windows still open when the time is up are rejected, so a test never hangs.
class ModalScript {
 public:
  using Step = std::function<bool(QWidget& window)>;

  explicit ModalScript(std::vector<Step> steps) : m_steps(std::move(steps)) {
    m_poll.setInterval(10);
    QObject::connect(&m_poll, &QTimer::timeout, [this] { Poll(); });
    m_poll.start();
    m_deadline = std::chrono::steady_clock::now() + 20s;
  }
  ~ModalScript() { m_poll.stop(); }

  size_t Done() const { return m_next; }
  bool Finished() const { return m_next >= m_steps.size(); }
  bool TimedOut() const { return m_timedOut; }

 private:
  void Poll() {
    if (Finished()) return;
    QWidget* window = QApplication::activeModalWidget();
    if (std::chrono::steady_clock::now() > m_deadline) {
      m_timedOut = true;
      if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject();
      return;
    }
    if (m_running || window == nullptr || window == m_last) return;
    m_running = true;
    QPointer<QWidget> guard(window);
    const bool closes = m_steps[m_next](*window);
    if (closes) m_last = guard.data();
    ++m_next;
    m_running = false;
  }

  std::vector<Step> m_steps;
  QTimer m_poll;
  size_t m_next = 0;
  bool m_running = false;
  bool m_timedOut = false;
  QPointer<QWidget> m_last;
  std::chrono::steady_clock::time_point m_deadline;
};

// A monitor in the test's process with a fake tray, against fake engines on loopback.
class MonitorFixture : public testing::Test {
 protected:
  void SetUp() override { m_app = MakeMonitor(m_env, m_tray, &m_fakeTray); }
  void TearDown() override { DropMonitor(m_app); }

  // A fake engine on `address` with the rights of `greeting`, and the monitor started
  // against it with `engineAddress` (empty: none configured).
  std::unique_ptr<FakeMonitorServer> MakeServer(const std::string& address = "127.0.0.1") {
    auto server = std::make_unique<FakeMonitorServer>(testsupport::FreeLoopbackPort(), address);
    EXPECT_TRUE(server->IsListening());
    return server;
  }
  void Start(unsigned port, const std::string& engineAddress = "") {
    if (!engineAddress.empty()) CMonitorProfile::WriteString("Setup", "EngineIPAddr", engineAddress);
    CMonitorProfile::WriteInt("Setup", "Port", static_cast<int32_t>(port));
    ASSERT_EQ(m_app->InitInstance(""), 1);
    m_app->SinkWnd()->StopTimer();
  }
  // The greeting has arrived and the word is `word`.
  void SetWord(FakeMonitorServer& server, int word) {
    ASSERT_TRUE(PumpUntil([&] { return server.CountOf("1005") >= 1; }));
    // A word no test uses marks the point; it leaves the connection name as it is.
    server.Push("2001 1 + 25");
    ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == 25; }));
    server.Push("2001 1 + " + std::to_string(word));
    ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == word; }));
  }

  MonitorEnvironment m_env;
  std::shared_ptr<FakeTray::State> m_tray = std::make_shared<FakeTray::State>();
  FakeTray* m_fakeTray = nullptr;
  std::unique_ptr<CLnmMonitorApp> m_app;
};

}  // namespace sheet_test
