// The Dial page against a fake engine on a loopback socket: the configured entry, the phone
// book, the two automatic-dial values and whether a password is stored, in the order the
// engine answers them, and what the page sends back on apply.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <set>

#include "LNM/monitor/sheet/DodOptions.h"
#include "common/records/DodEntry.h"
#include "common/records/ObjectMessage.h"
#include "tests/LNM/monitor/PageTestSupport.h"

namespace {

using namespace monitor_test;
using namespace std::chrono_literals;

using Page = CDodOptions;

class DodOptionsTest : public OnePageTest<Page> {
 protected:
  // What the engine holds: its configured entry (none when the name is empty) and its phone
  // book. It answers while `answer` holds.
  CDodEntry configured{"", "", "", "", ""};
  std::vector<CDodEntry> phoneBook = {CDodEntry("Office ISP", "jo", "", "", ""),
                                      CDodEntry("Home ISP", "phonebook-user", "", "", "555")};
  bool answer = true;
  // Whether it holds a password for its configured entry (it never sends the password).
  bool passwordStored = true;
  // The entries for which its phone book holds a password.
  std::set<std::string> phoneBookPasswords;
  // Why it cannot read its phone book; empty while it can.
  std::string phoneBookError;

  void SetUp() override {
    PageTest::SetUp();
    Answer(*m_server);
  }
  void Answer(FakeMonitorServer& server) {
    server.onMessage = [this](CConfigClientSocket& from, const std::string& text) {
      if (!answer) return;
      if (text == "15") from.Send(CObjectMessage::Build(24, configured));
      if (text == "14" && !phoneBookError.empty())
        from.Send(FakeMonitorServer::Text("25 1 + " + phoneBookError));
      if (text == "14" && phoneBookError.empty()) {
        for (const CDodEntry& entry : phoneBook) {
          from.Send(CObjectMessage::Build(22, entry));
          const bool kept = phoneBookPasswords.count(entry.m_entryName) != 0;
          from.Send(FakeMonitorServer::Text(std::string(kept ? "23 1 + " : "23 0 + ") + entry.m_entryName));
        }
      }
      if (text == "17 1AutoDial") from.Send(FakeMonitorServer::Text("21 1 + AutoDial 0"));
      if (text == "17 1IdleDisconnect") from.Send(FakeMonitorServer::Text("21 1 + IdleDisconnect 120"));
      if (text == "17 1Password")
        from.Send(FakeMonitorServer::Text(std::string("21 1 + Password ") + (passwordStored ? "1" : "0")));
    };
  }
  QComboBox* List() const { return m_page->Control<QComboBox>(Page::kEntryList); }
  std::string Text(int id) const { return Edit(id)->text().toStdString(); }
  std::string PasswordNote() const { return Edit(Page::kPassword)->placeholderText().toStdString(); }
  QLabel* Reason() const { return m_page->Control<QLabel>(Page::kReason); }
};

TEST_F(DodOptionsTest, TheRequestsGoOutInOrderAndAConfiguredSecondEntryIsSelectedUnmodified) {
  configured = CDodEntry("Home ISP", "configured-user", "", "corp", "777");
  MakePage();
  ASSERT_TRUE(PumpUntil([&] { return m_server->Received().size() == 5; }));
  EXPECT_EQ(m_server->Received(),
            (std::vector<std::string>{"15", "14", "17 1AutoDial", "17 1IdleDisconnect", "17 1Password"}));
  WaitForAnswers();
  // The engine's password stays with it: the edit is empty and says that one is set.
  ASSERT_TRUE(PumpUntil([&] { return PasswordNote() == Page::kPasswordKept; }));
  ASSERT_EQ(List()->count(), 2);
  EXPECT_EQ(List()->itemText(0).toStdString(), "Office ISP");
  EXPECT_EQ(List()->currentIndex(), 1);
  // The engine's stored values show, not the phone book's.
  EXPECT_EQ(Text(Page::kUserName), "configured-user");
  EXPECT_EQ(Text(Page::kDomain), "corp");
  EXPECT_EQ(Text(Page::kCallbackNumber), "777");
  EXPECT_TRUE(Text(Page::kPassword).empty());
  EXPECT_EQ(Text(Page::kIdleSeconds), "120");
  EXPECT_FALSE(m_page->IsModified());
  EXPECT_TRUE(m_page->OnApply());
  PumpFor(100ms);
  EXPECT_EQ(m_server->Received().size(), 5u) << "nothing changed, nothing sent";
  RenderPage(m_host->Dialog(), "monitor-page-dial");

  // The user picks the other entry: its phone-book values show and the page is changed; the
  // engine's password is not that entry's.
  List()->setCurrentIndex(0);
  EXPECT_EQ(Text(Page::kUserName), "jo");
  EXPECT_TRUE(m_page->IsModified());
  EXPECT_EQ(PasswordNote(), "");
  List()->setCurrentIndex(1);
  EXPECT_EQ(PasswordNote(), Page::kPasswordKept);
}

// Whether the note shows follows the engine's answer and the selected entry alone; the
// answer never marks the page modified.
TEST_F(DodOptionsTest, ThePasswordEditSaysWhetherTheEngineHoldsOne) {
  struct Case {
    const char* configuredName;
    bool stored;
    const char* note;
  };
  for (const Case& c : {Case{"Home ISP", true, Page::kPasswordKept}, Case{"Home ISP", false, ""},
                        Case{"", true, ""}, Case{"Elsewhere", true, ""}}) {
    SCOPED_TRACE(std::string(c.configuredName) + (c.stored ? " stored" : " none"));
    configured = CDodEntry(c.configuredName, "u", "", "", "");
    passwordStored = c.stored;
    m_host.reset();
    m_server->ClearReceived();
    MakePage();
    WaitForAnswers();
    ASSERT_TRUE(PumpUntil([&] { return m_server->CountOf("17 1Password") == 1; }));
    // A note that should come is waited for; one that should not is given the time its
    // answer takes to arrive.
    if (*c.note != '\0') {
      ASSERT_TRUE(PumpUntil([&] { return PasswordNote() == c.note; }));
    } else {
      PumpFor(100ms);
    }
    EXPECT_EQ(PasswordNote(), c.note);
    EXPECT_TRUE(Text(Page::kPassword).empty());
    // A configured entry not found in the phone book: what shows is not what the engine
    // holds, so the page is changed.
    EXPECT_EQ(m_page->IsModified(), std::string(c.configuredName) != "Home ISP");
  }
}

// Another entry applied with the edit empty dials with the phone book's password for it: the
// edit says so for that entry as the engine tells it; the configured entry keeps the engine's.
TEST_F(DodOptionsTest, AnotherEntrySaysWhetherThePhoneBookHoldsItsPassword) {
  configured = CDodEntry("Home ISP", "u", "", "", "");
  passwordStored = false;
  phoneBookPasswords = {"Office ISP", "Home ISP"};
  phoneBook.push_back(CDodEntry("Spare ISP", "", "", "", ""));
  MakePage();
  WaitForAnswers();
  ASSERT_TRUE(PumpUntil([&] { return m_server->CountOf("17 1Password") == 1; }));
  PumpFor(100ms);
  ASSERT_EQ(List()->currentIndex(), 1);
  EXPECT_EQ(PasswordNote(), "") << "the engine holds none for its own entry";
  List()->setCurrentIndex(0);
  EXPECT_EQ(PasswordNote(), Page::kPasswordKept);
  EXPECT_TRUE(Text(Page::kPassword).empty());
  List()->setCurrentIndex(2);
  EXPECT_EQ(PasswordNote(), "");
  List()->setCurrentIndex(0);
  RenderPage(m_host->Dialog(), "monitor-page-dial-phonebook-password");
}

TEST_F(DodOptionsTest, WithNoConfiguredEntryTheFirstIsSelectedAndTheValuesMarkThePageModified) {
  MakePage();
  ASSERT_TRUE(PumpUntil([&] { return List()->count() == 2; }));
  EXPECT_EQ(List()->currentIndex(), 0);
  EXPECT_EQ(Text(Page::kUserName), "jo");
  WaitForAnswers();
  EXPECT_TRUE(m_page->IsModified()) << "so Apply is offered";
}

TEST_F(DodOptionsTest, ApplySendsTheEntryThenTheTwoValuesAndNothingBeforeTheAnswers) {
  configured = CDodEntry("Office ISP", "jo", "", "", "");
  answer = false;
  MakePage();
  ASSERT_TRUE(PumpUntil([&] { return m_server->Received().size() == 5; }));
  m_server->ClearReceived();
  // Before the answers the list is empty, so an entry without a name would go: the page is
  // drawn disabled and says why, and a change that got in anyway is neither sent nor
  // dropped unsaid.
  EXPECT_FALSE(Edit(Page::kUserName)->isEnabled());
  EXPECT_FALSE(List()->isEnabled());
  EXPECT_EQ(Reason()->text(), QStringLiteral("Waiting for the LNM Server's dial settings..."));
  QTest::keyClicks(Edit(Page::kUserName), "early");
  EXPECT_FALSE(m_page->IsModified());
  m_page->SetModified();
  {
    BoxRecorder boxes;
    EXPECT_FALSE(m_page->OnApply());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("cannot be sent yet"), std::string::npos);
  }
  PumpFor(100ms);
  EXPECT_TRUE(m_server->Received().empty());
  m_page->SetModified(false);

  m_server->PushObject(configured, 24);
  for (const CDodEntry& entry : phoneBook) m_server->PushObject(entry, 22);
  m_server->Push("21 1 + AutoDial 1");
  m_server->Push("21 1 + IdleDisconnect 90");
  WaitForAnswers();
  EXPECT_TRUE(Edit(Page::kUserName)->isEnabled());
  EXPECT_TRUE(Reason()->isHidden());
  EXPECT_EQ(List()->currentIndex(), 0);
  Edit(Page::kUserName)->clear();
  QTest::keyClicks(Edit(Page::kUserName), "joanna");
  QTest::keyClicks(Edit(Page::kPassword), "s3cret");
  EXPECT_TRUE(m_page->OnApply());
  EXPECT_FALSE(m_page->IsModified());
  ASSERT_TRUE(PumpUntil([&] { return m_server->Payloads().size() == 4; }));
  const std::vector<std::string>& sent = m_server->Payloads();
  EXPECT_EQ(CObjectMessage::Header(sent[0]), "16 0 + CDodEntry ");
  std::unique_ptr<CDodEntry> entry = CObjectMessage::Receive<CDodEntry>(sent[0]);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->m_entryName, "Office ISP");
  EXPECT_EQ(entry->m_userName, "joanna");
  EXPECT_EQ(entry->m_password, "s3cret");
  EXPECT_EQ(m_server->Received()[1], "18 AutoDial 11");
  EXPECT_EQ(m_server->Received()[2], "18 IdleDisconnect 190");
  // Then it asks again whether a password is stored: the entry may dial with another now.
  EXPECT_EQ(m_server->Received()[3], "17 1Password");

  // An untouched password goes back empty: the engine keeps the one it has.
  m_server->ClearReceived();
  Edit(Page::kPassword)->clear();
  QTest::keyClicks(Edit(Page::kUserName), "2");
  EXPECT_TRUE(m_page->OnApply());
  ASSERT_TRUE(PumpUntil([&] { return m_server->Payloads().size() == 4; }));
  entry = CObjectMessage::Receive<CDodEntry>(m_server->Payloads()[0]);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->m_userName, "joanna2");
  EXPECT_TRUE(entry->m_password.empty());
}

TEST_F(DodOptionsTest, UnreadableAnswersAndUnknownValuesChangeNothing) {
  answer = false;
  MakePage();
  ASSERT_TRUE(PumpUntil([&] { return m_server->Received().size() == 5; }));
  m_server->PushPayload(FakeMonitorServer::Text("24 0 + CDodEntry ") + "\x01");
  m_server->PushObject(CDunPerf(), 22);
  m_server->Push("21 1 + AutoDialX 1");
  m_server->Push("21 1 + IdleDisconnect 45");
  ASSERT_TRUE(PumpUntil([&] { return Text(Page::kIdleSeconds) == "45"; }));
  EXPECT_EQ(List()->count(), 0);
  EXPECT_FALSE(m_page->AllAnswersArrived());
}

// A phone book the engine cannot read is not an entry gone from it: the page says why it
// lists nothing and which entry stays, and offers nothing to apply.
TEST_F(DodOptionsTest, APhoneBookThatCannotBeReadIsSaidAndNothingIsOfferedToApply) {
  configured = CDodEntry("Home ISP", "configured-user", "", "", "");
  phoneBookError = "the dial-up service cannot start: /m/Ras.script: line 2: unknown word 'usr'";
  MakePage();
  WaitForAnswers();
  ASSERT_TRUE(PumpUntil([&] { return m_page->PhoneBookError() == phoneBookError; }));
  PumpFor(100ms);
  EXPECT_EQ(List()->count(), 0);
  EXPECT_FALSE(m_page->IsModified()) << "nothing changed, so Apply is not offered";
  EXPECT_FALSE(m_page->IsPageEnabled());
  EXPECT_FALSE(List()->isEnabled());
  EXPECT_FALSE(Edit(Page::kUserName)->isEnabled());
  EXPECT_FALSE(Reason()->isHidden());
  const std::string reason = Reason()->text().toStdString();
  EXPECT_NE(reason.find("cannot list its phone book"), std::string::npos) << reason;
  EXPECT_NE(reason.find(phoneBookError), std::string::npos) << reason;
  EXPECT_NE(reason.find("\"Home ISP\""), std::string::npos) << reason;
  RenderPage(m_host->Dialog(), "monitor-page-dial-unreadable");
  m_server->ClearReceived();
  EXPECT_TRUE(m_page->OnApply());
  PumpFor(100ms);
  EXPECT_TRUE(m_server->Received().empty()) << "no empty entry";
}

TEST_F(DodOptionsTest, WithTheEngineUnavailableThePageIsDisabled) {
  m_server.reset();
  ASSERT_TRUE(PumpUntil([&] { return m_app->Status() == link_status::kUnavailable; }));
  MakePage();
  EXPECT_FALSE(m_page->IsPageEnabled());
  EXPECT_FALSE(List()->isEnabled());
  EXPECT_FALSE(Edit(Page::kUserName)->isEnabled());
  EXPECT_FALSE(Edit(Page::kPassword)->isEnabled());
  EXPECT_TRUE(m_page->OnApply());
}

// The page first shown while the engine is away fills itself once the engine is back; a
// change that cannot reach the engine it was made for keeps the sheet open with a box.
TEST_F(DodOptionsTest, AnEngineThatIsAwayIsAskedAgainOnceBackAndNoChangeIsDroppedUnsaid) {
  configured = CDodEntry("Home ISP", "configured-user", "", "", "");
  const auto answer = [this](FakeMonitorServer& server) { Answer(server); };
  ASSERT_NO_FATAL_FAILURE(EngineAway());
  MakePage();
  ASSERT_TRUE(PumpUntil(
      [&] { return Reason()->text().startsWith(QStringLiteral("The LNM Server cannot be reached")); }));
  EXPECT_FALSE(List()->isEnabled());
  RenderPage(m_host->Dialog(), "monitor-page-dial-away");

  ASSERT_NO_FATAL_FAILURE(EngineBack(answer));
  WaitForAnswers();
  ASSERT_TRUE(PumpUntil([&] { return List()->count() == 2; }));
  EXPECT_EQ(List()->currentIndex(), 1);
  EXPECT_EQ(Text(Page::kUserName), "configured-user");
  EXPECT_TRUE(List()->isEnabled());
  EXPECT_TRUE(Reason()->isHidden());
  EXPECT_FALSE(m_page->IsModified());

  // Untouched, it takes the engine that comes back once more; the list is read once again.
  ASSERT_NO_FATAL_FAILURE(EngineAway());
  ASSERT_NO_FATAL_FAILURE(EngineBack(answer));
  ASSERT_TRUE(PumpUntil([&] { return m_server->CountOf("14") == 1; }));
  WaitForAnswers();
  ASSERT_TRUE(PumpUntil([&] { return List()->count() == 2; }));
  EXPECT_TRUE(List()->isEnabled());

  QTest::keyClicks(Edit(Page::kUserName), "2");
  ASSERT_TRUE(m_page->IsModified());
  ASSERT_NO_FATAL_FAILURE(EngineAway());
  {
    BoxRecorder boxes;
    EXPECT_FALSE(m_page->OnApply());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("no longer connected"), std::string::npos);
  }
  ASSERT_NO_FATAL_FAILURE(EngineBack(answer));
  PumpFor(200ms);
  m_server->ClearReceived();
  {
    BoxRecorder boxes;
    EXPECT_FALSE(m_page->OnApply());
    EXPECT_EQ(boxes.boxes.size(), 1u);
  }
  EXPECT_TRUE(m_page->IsModified());
  EXPECT_EQ(Text(Page::kUserName), "configured-user2") << "the user's work stays in sight";
  PumpFor(100ms);
  EXPECT_TRUE(m_server->Received().empty()) << "never to the engine of a later link";
}

}  // namespace
