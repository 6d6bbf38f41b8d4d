// The IP Ranges page against a fake engine on a loopback socket: the list follows the
// engine's announcements only, Add and Remove send the records, and addresses that are not
// four decimal parts are refused.
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "LNM/monitor/sheet/IpRangesPropPage.h"
#include "LNM/shared/IpRange.h"
#include "common/records/ObjectMessage.h"
#include "tests/LNM/monitor/PageTestSupport.h"

namespace {

using namespace monitor_test;
using namespace std::chrono_literals;

using Page = CIpRangesPropPage;

// A stored range as the engine announces it, with its own id.
void Announce(FakeMonitorServer& server, uint32_t id, const std::string& lower, const std::string& upper) {
  CIpRange range(lower, upper);
  range.SetObjectId(id);
  server.PushObject(range, 39);
}

class IpRangesTest : public OnePageTest<Page> {
 protected:
  // The page asks for the stored ranges as it opens; what a test looks at comes after.
  void MakePage() {
    OnePageTest::MakePage();
    ASSERT_TRUE(PumpUntil([&] { return m_server->CountOf("44") == 1; }));
    m_server->ClearReceived();
  }
  QTreeWidget* List() const { return m_page->Control<QTreeWidget>(Page::kList); }
  int Count() const { return List()->topLevelItemCount(); }
  int CurrentRow() const { return List()->indexOfTopLevelItem(List()->currentItem()); }
  void SetCurrentRow(int row) { List()->setCurrentItem(List()->topLevelItem(row)); }
  QPushButton* Button(int id) const { return m_page->Control<QPushButton>(id); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < Count(); ++i) {
      const QTreeWidgetItem* item = List()->topLevelItem(i);
      lines.push_back((item->text(0) + QLatin1Char('\t') + item->text(1)).toStdString());
    }
    return lines;
  }
  void Type(int id, const std::string& text) {
    Edit(id)->clear();
    QTest::keyClicks(Edit(id), QString::fromStdString(text));
  }
  // Three ranges with the ids 7, 8 and 9.
  void ThreeLines() {
    Announce(*m_server, 7, "10.0.0.0", "10.0.0.255");
    Announce(*m_server, 8, "10.0.1.0", "10.0.1.255");
    Announce(*m_server, 9, "10.0.2.0", "10.0.2.255");
    ASSERT_TRUE(PumpUntil([&] { return Count() == 3; }));
  }
  void RemovedByEngine(uint32_t id) {
    const int before = Count();
    m_server->PushPayload(CObjectMessage::BuildDeletion(41, id, "CIpRange"));
    PumpUntil([&] { return Count() != before; }, 300ms);
  }
};

// Each address stands in its own column under its own heading, also the longest one.
TEST_F(IpRangesTest, LowerAndUpperAddressesAreTwoColumnsUnderTheirHeadings) {
  MakePage();
  ASSERT_NE(List(), nullptr);
  ASSERT_EQ(List()->columnCount(), 2);
  EXPECT_EQ(List()->headerItem()->text(0), QStringLiteral("Lower Address"));
  EXPECT_EQ(List()->headerItem()->text(1), QStringLiteral("Upper Address"));
  Announce(*m_server, 7, "255.255.255.250", "255.255.255.255");
  ASSERT_TRUE(PumpUntil([&] { return Count() == 1; }));
  const QTreeWidgetItem* line = List()->topLevelItem(0);
  EXPECT_EQ(line->text(0), QStringLiteral("255.255.255.250"));
  EXPECT_EQ(line->text(1), QStringLiteral("255.255.255.255"));
  const QFontMetrics metrics = List()->fontMetrics();
  EXPECT_GT(List()->columnWidth(0), metrics.horizontalAdvance(line->text(0)));
  EXPECT_EQ(List()->header()->sectionPosition(1), List()->columnWidth(0))
      << "the upper column starts under its heading";
  RenderPage(m_host->Dialog(), "monitor-page-ipranges-columns");
}

TEST_F(IpRangesTest, AddSendsTheRangeAndTheLineComesOnlyWithTheEnginesAnnouncement) {
  MakePage();
  EXPECT_FALSE(Button(Page::kAdd)->isEnabled());
  EXPECT_FALSE(Button(Page::kRemove)->isEnabled());
  Type(Page::kLower, "10.0.0.0");
  EXPECT_FALSE(Button(Page::kAdd)->isEnabled()) << "both edits hold text";
  Type(Page::kUpper, "10.255.255.255");
  EXPECT_TRUE(Button(Page::kAdd)->isEnabled());
  QTest::mouseClick(Button(Page::kAdd), Qt::LeftButton);

  ASSERT_TRUE(PumpUntil([&] { return m_server->Payloads().size() == 1; }));
  const std::string& sent = m_server->Payloads()[0];
  EXPECT_EQ(CObjectMessage::Header(sent), "45 0 + CIpRange ");
  std::unique_ptr<CIpRange> range = CObjectMessage::Receive<CIpRange>(sent);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->m_lowerAddress, "10.0.0.0");
  EXPECT_EQ(range->m_upperAddress, "10.255.255.255");
  EXPECT_TRUE(Edit(Page::kLower)->text().isEmpty());
  EXPECT_TRUE(Edit(Page::kUpper)->text().isEmpty());
  EXPECT_FALSE(Button(Page::kAdd)->isEnabled());
  PumpFor(100ms);
  EXPECT_EQ(Count(), 0) << "no line before the engine stored it";

  Announce(*m_server, 12, "10.0.0.0", "10.255.255.255");
  ASSERT_TRUE(PumpUntil([&] { return Count() == 1; }));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"10.0.0.0\t10.255.255.255"}));
  // Another class under 39 is not a range.
  m_server->PushObject(CDunPerf(), 39);
  PumpFor(100ms);
  EXPECT_EQ(Count(), 1);
  RenderPage(m_host->Dialog(), "monitor-page-ipranges");
}

TEST_F(IpRangesTest, AddressesThatAreNotFourDecimalPartsAreRefusedAndNothingIsSent) {
  MakePage();
  struct Case {
    const char* lower;
    const char* upper;
  };
  const std::vector<Case> cases = {
      {"10.0.0", "10.0.0.255"},            // two dots
      {"10.0.0.1", "router.example.com"},  // a host name
      {"localhost", "10.0.0.2"},           //
      {"", "10.0.0.3"},                    // an empty edit
      {"256.1.1.1", "10.0.0.4"},           // a part past 255
      {"10.0.0.1", "10.0.0.1.5"},          // four dots
      {"10.0.0.0x1", "10.0.0.5"},          //
      {"10.0.0.-1", "10.0.0.6"},           //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lower) + " - " + c.upper);
    BoxRecorder boxes;
    Type(Page::kLower, c.lower);
    Type(Page::kUpper, c.upper);
    if (*c.lower == '\0') {
      EXPECT_FALSE(Button(Page::kAdd)->isEnabled()) << "an empty edit keeps Add off";
    }
    m_page->Add();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Invalid IP address.  Please enter a valid IP address.");
    EXPECT_EQ(boxes.boxes[0].type & 0xF0u, static_cast<unsigned>(tz::kMbIconExclamation));
    EXPECT_EQ(Edit(Page::kUpper)->text().toStdString(), c.upper) << "the edits stay for correcting";
  }
  PumpFor(100ms);
  EXPECT_TRUE(m_server->Received().empty());
}

TEST_F(IpRangesTest, RemoveSendsTheSelectedRecordAndTheEnginesNoticeRemovesItsLine) {
  MakePage();
  ThreeLines();
  EXPECT_FALSE(Button(Page::kRemove)->isEnabled());
  SetCurrentRow(1);
  EXPECT_TRUE(Button(Page::kRemove)->isEnabled());
  QTest::mouseClick(Button(Page::kRemove), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return m_server->Payloads().size() == 1; }));
  EXPECT_EQ(CObjectMessage::Header(m_server->Payloads()[0]), "47 8 + CIpRange ");
  std::unique_ptr<CIpRange> range = CObjectMessage::Receive<CIpRange>(m_server->Payloads()[0]);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->m_lowerAddress, "10.0.1.0");
  PumpFor(50ms);
  EXPECT_EQ(Count(), 3) << "the line stays until the engine says";

  // A middle line goes: its successor moves into its place and is selected.
  RemovedByEngine(8);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"10.0.0.0\t10.0.0.255", "10.0.2.0\t10.0.2.255"}));
  EXPECT_EQ(CurrentRow(), 1);
  EXPECT_EQ(List()->selectedItems().size(), 1);
  EXPECT_TRUE(Button(Page::kRemove)->isEnabled());
  // An id that names no line changes nothing.
  RemovedByEngine(99);
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(CurrentRow(), 1);
  // The bottom line goes: the selection moves to the new bottom line.
  RemovedByEngine(9);
  EXPECT_EQ(CurrentRow(), 0);
  EXPECT_EQ(List()->selectedItems().size(), 1);
  // The last line goes: nothing is left to select.
  RemovedByEngine(7);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(CurrentRow(), -1);
  EXPECT_TRUE(List()->selectedItems().isEmpty());
  EXPECT_FALSE(Button(Page::kRemove)->isEnabled());
}

TEST_F(IpRangesTest, ALineRemovedElsewhereKeepsNoSelectionWhenThereWasNone) {
  MakePage();
  ThreeLines();
  RemovedByEngine(7);
  EXPECT_EQ(Count(), 2);
  EXPECT_TRUE(List()->selectedItems().isEmpty());
  EXPECT_FALSE(Button(Page::kRemove)->isEnabled());
  m_page->Remove();
  PumpFor(50ms);
  EXPECT_TRUE(m_server->Received().empty()) << "Remove without a selection sends nothing";
}

// The engine goes while the page is open: Add and Remove say so and keep what was typed;
// once it is back the page lists its ranges afresh (the old ids mean nothing there) and Add
// reaches it.
TEST_F(IpRangesTest, WhileTheEngineIsAwayAddAndRemoveSaySoAndOnceBackAddReachesIt) {
  const auto answer = [](FakeMonitorServer& server) {
    server.onMessage = [](CConfigClientSocket& from, const std::string& text) {
      if (text != "44") return;
      CIpRange range("192.168.0.0", "192.168.0.255");
      range.SetObjectId(21);
      from.Send(CObjectMessage::Build(39, range));
    };
  };
  const auto sent = [&](const std::string& code) {
    std::vector<std::string> headers;
    for (const std::string& text : m_server->Received())
      if (text.rfind(code + " ", 0) == 0) headers.push_back(text);
    return headers;
  };
  MakePage();
  ThreeLines();
  ASSERT_NO_FATAL_FAILURE(EngineAway());
  Type(Page::kLower, "100.64.0.0");
  Type(Page::kUpper, "100.127.255.255");
  {
    BoxRecorder boxes;
    QTest::mouseClick(Button(Page::kAdd), Qt::LeftButton);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("cannot be added"), std::string::npos);
    EXPECT_EQ(boxes.boxes[0].type & 0xF0u, static_cast<unsigned>(tz::kMbIconExclamation));
  }
  EXPECT_EQ(Edit(Page::kLower)->text().toStdString(), "100.64.0.0") << "what was typed stays";
  EXPECT_EQ(Edit(Page::kUpper)->text().toStdString(), "100.127.255.255");
  SetCurrentRow(1);
  {
    BoxRecorder boxes;
    QTest::mouseClick(Button(Page::kRemove), Qt::LeftButton);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("cannot be removed"), std::string::npos);
  }

  ASSERT_NO_FATAL_FAILURE(EngineBack(answer));
  ASSERT_TRUE(PumpUntil([&] { return m_server->CountOf("44") == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return Count() == 1; }));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"192.168.0.0	192.168.0.255"}));
  {
    BoxRecorder boxes;
    QTest::mouseClick(Button(Page::kAdd), Qt::LeftButton);
    EXPECT_TRUE(boxes.boxes.empty());
  }
  ASSERT_TRUE(PumpUntil([&] { return sent("45").size() == 1; }));
  std::unique_ptr<CIpRange> added;
  for (const std::string& payload : m_server->Payloads())
    if (CObjectMessage::Header(payload).rfind("45 ", 0) == 0)
      added = CObjectMessage::Receive<CIpRange>(payload);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->m_lowerAddress, "100.64.0.0");
  EXPECT_EQ(added->m_upperAddress, "100.127.255.255");
  EXPECT_TRUE(Edit(Page::kLower)->text().isEmpty());
  // A removal names the range by the id this engine gave it.
  SetCurrentRow(0);
  QTest::mouseClick(Button(Page::kRemove), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return sent("47").size() == 1; }));
  EXPECT_EQ(sent("47").front(), "47 21 + CIpRange ");
}

}  // namespace
