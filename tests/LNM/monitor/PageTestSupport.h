#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LNM/monitor/sheet/PropPage.h"
#include "common/client/TzMessage.h"
#include "tests/LNM/monitor/MonitorTestSupport.h"
#include "tests/support/LayoutCheck.h"

namespace monitor_test {

// A page as the sheet holds it: inside a plain dialog with tabs, shown, activated, and given
// every engine message while it is open.
class PageHost : public IEngineMessageSink {
 public:
  PageHost(CLnmMonitorApp& app, CPropPage* page) : m_app(app), m_dialog(std::make_unique<QDialog>()) {
    auto* tabs = new QTabWidget(m_dialog.get());
    auto* layout = new QVBoxLayout(m_dialog.get());
    layout->addWidget(tabs);
    tabs->addTab(page, page->Caption());
    m_page = page;
    m_dialog->resize(460, 420);
    m_dialog->show();
    m_app.AddMessageSink(this);
    page->Activate();
  }
  ~PageHost() override {
    m_app.RemoveMessageSink(this);
    // No nested loop runs on it here: the tests never exec it.
    m_dialog.reset();
  }
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  void OnEngineMessage(const CTzMessage& message) override {
    if (m_page) m_page->OnMessage(message);
  }
  QDialog& Dialog() { return *m_dialog; }
  // The page goes as the sheet's destructor would take it, the host staying.
  void DeletePage() { delete m_page.data(); }

 private:
  CLnmMonitorApp& m_app;
  std::unique_ptr<QDialog> m_dialog;
  QPointer<CPropPage> m_page;
};

// A click on a check box where a user clicks it, on its box: a box spans its row, and a
// click right of its text toggles nothing.
inline void ClickBox(QWidget* box) {
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

inline void RenderPage(QWidget& widget, const std::string& name) {
  QDir().mkpath(QStringLiteral(TZ_RENDER_DIR));
  const QPixmap picture = widget.grab();
  EXPECT_FALSE(picture.isNull());
  EXPECT_TRUE(picture.save(QString::fromStdString(std::string(TZ_RENDER_DIR) + "/" + name + ".png")));
  EXPECT_TRUE(tz::test::LayoutIsClean(&widget)) << name;
  EXPECT_TRUE(tz::test::TabOrderIsClean(&widget)) << name;
}

// The monitor with its link to a fake engine, its own 100 ms tick stopped: tests run the
// ticks they need.
class PageTest : public testing::Test {
 protected:
  void SetUp() override {
    m_server = std::make_unique<FakeMonitorServer>(testsupport::FreeLoopbackPort());
    ASSERT_TRUE(m_server->IsListening());
    CMonitorProfile::WriteInt("Setup", "Port", static_cast<int32_t>(m_server->Port()));
    m_app = MakeMonitor(m_env, m_tray);
    ASSERT_EQ(m_app->InitInstance(""), 1);
    m_app->SinkWnd()->StopTimer();
    ASSERT_TRUE(PumpUntil([&] {
      return m_app->EngineLink() && m_app->EngineLink()->IsConnected() && m_server->CountOf("1005") == 1 &&
             m_app->Status() == m_server->status;
    }));
    m_server->ClearReceived();
  }
  void TearDown() override { DropMonitor(m_app); }
  // What the engine received, as texts, since the last look.
  std::vector<std::string> TakeReceived() {
    std::vector<std::string> texts = m_server->Received();
    m_server->ClearReceived();
    return texts;
  }
  void SetWord(int word) {
    m_server->Push("2001 1 + " + std::to_string(word));
    ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == word; }));
  }
  // The engine goes, and the monitor's tick has replaced its link.
  void EngineAway() {
    m_port = m_server->Port();
    m_server.reset();
    ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == link_status::kUnavailable; }));
    m_app->CheckEngineLink();
  }
  // An engine on the same port again, answering as `answer` has it, and the monitor's next
  // link connected to it.
  void EngineBack(const std::function<void(FakeMonitorServer&)>& answer) {
    // The old listening socket's close may still be on its way.
    for (int attempt = 0; attempt < 100 && !(m_server && m_server->IsListening()); ++attempt) {
      PumpFor(std::chrono::milliseconds(20));
      m_server = std::make_unique<FakeMonitorServer>(m_port);
    }
    ASSERT_TRUE(m_server->IsListening());
    answer(*m_server);
    ASSERT_TRUE(PumpUntil([&] {
      m_app->CheckEngineLink();
      return m_app->EngineLink() != nullptr && m_app->EngineLink()->IsConnected();
    }));
  }

  MonitorEnvironment m_env;
  std::shared_ptr<FakeTray::State> m_tray = std::make_shared<FakeTray::State>();
  std::unique_ptr<FakeMonitorServer> m_server;
  std::unique_ptr<CLnmMonitorApp> m_app;
  unsigned m_port = 0;  // the engine's, kept while it is away
};

// One page of type `Page` in its host, made when a test says and gone before the monitor.
template <typename Page>
class OnePageTest : public PageTest {
 protected:
  void TearDown() override {
    m_host.reset();
    PageTest::TearDown();
  }
  void MakePage() {
    m_page = new Page(*m_app);
    m_host = std::make_unique<PageHost>(*m_app, m_page);
  }
  // The page has every answer it asked the engine for.
  void WaitForAnswers() {
    ASSERT_TRUE(PumpUntil([&] { return m_page->AllAnswersArrived(); }));
  }
  QLineEdit* Edit(int id) const { return m_page->template Control<QLineEdit>(id); }

  std::unique_ptr<PageHost> m_host;
  QPointer<Page> m_page;
};

}  // namespace monitor_test
