// The engine session and its nodes against an engine played by the test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "TzOrrery/session/TzAdSitesItem.h"
#include "TzOrrery/session/TzDialerItem.h"
#include "TzOrrery/session/TzLiveItem.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryAppBase.h"
#include "common/records/DodEntry.h"
#include "common/records/ObjectMessage.h"
#include "common/records/Site.h"
#include "common/records/VersionText.h"
#include "common/settings/PasswordText.h"
#include "engine/proxy/records/AdSite.h"
#include "engine/proxy/records/HttpHeader.h"
#include "tests/TzOrrery/OrreryTestSupport.h"

namespace {

using namespace orrery_test;

const std::string kUnableToConnect = "Unable to connect to the Corvantile engine.";
const std::string kInvalidLogin = "Invalid login.  Please try again.";

// Builds a complete message for one site record, sent with SendFrame because it holds binary data
// after the text. The three flags decide which site list takes the record, and the address is
// derived from the name.
std::string SiteMessage(int code, uint32_t id, bool banned, bool approved, bool dontCache,
                        const std::string& name) {
  CSite site;
  site.SetObjectId(id);
  site.m_name = name;
  site.m_address = name + ".example";
  site.m_banned = banned;
  site.m_approved = approved;
  site.m_dontCache = dontCache;
  return CObjectMessage::Build(code, site);
}

// Gives each test a scratch hive, a scripted engine, an application and recorders for boxes and
// hints. Tests call Start to get a logged-in session, then play the engine through peer and look
// at the nodes, the hints and the frames received.
class TzMachineTest : public testing::Test {
 protected:
  TzMachineTest() : hints(app.Document(), current) {}
  // The body runs before the members are destroyed, so current no longer points at the session
  // while it is being torn down.
  ~TzMachineTest() override { current = nullptr; }

  // A session that has connected and logged in, with the engine answering `loginReply`.
  void Start(const std::string& loginReply = "36 1 + 1 " + GetVersionText()) {
    // The session is constructed with addresses only; the port comes from the saved engine entry,
    // so this must run before the session connects.
    SaveEngine(app, peer.Port());
    // The reply text is captured by copy because the handler stays installed after Start returns.
    // Only the third login frame is answered, so the engine replies once, after it has the user id
    // and password.
    peer.onFrame = [loginReply](ScriptedPeer& engine, const std::string& payload) {
      if (payload == Text("67")) engine.SendText(loginReply);
    };
    session = std::make_unique<CTzMachine>(app, std::string("127.0.0.1"), std::string("127.0.0.1"));
    current = session.get();
    ASSERT_EQ(ConnectAndWait(*session), 0);
  }
  // Searches the tree under each top node. The caption id picks one node where several share a
  // type, as the three site lists do. A missing node throws, since there is no reference to
  // return, and the test then fails.
  CTzMachineItem& Node(int32_t type, uint32_t captionId = 0) {
    for (size_t i = 0; i < session->GetTopNodeCount(); ++i) {
      if (CTzMachineItem* found = FindNode(*session->GetTopNode(i), type, captionId)) return *found;
    }
    throw std::runtime_error("no such node");
  }

  // Declaration order matters here: hints is constructed from app and current, so it follows both,
  // and session comes last so that it is destroyed before the application, peer and recorders it
  // works with.
  ScratchHive hive;
  BoxRecorder boxes;
  ScriptedPeer peer;
  CTzOrreryAppBase app;
  CTzMachine* current = nullptr;
  HintRecorder hints;
  std::unique_ptr<CTzMachine> session;
};

TEST_F(TzMachineTest, LoginSendsTheUserIdThePasswordAndTheAdTimeRequestThenChecksTheVersion) {
  struct Case {
    std::string reply;
    CTzMachine::Outcome outcome;
    std::string box;
  };
  const std::string manager = CTzMachine::CutVersion(GetVersionText());
  const Case cases[] = {
      {"36 1 + 1 " + manager + ".99", CTzMachine::Outcome::kReady, ""},
      {"36 1 + 0 " + GetVersionText(), CTzMachine::Outcome::kLoginRefused, kInvalidLogin},
      {"36 1 + 1 2.0.2.0", CTzMachine::Outcome::kVersionsDiffer,
       "The Corvantile Engine and Corvantile Manager version numbers do not match.\nVersion numbers must "
       "match.\n\nYou should reinstall Corvantile and the Corvantile Manager.\n\nCorvantile Engine: 2.0.2\n"
       "Corvantile Manager: " +
           manager},
  };
  // Pins the manager's version, because the mismatch case only means something while it differs
  // from 2.0.2.
  ASSERT_EQ(manager, "2.0.1");
  // A new peer for each case keeps the frame list down to a single login, and its new port has to
  // be saved before the machine is built.
  for (const Case& c : cases) {
    ScriptedPeer engine;
    SaveEngine(app, engine.Port());
    engine.onFrame = [&](ScriptedPeer& peerEngine, const std::string& payload) {
      if (payload == Text("67")) peerEngine.SendText(c.reply);
    };
    boxes.boxes.clear();
    CTzMachine machine(app, std::string("127.0.0.1"), std::string("127.0.0.1"));
    // A result of 0 says only that no quit cut the wait short. A refused login and a version
    // mismatch also end with 0; the outcome tells them apart.
    ASSERT_EQ(ConnectAndWait(machine), 0) << c.reply;
    // The empty user id and password are still sent, each as its code and a blank, so the engine
    // receives the same three frames in the same order whatever the login holds.
    EXPECT_EQ(engine.frames, (std::vector<std::string>{Text("42 "), Text("43 "), Text("67")}));
    EXPECT_EQ(machine.ReportOutcome(), c.outcome) << c.reply;
    if (c.box.empty()) {
      EXPECT_TRUE(boxes.boxes.empty());
    } else {
      ASSERT_EQ(boxes.boxes.size(), 1u) << c.reply;
      EXPECT_EQ(boxes.boxes[0].text, c.box);
      EXPECT_EQ(boxes.boxes[0].type, c.outcome == CTzMachine::Outcome::kLoginRefused ? 0x30u : 0x10u);
    }
  }
}

TEST_F(TzMachineTest, TheSavedUserIdAndTheCurrentPasswordAreSentEnciphered) {
  // The user id is taken from the saved entry but the password from the application's current one.
  // The saved password is deliberately different, so sending the wrong one would fail the
  // comparison below.
  SaveEngine(app, peer.Port(), "Admin", "unused");
  app.SetCurrentPassword("s3cret");
  AnswerLogins(peer);
  CTzMachine machine(app, std::string("127.0.0.1"), std::string("127.0.0.1"));
  ASSERT_EQ(ConnectAndWait(machine), 0);
  ASSERT_EQ(peer.frames.size(), 3u);
  EXPECT_EQ(peer.frames[0], Text("42 Admin"));
  // The password travels under a key other than the one used for the settings, so the stored text
  // cannot simply be forwarded to the engine.
  EXPECT_EQ(peer.frames[1], Text("43 " + EncodePasswordText("BirchlaneTorrent", "s3cret")));
  EXPECT_EQ(machine.GetOutcome(), CTzMachine::Outcome::kReady);
}

TEST_F(TzMachineTest, ALoginThatIsNeverAnsweredIsGivenUpWithAMessageOfItsOwn) {
  SaveEngine(app, peer.Port());
  CTzMachine machine(app, std::string("127.0.0.1"), std::string("127.0.0.1"));
  // The peer has no frame handler and so stays silent; the short limit lets the give-up happen
  // within the test.
  machine.SetWaitLimit(300);
  EXPECT_EQ(ConnectAndWait(machine), 0);
  EXPECT_EQ(machine.GetOutcome(), CTzMachine::Outcome::kConnectFailed);
  // Giving up must also drop the connection, which the peer sees as its end.
  EXPECT_TRUE(PumpUntil([&] { return peer.Ended(); }));
  EXPECT_EQ(boxes.Count("The Corvantile engine did not answer the login."), 1u);
  // The total matters too: closing the connection must not add the box about a lost connection to
  // the one about the login.
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(TzMachineTest, TheConnectAndLoginRunUnderTheCallersLoopAndEndOnceOrNotAtAllWhenCancelled) {
  for (const bool cancel : {false, true}) {
    ScriptedPeer engine;
    SaveEngine(app, engine.Port());
    AnswerLogins(engine);
    CTzMachine machine(app, std::string("127.0.0.1"), std::string("127.0.0.1"));
    std::vector<int> ends;
    int loopLevel = -1;
    // Returns at once and reports through the callback. The callback notes how deep the event
    // loops are nested: the pumping helpers add no level here, so a wait that ran a loop of its
    // own would show as 1 instead of 0.
    machine.StartConnection([&](int quit) {
      ends.push_back(quit);
      loopLevel = QThread::currentThread()->loopLevel();
    });
    // Nothing has been waited for inside the call: the caller's own loop carries it.
    EXPECT_TRUE(ends.empty()) << cancel;
    EXPECT_TRUE(machine.IsWaiting()) << cancel;
    if (cancel) {
      // After a cancel the callback must stay silent and no login may go out; the pumping gives a
      // late connect time to show itself if it were still active.
      machine.CancelWait();
      PumpFor(300ms);
      EXPECT_TRUE(ends.empty());
      EXPECT_TRUE(engine.frames.empty()) << "a cancelled wait sends no login";
      continue;
    }
    ASSERT_TRUE(PumpUntil([&] { return !ends.empty(); }));
    // Keeps pumping after the first end so that a second call of the callback would be caught.
    PumpFor(100ms);
    EXPECT_FALSE(machine.IsWaiting());
    EXPECT_EQ(ends, std::vector<int>{0});
    EXPECT_EQ(loopLevel, 0) << "no loop of its own";
    EXPECT_EQ(machine.GetOutcome(), CTzMachine::Outcome::kReady);
  }
}

// The peer does not answer, so the login is still waiting when the quit arrives after 100 ms. The
// wait must end with 1, its value for a quit, and the program's own loop must still end instead of
// losing the quit to the wait.
TEST_F(TzMachineTest, AQuitWhileLoggingInEndsTheWaitAndTheProgramStillQuits) {
  SaveEngine(app, peer.Port());
  int result = -1;
  std::unique_ptr<CTzMachine> machine;
  // Runs from inside exec, since a quit posted before the main loop starts would have no effect on
  // it.
  QTimer::singleShot(0, [&] {
    machine = std::make_unique<CTzMachine>(app, std::string("127.0.0.1"), std::string("127.0.0.1"));
    QTimer::singleShot(100, [] { QCoreApplication::quit(); });
    machine->StartConnection([&result](int quit) { result = quit; });
  });
  // Ends the loop with 99 if the quit is lost, so a broken wait fails the test instead of hanging
  // it.
  QTimer failSafe;
  failSafe.setSingleShot(true);
  QObject::connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  failSafe.start(10000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(result, 1);
  // All three login frames had arrived, so the quit struck during the wait for the answer and not
  // during the connect.
  EXPECT_EQ(peer.frames.size(), 3u);
}

TEST_F(TzMachineTest, DeleteLaterFreesTheSessionFromTheEventLoopNotFromAWaitInsideIt) {
  Start();
  // A weak pointer to the session's guard: it expires when the session is freed and does not keep
  // it alive, so the test can watch the lifetime without touching the session.
  std::weak_ptr<void> guard = session->Guard();
  bool aliveAfterCall = false;
  bool aliveAfterNestedWait = false;
  QTimer::singleShot(0, [&] {
    // Cleared before the hand-over, because session gives up ownership on the next line and the
    // recorder must not be left with a pointer to a dying object.
    current = nullptr;
    CTzMachine::DeleteLater(std::move(session));
    aliveAfterCall = !guard.expired();
    // A modal loop that runs after the hand-over does not free the session under its caller.
    testsupport::RunLoopFor(50ms);
    aliveAfterNestedWait = !guard.expired();
    // The delay leaves the outer loop a few turns in which to free the session before it quits.
    QTimer::singleShot(20, [] { QCoreApplication::quit(); });
  });
  QTimer failSafe;
  failSafe.setSingleShot(true);
  QObject::connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  failSafe.start(10000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_TRUE(aliveAfterCall);
  EXPECT_TRUE(aliveAfterNestedWait);
  EXPECT_TRUE(guard.expired());
}

TEST_F(TzMachineTest, TheSessionsOwnMessagesComeForwardShowOneBoxAtATimeAndSetTheAdTime) {
  Start();
  int forward = 0;
  app.SetBringForwardHook([&] { ++forward; });
  // While the first box is open, a second 58 comes and is dropped.
  boxes.onBox = [&] {
    // Only the first box sends and pumps; without this check the box for "Third" would send
    // "Second" again.
    if (boxes.boxes.size() != 1) return;
    peer.SendText("58 16 + Second");
    // Pumping inside the hook lets the second message arrive while the first box is still open, as
    // a modal box's own loop would.
    PumpFor(100ms);
  };
  peer.SendText("49 1 +");
  peer.SendText("66 915148800");
  peer.SendText("58 16 + First");
  ASSERT_TRUE(PumpUntil([&] { return !boxes.boxes.empty(); }));
  // Lets the first box finish and gives "Second" time to appear, so that a message merely delayed,
  // not dropped, would be counted below.
  PumpFor(50ms);
  peer.SendText("58 48 + Third");
  ASSERT_TRUE(PumpUntil([&] { return boxes.boxes.size() == 2; }));
  // The engine's icon and buttons, over the whole program: the window in front when an
  // engine's box comes is not the one it belongs to.
  EXPECT_EQ(boxes.boxes[0].text, "First");
  EXPECT_EQ(boxes.boxes[0].type, 16u | tz::kMbSystemModal);
  EXPECT_EQ(boxes.boxes[1].text, "Third");
  EXPECT_EQ(boxes.boxes[1].type, 48u | tz::kMbSystemModal);
  // Only the 49 brings the program forward; the two boxes do not add to the count.
  EXPECT_EQ(forward, 1);
  // The 66 message carries the time in its id field, which is why it is unsigned and has no text.
  EXPECT_EQ(session->GetAdDatabaseTime(), 915148800u);
  EXPECT_EQ(hints.messages, 0) << "the session's own messages went to the nodes";
}

TEST_F(TzMachineTest, TheSiteListsAskOnceAndEachKeepsTheSitesOfItsFlag) {
  Start();
  CTzMachineItem& banned = Node(kNodeSiteList, 140);
  CTzMachineItem& approved = Node(kNodeSiteList, 156);
  CTzMachineItem& dontCache = Node(kNodeSiteList, 179);
  // The three lists share one request: the first call sends the 24, and the reply's records are
  // shared out by flag. The frame count below is taken after extra pumping, so a second request
  // would have been seen.
  banned.RequestData();
  approved.RequestData();
  dontCache.RequestData();
  peer.SendFrame(SiteMessage(26, 5, false, true, false, "approved"));
  peer.SendFrame(SiteMessage(26, 6, true, false, false, "banned"));
  ASSERT_TRUE(PumpUntil([&] { return hints.messages == 2; }));
  PumpFor(50ms);
  EXPECT_EQ(peer.CountFrame(Text("24")), 1u);
  EXPECT_EQ(approved.GetRecordCount(), 1u);
  EXPECT_EQ(banned.GetRecordCount(), 1u);
  EXPECT_EQ(dontCache.GetRecordCount(), 0u);

  // An add for a site the node holds replaces it; a change is raised once; a deletion
  // notice is taken by the node that holds the site.
  peer.SendFrame(SiteMessage(26, 5, false, true, false, "renamed"));
  // Site 5 is already held, so the repeated 26 above counts as a change. With this 27 that makes
  // two changes and still one addition.
  peer.SendFrame(SiteMessage(27, 5, false, true, false, "changed"));
  // A deletion carries only the id and the class name, no flags, so the owner can be found only by
  // looking for the id in each list.
  peer.SendFrame(CObjectMessage::BuildDeletion(28, 5, "CSite"));
  ASSERT_TRUE(PumpUntil([&] { return hints.messages == 5; }));
  EXPECT_EQ(hints.Count(kHintApprovedAdded), 1u);
  EXPECT_EQ(hints.Count(kHintApprovedChanged), 2u);
  EXPECT_EQ(hints.Count(kHintApprovedDeleted), 1u);
  EXPECT_EQ(hints.Count(kHintBannedChanged) + hints.Count(kHintDontCacheChanged), 0u);
  EXPECT_EQ(hints.Count(kHintBannedDeleted) + hints.Count(kHintDontCacheDeleted), 0u);
  EXPECT_EQ(approved.GetRecordCount(), 0u);
  EXPECT_EQ(banned.GetRecordCount(), 1u);
}

TEST_F(TzMachineTest, UnexpectedClassesAndTruncatedRecordsAreDroppedAndTheNextReplyArrives) {
  Start();
  std::string truncated = SiteMessage(26, 8, true, false, false, "cut");
  // Cuts into the end of the record while its text head stays intact, so the message reaches the
  // record parser and fails there.
  truncated.resize(truncated.size() - 6);
  peer.SendFrame(std::string("26 7 + CBogus ") + '\0' + "\x01\x00\x00\x00");
  peer.SendFrame(truncated);
  // Replies are handled in order, so once this valid one has arrived the two bad ones before it
  // have been dealt with, and the single hint must be its own.
  peer.SendText("6 1 + Port 1913");
  ASSERT_TRUE(PumpUntil([&] { return hints.Count(kHintSetupValue) == 1; }));
  EXPECT_EQ(hints.hints.size(), 1u) << "a hint for a record that did not parse";
  EXPECT_EQ(hints.hints[0].name, "Port");
  EXPECT_EQ(hints.hints[0].value, "1913");
  EXPECT_EQ(Node(kNodeSiteList, 140).GetRecordCount(), 0u);
  // A bad record costs only itself; the connection stays up.
  EXPECT_FALSE(session->IsClosed());
}

TEST_F(TzMachineTest, TheRequestsNodeFillsOnlyWhileItsPageIsOpen) {
  Start();
  // Node returns the base type; the cast gives access to StopUpdates, ReArm and FindRecord, which
  // the test needs from the live node.
  auto& requests = static_cast<CTzLiveItem&>(Node(kNodeRequests));
  CHttpHeader header;
  header.m_connectionId = 42;
  header.m_path = "/index.html";
  const std::string started = CObjectMessage::Build(1, header);
  requests.RequestData();
  ASSERT_TRUE(PumpUntil([&] { return peer.CountFrame(Text("1")) == 1; }));
  peer.SendFrame(started);
  ASSERT_TRUE(PumpUntil([&] { return requests.GetRecordCount() == 1; }));
  EXPECT_NE(requests.FindRecord(42), nullptr) << "keyed by its connection id";

  requests.StopUpdates();
  // The list is emptied at once, before the engine has received the stop request.
  EXPECT_EQ(requests.GetRecordCount(), 0u);
  ASSERT_TRUE(PumpUntil([&] { return peer.CountFrame(Text("2")) == 1; }));
  peer.SendFrame(started);
  // The late record still raises a message, so waiting for the second one proves that it arrived
  // and was then left out of the list.
  ASSERT_TRUE(PumpUntil([&] { return hints.messages == 2; }));
  EXPECT_EQ(requests.GetRecordCount(), 0u);

  requests.RequestData();  // not re-armed: nothing is sent
  requests.ReArm();
  requests.RequestData();
  ASSERT_TRUE(PumpUntil([&] { return peer.CountFrame(Text("1")) == 2; }));
  // The last frame is the new start request and there is still one stop, so the node went from
  // stopped to running with a single 1.
  EXPECT_EQ(peer.frames.back(), Text("1"));
  EXPECT_EQ(peer.CountFrame(Text("2")), 1u);
}

TEST_F(TzMachineTest, NodesSendRecordsAndOfferUrlsThroughTheirDialog) {
  Start();
  CTzMachineItem& banned = Node(kNodeSiteList, 140);
  std::vector<std::string> offered;
  // Stands in for the dialog the user would see. Calling accepted is OK and sends the record;
  // returning without it is Cancel, which also ends the run, so the third address is not offered.
  app.SetRecordDialog([&](CTzMachineItem&, std::unique_ptr<CTzObject> record,
                          const CTzOrreryAppBase::RecordAccepted& accepted) {
    auto& site = dynamic_cast<CSite&>(*record);
    offered.push_back(site.m_name);
    if (offered.size() == 1) accepted(*record);  // OK the first, cancel the second
  });
  ASSERT_TRUE(banned.AcceptsUrls());
  banned.AddUrls({"News Site", "Other", "Third"},
                 {"http://news.example/", "http://other.example/", "http://third.example/"});
  EXPECT_EQ(offered, (std::vector<std::string>{"News Site", "Other"}));
  // Three login frames and the one accepted site make four; index 3 below is therefore the site.
  ASSERT_TRUE(PumpUntil([&] { return peer.frames.size() == 4; }));
  const std::unique_ptr<CSite> sent = CObjectMessage::Receive<CSite>(peer.frames[3]);
  ASSERT_NE(sent, nullptr);
  // A site that the engine does not know yet goes out with id 0.
  EXPECT_EQ(peer.frames[3].rfind("25 0 + CSite ", 0), 0u);
  EXPECT_EQ(sent->m_address, "http://news.example/");
  // The node sets its own flag on the records it creates, so a site added from the banned list
  // comes back to that list.
  EXPECT_TRUE(sent->m_banned);
  EXPECT_FALSE(sent->m_approved);

  auto& adSites = static_cast<CTzAdSitesItem&>(Node(kNodeAdSites));
  // Known option words set flags, in either case as these two show, and the other strings are kept
  // in order as URL substrings.
  ASSERT_TRUE(adSites.ImportAdSite("ads.example", {"SUB-HTTP", "/banner", "skip-globals", "/pop"}));
  ASSERT_TRUE(PumpUntil([&] { return peer.frames.size() == 5; }));
  const std::unique_ptr<CAdSite> imported = CObjectMessage::Receive<CAdSite>(peer.frames[4]);
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(peer.frames[4].rfind("62 ", 0), 0u);
  EXPECT_EQ(imported->m_host, "ads.example");
  EXPECT_TRUE(imported->m_subHttp);
  EXPECT_TRUE(imported->m_skipGlobals);
  EXPECT_EQ(imported->m_urlSubstrings, (std::vector<std::string>{"/banner", "/pop"}));

  CMenuItemList menu;
  Node(kNodeTzschedule).AddMenuItems(menu);
  ASSERT_EQ(menu.GetCount(), 2u);
  EXPECT_EQ(menu.GetAt(1).GetText(), "&Schedule Sievemark Download...");
}

TEST_F(TzMachineTest, TheDialerKeepsTheCurrentEntryAndThePhoneBook) {
  Start();
  auto& dialer = static_cast<CTzDialerItem&>(Node(kNodeDialer));
  peer.SendFrame(CObjectMessage::Build(22, CDodEntry("Office", "jo", "", "", "")));
  peer.SendFrame(CObjectMessage::Build(22, CDodEntry("Home", "jo", "", "", "")));
  peer.SendFrame(CObjectMessage::Build(24, CDodEntry("Home", "jo", "", "", "")));
  // The 22 messages fill the phone book and the 24 names the current entry. The count stays at 2
  // because the current entry is kept apart, even though "Home" is in both.
  ASSERT_TRUE(PumpUntil([&] { return hints.messages == 3; }));
  EXPECT_EQ(dialer.GetRecordCount(), 2u);
  EXPECT_EQ(hints.Count(kHintPhoneBookEntry), 2u);
  ASSERT_NE(dialer.GetCurrentEntry(), nullptr);
  EXPECT_EQ(dialer.GetCurrentEntry()->m_entryName, "Home");
}

TEST_F(TzMachineTest, TheEngineClosingEndsTheSessionWithOneBox) {
  Start();
  peer.Close();
  EXPECT_TRUE(PumpUntil([&] { return session->IsClosed(); }));
  // Pumps on after the close so that a second box for the same loss would be counted.
  PumpFor(50ms);
  EXPECT_EQ(boxes.Count("Connection with Corvantile engine has been closed."), 1u);
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

}  // namespace
