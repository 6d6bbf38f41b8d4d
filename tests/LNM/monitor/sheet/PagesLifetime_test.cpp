// The four pages that talk to the engine, open together as in the sheet, while the engine
// goes and another takes its place; and their About buttons.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "LNM/monitor/link/EngineLink.h"
#include "LNM/monitor/sheet/DodOptions.h"
#include "LNM/monitor/sheet/IpRangesPropPage.h"
#include "LNM/monitor/sheet/ServerOptions.h"
#include "LNM/monitor/sheet/TestLan.h"
#include "LNM/shared/AboutDlg.h"
#include "LNM/shared/IpRange.h"
#include "common/records/DodEntry.h"
#include "tests/LNM/monitor/PageTestSupport.h"

namespace {

using namespace monitor_test;
using namespace std::chrono_literals;

// Answers the pages' requests as an engine with one range, one phone-book entry and the
// Setup values at their defaults.
void AnswerPages(FakeMonitorServer& server) {
  server.onMessage = [](CConfigClientSocket& from, const std::string& text) {
    if (text.rfind("34 ", 0) == 0 && text.size() > 4) {
      const std::string name = text.substr(4);
      from.Send(FakeMonitorServer::Text("6 1 + " + name + " " + (name == "IpAddr" ? "127.0.0.1" : "1")));
    }
    if (text == "44") {
      CIpRange range("192.168.0.0", "192.168.0.255");
      range.SetObjectId(3);
      from.Send(CObjectMessage::Build(39, range));
    }
    if (text == "15") from.Send(CObjectMessage::Build(24, CDodEntry("Office ISP", "jo", "", "", "")));
    if (text == "14") from.Send(CObjectMessage::Build(22, CDodEntry("Office ISP", "", "", "", "")));
    if (text.rfind("17 1", 0) == 0) from.Send(FakeMonitorServer::Text("21 1 + " + text.substr(4) + " 1"));
  };
}

// The pages in one dialog with tabs, each given the engine's messages in page order.
class Sheet : public IEngineMessageSink {
 public:
  explicit Sheet(CLnmMonitorApp& app) : m_app(app), m_dialog(std::make_unique<QDialog>()) {
    m_tabs = new QTabWidget(m_dialog.get());
    auto* layout = new QVBoxLayout(m_dialog.get());
    layout->addWidget(m_tabs);
    test = Add(new CTestLan(app));
    server = Add(new CServerOptions(app));
    ranges = Add(new CIpRangesPropPage(app));
    dial = Add(new CDodOptions(app));
    m_dialog->show();
    m_app.AddMessageSink(this);
    for (CPropPage* page : m_pages) {
      m_tabs->setCurrentWidget(page);
      page->Activate();
    }
  }
  ~Sheet() override { m_app.RemoveMessageSink(this); }
  void OnEngineMessage(const CTzMessage& message) override {
    for (const QPointer<CPropPage>& page : m_pages)
      if (page) page->OnMessage(message);
  }
  bool ApplyAll() {
    bool all = true;
    for (const QPointer<CPropPage>& page : m_pages) all = page && page->OnApply() && all;
    return all;
  }

  QPointer<CTestLan> test;
  QPointer<CServerOptions> server;
  QPointer<CIpRangesPropPage> ranges;
  QPointer<CDodOptions> dial;

 private:
  template <class T>
  T* Add(T* page) {
    m_tabs->addTab(page, page->Caption());
    m_pages.emplace_back(page);
    return page;
  }
  CLnmMonitorApp& m_app;
  std::unique_ptr<QDialog> m_dialog;
  QTabWidget* m_tabs = nullptr;
  std::vector<QPointer<CPropPage>> m_pages;
};

class PagesLifetimeTest : public PageTest {};

TEST_F(PagesLifetimeTest, WhenTheEngineGoesTheTestStopsAndNoPageSendsOverTheNextLink) {
  AnswerPages(*m_server);
  Sheet sheet(*m_app);
  ASSERT_TRUE(PumpUntil([&] {
    return sheet.server->AllAnswersArrived() && sheet.dial->AllAnswersArrived() &&
           sheet.ranges->Control<QTreeWidget>(CIpRangesPropPage::kList)->topLevelItemCount() == 1;
  }));
  // Changes on every page, a selected range, and a test running.
  ClickBox(sheet.server->Control<QCheckBox>(CServerOptions::kHangUpOnExit));
  QTest::keyClicks(sheet.dial->Control<QLineEdit>(CDodOptions::kUserName), "x");
  auto* ranges = sheet.ranges->Control<QTreeWidget>(CIpRangesPropPage::kList);
  ranges->setCurrentItem(ranges->topLevelItem(0));
  ASSERT_TRUE(sheet.server->IsModified() && sheet.dial->IsModified());
  sheet.test->StartTest();
  ASSERT_TRUE(PumpUntil([&] { return m_server->CountOf("2009") >= 2; }));

  const unsigned port = m_server->Port();
  m_server.reset();
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == link_status::kUnavailable; }));
  // The test's own tick sees the word.
  ASSERT_TRUE(PumpUntil([&] { return !sheet.test->IsTesting(); }));
  EXPECT_FALSE(sheet.test->Control<QPushButton>(CTestLan::kStart)->isEnabled());
  const auto applyAll = [&] {
    // The Server and Dial pages' changes cannot go: each says so rather than drop them.
    BoxRecorder boxes;
    EXPECT_FALSE(sheet.ApplyAll());
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_NE(boxes.boxes[0].text.find("Server page"), std::string::npos);
    EXPECT_NE(boxes.boxes[1].text.find("Dial page"), std::string::npos);
  };
  applyAll();

  // Another engine on the same port, reached by the monitor's next link: what the Server and
  // Dial pages' changes were made against came over the old one, so they never go to this
  // engine. The IP Ranges page, which holds no change, lists this engine's ranges.
  // The old listening socket's close may still be on its way.
  for (int attempt = 0; attempt < 100 && !(m_server && m_server->IsListening()); ++attempt) {
    PumpFor(20ms);
    m_server = std::make_unique<FakeMonitorServer>(port);
  }
  ASSERT_TRUE(m_server->IsListening());
  AnswerPages(*m_server);
  m_app->CheckEngineLink();
  ASSERT_TRUE(PumpUntil([&] { return m_app->EngineLink()->IsConnected() && m_app->Status() == 2; }));
  ASSERT_TRUE(PumpUntil([&] { return m_server->CountOf("44") == 1 && ranges->topLevelItemCount() == 1; }));
  m_server->ClearReceived();
  // The selection was of the old list: nothing names a range of this engine by an old id.
  sheet.ranges->Remove();
  applyAll();
  m_server->Push("6 1 + Port 5");
  PumpFor(200ms);
  EXPECT_TRUE(m_server->Received().empty()) << m_server->Received().front();
  EXPECT_EQ(sheet.server->Control<QLineEdit>(CServerOptions::kPort)->text().toStdString(), "1");
  // An address range added now goes to this engine.
  sheet.ranges->Control<QLineEdit>(CIpRangesPropPage::kLower)->setText(QStringLiteral("10.0.0.1"));
  sheet.ranges->Control<QLineEdit>(CIpRangesPropPage::kUpper)->setText(QStringLiteral("10.0.0.2"));
  sheet.ranges->Add();
  ASSERT_TRUE(PumpUntil([&] { return m_server->Received().size() == 1; }));
  EXPECT_EQ(m_server->Received().front(), "45 0 + CIpRange ");

  // The test measures whatever link is there now.
  EXPECT_TRUE(sheet.test->Control<QPushButton>(CTestLan::kStart)->isEnabled());
  sheet.test->StartTest();
  EXPECT_TRUE(PumpUntil([&] { return m_server->CountOf("2009") >= 1; }));
  sheet.test->StopTest();
}

TEST_F(PagesLifetimeTest, EveryPagesAboutButtonOpensTheAboutBox) {
  Sheet sheet(*m_app);
  for (CPropPage* page : std::vector<CPropPage*>{sheet.test, sheet.server, sheet.ranges, sheet.dial}) {
    SCOPED_TRACE(page->Caption().toStdString());
    AboutBoxWatch watch([](CAboutDlg* box) {
      EXPECT_EQ(box->objectName(), QStringLiteral("100"));
      box->accept();
    });
    QTimer::singleShot(0, page, [page] { page->Control<QPushButton>(1011)->click(); });
    EXPECT_TRUE(PumpUntil([&] { return watch.Closed(); }));
  }
}

}  // namespace
