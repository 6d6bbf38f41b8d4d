// The Server page against a fake engine on a loopback socket: the ten values it asks for,
// the answers it takes, the boxes that follow 1026, and what it sends back on apply.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <map>

#include "LNM/monitor/sheet/ServerOptions.h"
#include "tests/LNM/monitor/PageTestSupport.h"

namespace {

using namespace monitor_test;
using namespace std::chrono_literals;

using Page = CServerOptions;

// The digit in front of the name is 0 for the address and 1 for the other nine, and the same digit
// stands in front of the value in the 35 sets below. The order matters: the first test compares
// the whole list, and other tests wait for its length.
const std::vector<std::string> kGets = {"34 0IpAddr",
                                        "34 1Port",
                                        "34 1WarnBeforeClosing",
                                        "34 1HangUpOnExit",
                                        "34 1AllowConfigDialer",
                                        "34 1AllowConfigICS",
                                        "34 1AllowRemoteConfig",
                                        "34 1AllowLanTest",
                                        "34 1AllowAdvanced",
                                        "34 1AllowRemoteDisconnect"};

// The values map plays the engine's store. The handler looks names up when a get arrives, so a
// test that wants other values changes the map before it makes the page.
class ServerOptionsTest : public OnePageTest<Page> {
 protected:
  // The engine's values, by name; it answers every get it knows while `answer` holds.
  std::map<std::string, std::string> values = {{"IpAddr", "192.168.1.5"},  {"Port", "1962"},
                                               {"WarnBeforeClosing", "1"}, {"HangUpOnExit", "0"},
                                               {"AllowConfigDialer", "1"}, {"AllowConfigICS", "0"},
                                               {"AllowRemoteConfig", "0"}, {"AllowLanTest", "1"},
                                               {"AllowAdvanced", "1"},     {"AllowRemoteDisconnect", "0"}};
  // Read at the moment a message arrives, so a test can turn it off after SetUp and still leave
  // the page without answers.
  bool answer = true;

  // The handler must be on the server before MakePage, or the page's first gets would go
  // unanswered.
  void SetUp() override {
    PageTest::SetUp();
    Answer(*m_server);
  }
  // Takes the server as a parameter because the engine that comes back after an absence needs the
  // same handler.
  void Answer(FakeMonitorServer& server) {
    server.onMessage = [this](CConfigClientSocket& from, const std::string& text) {
      // A get needs the prefix, the digit and at least one letter of a name. The length check also
      // keeps substr(4) from throwing on a bare "34 ".
      if (!answer || text.rfind("34 ", 0) != 0 || text.size() < 5) return;
      // For "34 1Port" substr(4) gives "Port", and the reply is "6 1 + Port 1962". A name that is
      // not in the map gets no reply.
      const auto found = values.find(text.substr(4));
      if (found != values.end())
        from.Send(FakeMonitorServer::Text("6 1 + " + found->first + " " + found->second));
    };
  }
  QCheckBox* Box(int id) const { return m_page->Control<QCheckBox>(id); }
  // Waits a fixed time, because a test that expects nothing has no message to wait for. Taking the
  // messages empties the list, so a second call shows just what came later.
  std::vector<std::string> Sets() {
    PumpFor(100ms);
    return TakeReceived();
  }
};

TEST_F(ServerOptionsTest, TheTenGetsGoOutInOrderAndTheAnswersFillThePageByWholeName) {
  MakePage();
  ASSERT_TRUE(PumpUntil([&] { return m_server->Received().size() == kGets.size(); }));
  EXPECT_EQ(m_server->Received(), kGets);
  WaitForAnswers();
  EXPECT_EQ(Edit(Page::kIpAddr)->text().toStdString(), "192.168.1.5");
  EXPECT_EQ(Edit(Page::kPort)->text().toStdString(), "1962");
  EXPECT_TRUE(Box(Page::kWarnBeforeClosing)->isChecked());
  // Checked but hidden: the page keeps the value without showing it, and apply still sends it
  // back.
  EXPECT_TRUE(Box(Page::kWarnBeforeClosing)->isHidden());
  EXPECT_TRUE(Box(Page::kAllowConfigIcs)->isHidden());
  EXPECT_FALSE(Box(Page::kHangUpOnExit)->isChecked());
  EXPECT_TRUE(Box(Page::kAllowConfigDialer)->isChecked());
  EXPECT_TRUE(Box(Page::kAllowLanTest)->isChecked());
  EXPECT_TRUE(Box(Page::kAllowAdvanced)->isChecked());
  EXPECT_FALSE(Box(Page::kAllowRemoteDisconnect)->isChecked());
  EXPECT_FALSE(m_page->IsModified()) << "answers are not changes";
  RenderPage(m_host->Dialog(), "monitor-page-server");

  // A value whose name only begins like one of the page's is another value.
  m_server->Push("6 1 + PortX 77");
  m_server->Push("6 1 + AllowLanTestX 0");
  // Sent last as a marker. The link delivers in order, so once the port shows 2000 the two
  // look-alike names before it have been handled too.
  m_server->Push("6 1 + Port 2000");
  ASSERT_TRUE(PumpUntil([&] { return Edit(Page::kPort)->text() == QStringLiteral("2000"); }));
  EXPECT_TRUE(Box(Page::kAllowLanTest)->isChecked());
}

TEST_F(ServerOptionsTest, TheBoxesForRemoteMonitorsFollow1026ButRemoteDisconnectDoesNot) {
  // Set before the page is made, so that the page's first answer already turns the four boxes off.
  values["AllowAdvanced"] = "0";
  MakePage();
  WaitForAnswers();
  const std::vector<int> following = {Page::kAllowConfigDialer, Page::kAllowConfigIcs,
                                      Page::kAllowRemoteConfig, Page::kAllowLanTest};
  for (int id : following) EXPECT_FALSE(Box(id)->isEnabled()) << id;
  EXPECT_TRUE(Box(Page::kAllowRemoteDisconnect)->isEnabled());

  ClickBox(Box(Page::kAllowAdvanced));
  ASSERT_TRUE(Box(Page::kAllowAdvanced)->isChecked());
  for (int id : following) EXPECT_TRUE(Box(id)->isEnabled()) << id;
  EXPECT_TRUE(m_page->IsModified());

  // The second click goes back to unchecked, so the rule is tested in both directions by hand.
  ClickBox(Box(Page::kAllowAdvanced));
  ASSERT_FALSE(Box(Page::kAllowAdvanced)->isChecked());
  for (int id : {Page::kAllowConfigDialer, Page::kAllowRemoteConfig, Page::kAllowLanTest})
    EXPECT_FALSE(Box(id)->isEnabled()) << id;
  EXPECT_TRUE(Box(Page::kAllowRemoteDisconnect)->isEnabled());

  // The engine's own answer applies the rule too.
  m_server->Push("6 1 + AllowAdvanced 1");
  // This box was disabled just before the push, so its change proves that the answer arrived and
  // was applied.
  ASSERT_TRUE(PumpUntil([&] { return Box(Page::kAllowLanTest)->isEnabled(); }));
}

TEST_F(ServerOptionsTest, ApplySendsTheTenSetsInOrderOnlyWhenChangedAndAnswered) {
  answer = false;
  MakePage();
  ASSERT_TRUE(PumpUntil([&] { return m_server->Received().size() == kGets.size(); }));
  // Drops the ten gets, so that Sets() further down can hold nothing but what apply sends.
  m_server->ClearReceived();
  // Before the answers the page holds its defaults, which must not overwrite the engine's
  // values: it is drawn disabled and says why, and a change that got in anyway is not sent
  // and not dropped unsaid.
  EXPECT_FALSE(Box(Page::kHangUpOnExit)->isEnabled());
  EXPECT_FALSE(Edit(Page::kPort)->isEnabled());
  EXPECT_EQ(m_page->Control<QLabel>(Page::kReason)->text(),
            QStringLiteral("Waiting for the LNM Server's settings..."));
  EXPECT_EQ(Edit(Page::kIpAddr)->text().toStdString(), "") << "not an address the engine holds";
  ClickBox(Box(Page::kHangUpOnExit));
  EXPECT_FALSE(m_page->IsModified());
  // The click on the disabled box changed nothing, so the flag is set by hand to reach the refusal
  // in OnApply.
  m_page->SetModified();
  {
    BoxRecorder boxes;
    EXPECT_FALSE(m_page->OnApply());
    EXPECT_EQ(boxes.boxes.size(), 1u);
  }
  EXPECT_TRUE(Sets().empty());

  // The map runs in alphabetical order, not in the order of the gets, so the page has to match the
  // answers by name.
  for (const auto& [name, value] : values) m_server->Push("6 1 + " + name + " " + value);
  WaitForAnswers();
  EXPECT_TRUE(Box(Page::kHangUpOnExit)->isEnabled());
  EXPECT_TRUE(m_page->Control<QLabel>(Page::kReason)->isHidden());
  // Nothing changed since the answers: nothing to send.
  m_page->SetModified(false);
  EXPECT_TRUE(m_page->OnApply());
  EXPECT_TRUE(Sets().empty());

  // Three edits: hang-up goes from 0 to 1, advanced from 1 to 0, and the port from 1962 to 1913.
  ClickBox(Box(Page::kHangUpOnExit));
  ClickBox(Box(Page::kAllowAdvanced));
  Edit(Page::kPort)->selectAll();
  QTest::keyClicks(Edit(Page::kPort), "1913");
  ASSERT_TRUE(m_page->IsModified());
  EXPECT_TRUE(m_page->OnApply());
  EXPECT_FALSE(m_page->IsModified());
  // One change sends the whole page. After the name comes the digit and then the value, so port
  // 1913 goes out as "11913" and a checked box as "11". AllowConfigDialer keeps its 1 although its
  // box is disabled now that advanced is off.
  EXPECT_EQ(Sets(),
            (std::vector<std::string>{"35 IpAddr 0192.168.1.5", "35 Port 11913", "35 WarnBeforeClosing 11",
                                      "35 HangUpOnExit 11", "35 AllowConfigDialer 11", "35 AllowConfigICS 10",
                                      "35 AllowRemoteConfig 10", "35 AllowLanTest 11", "35 AllowAdvanced 10",
                                      "35 AllowRemoteDisconnect 10"}));
  EXPECT_TRUE(m_page->OnApply());
  EXPECT_TRUE(Sets().empty()) << "once per change";
}

TEST_F(ServerOptionsTest, APortOutsideOneTo65535IsRefusedWithABoxAndNothingIsSent) {
  MakePage();
  WaitForAnswers();
  m_server->ClearReceived();
  // Zero and 65536 lie just outside the range, "12ab" is not a number, and the last case leaves
  // the field empty.
  for (const char* port : {"0", "70000", "65536", "12ab", ""}) {
    SCOPED_TRACE(port);
    BoxRecorder boxes;
    Edit(Page::kPort)->selectAll();
    // For the empty case keyClicks types nothing, so the old text has to be deleted explicitly.
    QTest::keyClick(Edit(Page::kPort), Qt::Key_Delete);
    QTest::keyClicks(Edit(Page::kPort), port);
    ASSERT_TRUE(m_page->IsModified());
    EXPECT_FALSE(m_page->OnApply());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Please enter an integer between 1 and 65535.");
    // The mask 0xF0 keeps the icon bits of the box type and leaves out its buttons.
    EXPECT_EQ(boxes.boxes[0].type & 0xF0u, static_cast<unsigned>(tz::kMbIconExclamation));
    // The refused entry still counts as a change, so the user can correct it and apply again.
    EXPECT_TRUE(m_page->IsModified());
    EXPECT_TRUE(Sets().empty());
  }
  // The edges are ports.
  for (const char* port : {"1", "65535"}) {
    Edit(Page::kPort)->selectAll();
    QTest::keyClicks(Edit(Page::kPort), port);
    EXPECT_TRUE(m_page->OnApply()) << port;
    const std::vector<std::string> sets = Sets();
    ASSERT_EQ(sets.size(), 10u);
    // Index 1 is the port's place in the fixed order; for 65535 the text is "35 Port 165535".
    EXPECT_EQ(sets[1], std::string("35 Port 1") + port);
  }
}

// The page first shown while the engine is away says so, drawn disabled, and fills itself
// once the engine is back; a change that cannot reach the engine it was made for keeps the
// sheet open with a box.
TEST_F(ServerOptionsTest, AnEngineThatIsAwayIsAskedAgainOnceBackAndNoChangeIsDroppedUnsaid) {
  // This local hides the bool member of the same name. EngineBack gets it so that the new server
  // answers like the first one.
  const auto answer = [this](FakeMonitorServer& server) { Answer(server); };
  // The engine goes before the page is made, so the page's first attempt finds nobody. The macro
  // is needed because a fatal failure inside a helper ends just the helper.
  ASSERT_NO_FATAL_FAILURE(EngineAway());
  MakePage();
  auto* reason = m_page->Control<QLabel>(Page::kReason);
  ASSERT_TRUE(PumpUntil(
      [&] { return reason->text().startsWith(QStringLiteral("The LNM Server cannot be reached")); }));
  EXPECT_FALSE(reason->isHidden());
  EXPECT_FALSE(Edit(Page::kIpAddr)->isEnabled());
  EXPECT_FALSE(Box(Page::kAllowRemoteDisconnect)->isEnabled());
  // Nothing the engine did not say: not the page's own default address, nor its port.
  EXPECT_EQ(Edit(Page::kIpAddr)->text().toStdString(), "");
  EXPECT_EQ(Edit(Page::kPort)->text().toStdString(), "");
  RenderPage(m_host->Dialog(), "monitor-page-server-away");

  ASSERT_NO_FATAL_FAILURE(EngineBack(answer));
  WaitForAnswers();
  EXPECT_EQ(Edit(Page::kIpAddr)->text().toStdString(), "192.168.1.5");
  EXPECT_TRUE(Box(Page::kAllowConfigDialer)->isChecked());
  EXPECT_TRUE(Edit(Page::kIpAddr)->isEnabled());
  EXPECT_TRUE(reason->isHidden());
  EXPECT_FALSE(m_page->IsModified());

  ClickBox(Box(Page::kHangUpOnExit));
  ASSERT_TRUE(m_page->IsModified());
  // The change was made on the old link. Going away and coming back replaces that link while the
  // change is still pending.
  ASSERT_NO_FATAL_FAILURE(EngineAway());
  ASSERT_NO_FATAL_FAILURE(EngineBack(answer));
  // Drops what the new link has received so far, so that the last check sees what OnApply sent.
  m_server->ClearReceived();
  {
    BoxRecorder boxes;
    EXPECT_FALSE(m_page->OnApply());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("cannot be sent"), std::string::npos);
  }
  EXPECT_TRUE(m_page->IsModified());
  EXPECT_TRUE(Sets().empty()) << "never to the engine of a later link";
}

}  // namespace
