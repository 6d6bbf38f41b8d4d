/*
 * Drives CDialOnDemand against a scripted dial-up provider, a made-up route table and a settings
 * store in memory, with the time controlled through FakeTick. Engine wires these together: a
 * request passes MayDial, then DialIfNeeded has the dialer thread dial the current entry, and the
 * tests read back dial counts, the last dial parameters and the stored texts. The setters both
 * store a text and hand the dialer the whole entry with its redial count, so a changed number of
 * tries takes effect only after the next setter. FakeTick is created before the Engine in each
 * test and so outlives the dialer thread.
 */
#include "engine/control/dialer/DialOnDemand.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/dialer/RasDialerThread.h"
#include "common/dialer/SnmpMib.h"
#include "tests/common/dialer/DialerTestSupport.h"
#include "tests/platform/mib2/Mib2Fixture.h"

namespace {

using namespace dialer_test;

// The engine's DialOnDemand copies, and what the setters stored.
class FakeDialSettings : public CDialSettingsAccess {
 public:
  int32_t GetAutoDial() const override { return autoDial; }
  int32_t GetDialTries() const override { return dialTries; }
  int32_t GetDialSchedulerOnly() const override { return schedulerOnly; }
  // Returns a copy made under the lock, so the caller never holds a reference that a setter on
  // another thread could change.
  CDodEntry GetDialEntry() const override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entry;
  }
  // Records the call for the tests to inspect and also updates the entry, so a later GetDialEntry
  // sees the new text.
  void StoreDialText(DialEntryField field, const std::string& value) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stored.emplace_back(field, value);
    // The field's numeric value is the index here, so the order must match DialEntryField: name,
    // user, password, domain, callback number. A wrong order would quietly store a text in another
    // field.
    std::string* const texts[] = {&m_entry.m_entryName, &m_entry.m_userName, &m_entry.m_password,
                                  &m_entry.m_domain, &m_entry.m_callbackNumber};
    *texts[static_cast<int>(field)] = value;
  }
  std::vector<std::pair<DialEntryField, std::string>> Stored() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stored;
  }

  std::atomic<int32_t> autoDial{1};
  std::atomic<int32_t> dialTries{1};
  std::atomic<int32_t> schedulerOnly{0};

 private:
  // Guards the entry and the list of stored texts. The numbers above are atomic instead, since
  // tests change them while the dialer thread is running.
  mutable std::mutex m_lock;
  // Several tests count on these values, above all on the entry name "A", which their scripts
  // define.
  CDodEntry m_entry{"A", "jo", "secret", "WORK", ""};
  std::vector<std::pair<DialEntryField, std::string>> m_stored;
};

// One engine's worth of dial on demand: a dial-up script, a route table, the SNMP reader,
// the dialer thread and the settings.
class Engine {
 public:
  Engine(const std::string& script, bool defaultRoute, bool withDialer = true) : m_dirs(script) {
    m_routes.SetInterfaces({{"eth0", 2, 100, "00:11:22:33:44:55", 0, 0}});
    if (defaultRoute) {
      m_routes.SetRoutes({{"eth0", "0.0.0.0", "192.168.1.1", "0.0.0.0"}});
    } else {
      m_routes.SetRoutes({{"eth0", "192.168.1.0", "0.0.0.0", "255.255.255.0", 0x0001}});
    }
    // The reader works on the fixture's files under m_routes.Root() and is given no interface
    // addresses.
    m_mib = std::make_unique<CSnmpMib>(
        std::make_unique<tz::Mib2>(m_routes.Root(), [] { return std::vector<tz::Mib2InterfaceAddress>{}; }));
    dod.SetSnmpMib(m_mib.get());
    if (withDialer) {
      const CDodEntry entry = settings.GetDialEntry();
      m_thread = CRasDialerThread::Create(entry.m_entryName, entry.m_userName, entry.m_password,
                                          entry.m_domain, entry.m_callbackNumber, 60);
      dod.SetDialerThread(m_thread.get());
      // The last argument counts redials, not tries: with dialTries at 1 the dialer gets 0. The 60
      // is the idle limit in seconds.
      dod.ApplyDialSettings(entry, 60, settings.dialTries - 1);
    }
  }
  // The dialer is detached before it is stopped, so that dod never points to a thread that has
  // gone. Without a dialer m_thread is null, and Stop is expected to return true for that too. The
  // reader is detached because m_mib is declared after dod and therefore destroyed before it.
  ~Engine() {
    dod.SetDialerThread(nullptr);
    EXPECT_TRUE(CRasDialerThread::Stop(std::move(m_thread)));
    dod.SetSnmpMib(nullptr);
  }

  // The server side's step before it connects: 1 go on, 0 fail with "not connected".
  int32_t Connect(DialRequestKind kind) {
    return dod.MayDial(kind) ? dod.DialIfNeeded("example.com", 80) : 1;
  }

  std::shared_ptr<tz::ScriptedRas> Ras() { return OpenScripted(); }
  CRasDialerThread* Thread() { return m_thread.get(); }

  // These two come before dod because it is built from them.
  FakeDialSettings settings;
  tz::CriticalSection snmpLock;
  CDialOnDemand dod{settings, snmpLock};

 private:
  ScriptDirs m_dirs;
  Mib2Fixture m_routes;
  std::unique_ptr<CSnmpMib> m_mib;
  std::unique_ptr<CRasDialerThread> m_thread;
};

// Every dial fails: the single "busy" line also serves repeated dials, as the tests with three and
// six dials show.
const char kFailingScript[] = "[entry A]\nstep = 1\ndial = busy\n";
// With no dial line the entry simply connects.
const char kConnectingScript[] = "[entry A]\nstep = 1\n";

// Runs all 32 combinations, each with a fresh Engine so that the dial count starts at 0.
TEST(DialOnDemand, WhoMayDial) {
  const DialRequestKind kinds[] = {DialRequestKind::kNoRequest, DialRequestKind::kUser,
                                   DialRequestKind::kPrefetch, DialRequestKind::kScheduled};
  for (const int32_t autoDial : {0, 1}) {
    for (const int32_t schedulerOnly : {0, 1}) {
      for (const DialRequestKind kind : kinds) {
        for (const bool linkUp : {false, true}) {
          FakeTick tick;
          Engine engine(kFailingScript, linkUp);
          engine.settings.autoDial = autoDial;
          engine.settings.schedulerOnly = schedulerOnly;
          // A scheduled request always wants to dial, even with the link up. A user's request
          // wants it when the link is down and dialing is not kept to the scheduler, a call
          // without a request whenever the link is down, and prefetching never.
          const bool wanted = kind == DialRequestKind::kScheduled ||
                              (kind == DialRequestKind::kUser && schedulerOnly == 0 && !linkUp) ||
                              (kind == DialRequestKind::kNoRequest && !linkUp);
          const bool dials = autoDial == 1 && wanted;
          const int32_t result = engine.Connect(kind);
          const std::string label = "AutoDial " + std::to_string(autoDial) + ", DialSchedulerOnly " +
                                    std::to_string(schedulerOnly) + ", kind " +
                                    std::to_string(static_cast<int>(kind)) + ", link " +
                                    (linkUp ? "up" : "down");
          // MayDial is compared with wanted, which leaves AutoDial out. That setting counts only
          // in DialIfNeeded: with AutoDial 0 a scheduled request passes MayDial, yet nothing is
          // dialed and the result is 1.
          EXPECT_EQ(engine.dod.MayDial(kind), wanted) << label;
          EXPECT_EQ(engine.Ras()->GetDialCount("A"), dials ? 1u : 0u) << label;
          EXPECT_EQ(result, dials ? 0 : 1) << label;  // the provider fails every dial
        }
      }
    }
  }
}

TEST(DialOnDemand, AFailingProviderWithDialTriesThreeIsDialedThreeTimesAndTheRequestFails) {
  FakeTick tick;
  Engine engine(kFailingScript, false);
  // Too late for the constructor, which has already handed over 0 redials, hence the setter call
  // that follows.
  engine.settings.dialTries = 3;
  engine.dod.SetDialDomain("WORK");  // any setter hands the dialer DialTries - 1 redials
  EXPECT_EQ(engine.dod.DialIfNeeded("example.com", 80), 0);
  EXPECT_EQ(engine.Ras()->GetDialCount("A"), 3u);
  EXPECT_EQ(engine.dod.DialIfNeeded("example.com", 80), 0);
  // A failure is not remembered: the second request makes another three dials, 6 in all.
  EXPECT_EQ(engine.Ras()->GetDialCount("A"), 6u);
}

TEST(DialOnDemand, TwoThreadsAskingAtOnceGetOneDialAndBothItsResult) {
  FakeTick tick;
  tick.RunFast(true);
  // The dial goes through several states before it connects, which gives the second thread time to
  // ask while it is still under way.
  Engine engine("[entry A]\nstep = 50\ndial = 0 1 2 connected\n", false);
  std::atomic<int> ready{0};
  // -1 is no result of DialIfNeeded in these tests, so a thread that never stored its answer would
  // stand out.
  std::atomic<int32_t> results[2] = {-1, -1};
  std::thread askers[2];
  for (int i = 0; i < 2; ++i) {
    askers[i] = std::thread([&, i] {
      // Each thread waits until both have arrived, so that the two calls start as close together
      // as possible.
      ++ready;
      while (ready < 2) std::this_thread::yield();
      results[i] = engine.dod.DialIfNeeded("example.com", 80);
    });
  }
  for (std::thread& asker : askers) asker.join();
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 1);
  // Both got 1 from a single dial: the later asker shared the running one or found its connection.
  EXPECT_EQ(engine.Ras()->GetDialCount("A"), 1u);
  EXPECT_EQ(engine.dod.IsInternetConnected(), 1);
}

TEST(DialOnDemand, WithoutADialerThreadNothingDialsAndTheRequestFails) {
  FakeTick tick;
  // The last argument leaves the dialer thread out altogether.
  Engine engine(kConnectingScript, false, false);
  EXPECT_EQ(engine.dod.DialIfNeeded("example.com", 80), 0);
  EXPECT_EQ(engine.dod.IsDialerReady(), 0);
  engine.settings.autoDial = 0;
  // With AutoDial off no dialer is needed, so its absence no longer counts as not ready. The three
  // calls that follow must cope with the missing thread as well.
  EXPECT_EQ(engine.dod.IsDialerReady(), 1);
  engine.dod.RequestHangUp();
  engine.dod.StampDialActivity();
  EXPECT_TRUE(engine.dod.ListPhoneBook().empty());
}

TEST(DialOnDemand, TheLinkIsUpThroughADialUpConnectionOrADefaultRoute) {
  FakeTick tick;
  struct Case {
    const char* script;  // empty: the computer has no dial-up service
    bool defaultRoute;
    int32_t linkUp;
    int32_t dialerReady;  // with AutoDial 1
  };
  // The first case shows that the two answers are independent: the default route brings the link
  // up, but without a dial-up service the dialer is not ready.
  const Case cases[] = {
      {"", true, 1, 0},
      {"", false, 0, 0},
      {"[entry A]\n[entry Other]\nup = 1\n", false, 1, 1},  // a connection someone else dialed
      {"[entry A]\n", false, 0, 1},
      {"[entry A]\nup = 1\n", false, 1, 1},
  };
  for (const Case& c : cases) {
    Engine engine(c.script, c.defaultRoute);
    EXPECT_EQ(engine.dod.IsInternetConnected(), c.linkUp) << c.script << c.defaultRoute;
    EXPECT_EQ(engine.dod.IsLinkUpForAutoDial(), c.linkUp);
    EXPECT_EQ(engine.dod.IsDialerReady(), c.dialerReady);
    engine.settings.autoDial = 0;
    // With AutoDial off both answers are 1 whatever the case, even where there is no link at all.
    EXPECT_EQ(engine.dod.IsLinkUpForAutoDial(), 1);
    EXPECT_EQ(engine.dod.IsDialerReady(), 1);
  }
  // Without the route reader only the dialer counts.
  Engine engine("", true);
  // The default route is still in the table, but with no reader nobody sees it, and an empty
  // script offers no dial-up connection either.
  engine.dod.SetSnmpMib(nullptr);
  EXPECT_EQ(engine.dod.IsInternetConnected(), 0);
}

TEST(DialOnDemand, TheSettersStoreEachTextAndHandTheDialerTheWholeEntry) {
  FakeTick tick;
  tick.RunFast(true);
  // The first dial is busy and the second connects, so success needs exactly one redial.
  Engine engine("[entry B]\nstep = 1\ndial = busy\ndial = 0 connected\n", false);
  // Set before the setters, which pass it on as one redial.
  engine.settings.dialTries = 2;
  engine.dod.SetDialEntryName("B");
  engine.dod.SetDialUserId("bo");
  engine.dod.SetDialPassword("pw2");
  engine.dod.SetDialDomain("HOME");
  engine.dod.SetDialCallbackNumber("5551234");
  const auto stored = engine.settings.Stored();
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_EQ(stored[0], std::make_pair(DialEntryField::kName, std::string("B")));
  EXPECT_EQ(stored[2], std::make_pair(DialEntryField::kPassword, std::string("pw2")));
  EXPECT_EQ(stored[4], std::make_pair(DialEntryField::kCallbackNumber, std::string("5551234")));

  EXPECT_EQ(engine.dod.DialIfNeeded("example.com", 80), 1);
  EXPECT_EQ(engine.Ras()->GetDialCount("B"), 2u);  // DialTries 2: one redial after the busy line
  const tz::RasDialParams params = engine.Ras()->GetLastDialParams();
  EXPECT_EQ(params.entryName, "B");
  EXPECT_EQ(params.userName, "bo");
  EXPECT_EQ(params.password, "pw2");
  EXPECT_EQ(params.domain, "HOME");
  EXPECT_EQ(params.callbackNumber, "5551234");
  // The dialer thread was created for "A", so this shows that the setters moved it to the new
  // entry.
  EXPECT_EQ(engine.Thread()->GetDialingEntryName(), "B");
}

TEST(DialOnDemand, ConfigurationRequestsForThePhoneBookAndTheDialEntry) {
  FakeTick tick;
  Engine engine(
      "[entry Office]\nuser = bo\npassword = pw\ndomain = D\ncallback = 77\n"
      "[entry Home ISP]\nuser = al\npassword = x\n",
      false);
  // 14: every entry with what the phone book stores for it, never a password.
  const std::vector<CDodEntry> book = engine.dod.ListPhoneBook();
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0].m_entryName, "Office");
  EXPECT_EQ(book[0].m_userName, "bo");
  EXPECT_EQ(book[0].m_password, "");
  EXPECT_EQ(book[0].m_domain, "D");
  EXPECT_EQ(book[0].m_callbackNumber, "77");
  EXPECT_EQ(book[1].m_entryName, "Home ISP");
  EXPECT_EQ(book[1].m_userName, "al");
  EXPECT_EQ(book[1].m_password, "");

  // 15: the current entry, its password withheld.
  const CDodEntry current = engine.dod.GetCurrentDialEntry();
  EXPECT_EQ(current.m_entryName, "A");
  EXPECT_EQ(current.m_userName, "jo");
  EXPECT_EQ(current.m_password, "");

  // 16: the five setters in order; another entry without a password takes the one the
  // phone book stores for it, not the previous entry's.
  const CDodEntry answer = engine.dod.SetCurrentDialEntry(CDodEntry("Office", "bo", "", "D", "77"));
  const auto stored = engine.settings.Stored();
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_EQ(stored[0].first, DialEntryField::kName);
  EXPECT_EQ(stored[1].first, DialEntryField::kUserId);
  EXPECT_EQ(stored[2], std::make_pair(DialEntryField::kPassword, std::string("pw")));
  EXPECT_EQ(stored[3].first, DialEntryField::kDomain);
  EXPECT_EQ(stored[4].first, DialEntryField::kCallbackNumber);
  EXPECT_EQ(engine.settings.GetDialEntry().m_password, "pw");
  EXPECT_EQ(answer.m_entryName, "Office");
  EXPECT_EQ(answer.m_callbackNumber, "77");
  EXPECT_EQ(answer.m_password, "");

  engine.dod.SetCurrentDialEntry(CDodEntry("Office", "bo", "new", "D", "77"));
  EXPECT_EQ(engine.settings.GetDialEntry().m_password, "new");
  // The second call stores five more texts, at 5 to 9, in the same order, which puts its password
  // at 5 + 2 = 7.
  EXPECT_EQ(engine.settings.Stored()[7], std::make_pair(DialEntryField::kPassword, std::string("new")));
}

TEST(DialOnDemand, WhenTheLastClientGoesTheEnginesOwnConnectionIsHungUp) {
  FakeTick tick;
  tick.RunFast(true);
  Engine engine(kConnectingScript, false);
  ASSERT_EQ(engine.dod.DialIfNeeded("example.com", 80), 1);
  ASSERT_EQ(ConnectionCount(*engine.Ras()), 1u);
  engine.dod.RequestHangUp();
  // Checked without waiting, so the connection must be down by the time RequestHangUp returns.
  EXPECT_EQ(ConnectionCount(*engine.Ras()), 0u);
  EXPECT_EQ(engine.dod.IsInternetConnected(), 0);
}

// The script has the entry up before the engine starts. The request succeeds with no dial, and
// because the engine did not make this connection, the hang-up must leave it alone.
TEST(DialOnDemand, WhenTheLastClientGoesAConnectionTheUserDialedStaysUp) {
  FakeTick tick;
  Engine engine("[entry A]\nup = 1\n", false);
  EXPECT_EQ(engine.dod.DialIfNeeded("example.com", 80), 1);
  engine.dod.RequestHangUp();
  EXPECT_TRUE(HasConnection(*engine.Ras(), "A", tz::kRasStateConnected));
  EXPECT_EQ(engine.Ras()->GetDialCount("A"), 0u);
}

TEST(DialOnDemand, ServerTrafficRestartsTheIdleTimeOnlyWhileAutoDialIsOn) {
  FakeTick tick;
  tick.RunFast(true);
  Engine engine(kConnectingScript, false);
  ASSERT_EQ(engine.dod.DialIfNeeded("example.com", 80), 1);
  // From here on the time moves only through Advance, so the idle time can be counted exactly.
  tick.RunFast(false);
  tick.Advance(50000);
  engine.dod.StampDialActivity();
  tick.Advance(50000);  // 100 s since the dial, 50 s since the traffic; the limit is 60
  // A real pause, which gives the dialer thread the chance to look at the new time. Had the
  // traffic not been counted, 100 s would be past the limit and the connection gone.
  std::this_thread::sleep_for(1200ms);
  ASSERT_EQ(ConnectionCount(*engine.Ras()), 1u);

  engine.settings.autoDial = 0;
  engine.dod.StampDialActivity();  // not counted
  // 50 + 11 = 61 s since the last counted traffic, just over the limit of 60. Had the second stamp
  // counted, only 11 s would have passed and the connection would stay.
  tick.Advance(11000);
  EXPECT_TRUE(WaitUntil([&] { return ConnectionCount(*engine.Ras()) == 0; }));
}

// A manager never sees a stored password and sends an empty one, whichever entry it picks.
// Each remote end here takes only its own entry's password; the phone book stores the right
// one for every entry but "Gone", which it does not have.
TEST(DialOnDemand, AnEntryTheManagerPicksIsDialedWithItsOwnPassword) {
  FakeTick tick;
  tick.RunFast(true);
  Engine engine(
      "[entry A]\nuser = jo\npassword = secret\naccepts = secret\nstep = 1\n"
      "[entry Office]\nuser = bo\npassword = pw\ndomain = D\ncallback = 77\naccepts = pw\nstep = 1\n"
      "[entry Home ISP]\nuser = al\npassword = x\naccepts = x\nstep = 1\n",
      false);
  struct Case {
    CDodEntry sent;
    const char* password;  // stored and dialed
    const char* userName;  // dialed
    int32_t dialed;        // DialIfNeeded's result
  };
  // The order matters, because all cases run on one Engine and each starts from the entry the one
  // before left behind. "typed" fails since "A" accepts only "secret", and the next case shows
  // that an empty password for the same entry keeps "typed" and does not go back to the phone
  // book.
  const Case cases[] = {
      {CDodEntry("Office", "bo", "", "D", "77"), "pw", "bo", 1},
      {CDodEntry("Office", "bo", "", "D", "77"), "pw", "bo", 1},      // the same entry saved again
      {CDodEntry("Home ISP", "", "", "", ""), "x", "al", 1},          // the phone book fills the gaps
      {CDodEntry("A", "jo", "", "WORK", ""), "secret", "jo", 1},      // switched back: its own again
      {CDodEntry("A", "jo", "typed", "WORK", ""), "typed", "jo", 0},  // a given one is used
      {CDodEntry("A", "jo", "", "WORK", ""), "typed", "jo", 0},       // and kept for that entry
      {CDodEntry("Office", "bo", "", "D", "77"), "pw", "bo", 1},
      {CDodEntry("Gone", "zed", "", "", ""), "", "zed", 0},  // none stored: none, not Office's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.m_entryName + " \"" + c.sent.m_password + "\"");
    const CDodEntry answer = engine.dod.SetCurrentDialEntry(c.sent);
    EXPECT_EQ(answer.m_entryName, c.sent.m_entryName);
    EXPECT_EQ(answer.m_password, "") << "passwords stay in the engine";
    // The answer hides the password, so what was really kept is read from the settings, and what
    // was dialed from the provider further down.
    EXPECT_EQ(engine.settings.GetDialEntry().m_password, c.password);
    EXPECT_EQ(engine.dod.DialIfNeeded("example.com", 80), c.dialed);
    const tz::RasDialParams params = engine.Ras()->GetLastDialParams();
    EXPECT_EQ(params.entryName, c.sent.m_entryName);
    EXPECT_EQ(params.userName, c.userName);
    EXPECT_EQ(params.password, c.password);
    // The line must be down before the next case, or its request would find a connection already
    // up and succeed without dialing.
    engine.dod.RequestHangUp();
    ASSERT_TRUE(WaitUntil([&] { return ConnectionCount(*engine.Ras()) == 0; }));
  }
}

}  // namespace
