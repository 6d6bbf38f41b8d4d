/*
 * Checks a dialer directly, without its thread, against a scripted dial-up service: when a dial
 * counts as done, how failures are retried and reported, which connections it hangs up and what it
 * reads from the phone book. The script sets how dials end, the service counts them, and the error
 * sink and notification target record what the dialer tells its surroundings. Dial blocks until a
 * new connection has settled, so tests that make one run the fake tick fast or move it by hand.
 */
#include "common/dialer/RasDialer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/records/ErrorSink.h"
#include "tests/common/dialer/DialerTestSupport.h"

namespace {

using namespace dialer_test;

std::unique_ptr<CRasDialer> MakeDialer(const std::string& entry = "A", bool disableAutodial = false) {
  return std::make_unique<CRasDialer>(entry, "jo", "secret", "WORK", disableAutodial);
}

// A missing service is no error: both kinds of dial answer true, while the queries still say that
// nothing is connected.
TEST(RasDialer, WithoutAServiceADialSucceedsWithoutDialingAndNothingIsUp) {
  ScriptDirs dirs;
  auto dialer = MakeDialer();
  EXPECT_TRUE(dialer->Dial());
  EXPECT_TRUE(dialer->DialWithRetries());
  EXPECT_FALSE(dialer->IsRasLoaded());
  EXPECT_FALSE(dialer->IsConnected());
  std::vector<std::string> names;
  dialer->GetEntryNames(names);
  EXPECT_TRUE(names.empty());
  // A service that turns up later is not looked for again.
  dirs.Write("[entry A]\nup = 1\n");
  EXPECT_FALSE(dialer->EnsureRas());
  EXPECT_FALSE(dialer->IsConnected());
}

// What the dialer told its owner's host.
struct Sink : CErrorSink {
  void ReportError(int32_t kind, int32_t code, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    reports.push_back({kind, code, text});
  }
  // Takes the mutex, which is not recursive: code that already holds it must read reports.size()
  // itself, as the scoped blocks below do.
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return reports.size();
  }
  std::mutex mutex;
  std::vector<std::tuple<int32_t, int32_t, std::string>> reports;
};

// A description with a fault: each dial fails with the reason, reported to the sink and to
// the notification target; the mended file is used by the next dial.
TEST(RasDialer, ADescriptionWithAFaultFailsEachDialAloudUntilItIsMended) {
  Sink sink;
  // The unknown word stands on the third line of the script, which is the line number the error
  // text is expected to name.
  ScriptDirs dirs("[entry A]\nuser = jo\ndial = 0 1 sideways\n");
  // The connection's settling runs on a fast clock.
  FakeTick tick;
  tick.RunFast(true);
  auto dialer = MakeDialer();
  dialer->SetErrorSink(&sink);
  std::vector<std::pair<uint32_t, uint32_t>> notices;
  std::mutex noticeLock;
  dialer->SetNotificationTarget([&](uint32_t state, uint32_t error) {
    std::lock_guard<std::mutex> lock(noticeLock);
    notices.emplace_back(state, error);
  });
  // Two redials would allow three attempts, yet the fault must end in a single report and a single
  // notice for the whole request.
  dialer->SetEntry("A", "jo", "secret", "", 2);
  EXPECT_FALSE(dialer->DialWithRetries());
  EXPECT_TRUE(dialer->IsRasBroken());
  const std::string why = dialer->GetLastError();
  EXPECT_NE(why.find(tz::RasScriptPath() + ": line 3"), std::string::npos) << why;
  EXPECT_NE(why.find("'sideways'"), std::string::npos) << why;
  {
    // The lock lives in its own block so that it is released before the dialer is called again; a
    // report made on this thread while it is held would deadlock.
    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_EQ(sink.reports.size(), 1u) << "one report for the request, not one per redial";
    EXPECT_EQ(std::get<0>(sink.reports[0]), kErrorFile);
    EXPECT_EQ(std::get<2>(sink.reports[0]), why);
  }
  {
    std::lock_guard<std::mutex> lock(noticeLock);
    EXPECT_EQ(
        notices,
        (std::vector<std::pair<uint32_t, uint32_t>>{{tz::kRasStateDisconnected, tz::kRasErrorCannotStart}}));
  }
  // Queries do not read the file again; a dial does.
  EXPECT_FALSE(dialer->IsConnected());
  EXPECT_EQ(sink.reports.size(), 1u);
  dirs.Write("[entry A]\nuser = jo\ndial = 0 1 connected\n");
  EXPECT_FALSE(dialer->IsConnected()) << "not looked at by a query";
  EXPECT_TRUE(dialer->Dial());
  EXPECT_FALSE(dialer->IsRasBroken());
  EXPECT_TRUE(dialer->IsOwnConnected());
  EXPECT_EQ(sink.reports.size(), 1u);
  // The dialer is declared before the notices and their lock and so is destroyed after them.
  // Hanging up here leaves its destructor no connection to end once they are gone.
  dialer->HangUp(false);
}

// The same fault in a description that was good when the service opened: the dial fails
// aloud once for the request, so does a listing of the phone book, and the next dial uses
// the mended file.
TEST(RasDialer, ADescriptionThatGoesBadWhileOpenFailsTheDialAloudUntilItIsMended) {
  Sink sink;
  ScriptDirs dirs("[entry A]\nuser = jo\ndial = 0 1 connected\n");
  FakeTick tick;
  tick.RunFast(true);
  auto dialer = MakeDialer();
  dialer->SetErrorSink(&sink);
  std::vector<std::pair<uint32_t, uint32_t>> notices;
  std::mutex noticeLock;
  dialer->SetNotificationTarget([&](uint32_t state, uint32_t error) {
    std::lock_guard<std::mutex> lock(noticeLock);
    notices.emplace_back(state, error);
  });
  dialer->SetEntry("A", "jo", "secret", "", 2);
  // The good dial opens the service, so the fault written below meets an open one instead of
  // failing at the opening.
  ASSERT_TRUE(dialer->DialWithRetries());
  dialer->HangUp(false);
  auto ras = OpenScripted();
  ASSERT_NE(ras, nullptr);
  ASSERT_EQ(ConnectionCount(*ras), 0u);
  {
    std::lock_guard<std::mutex> lock(noticeLock);
    // Drops the states of the good dial, so that the comparison below sees the failure alone.
    notices.clear();
  }

  dirs.Write("[entry A]\nuser = jo\ndial = 0 1 sideways\n");
  EXPECT_FALSE(dialer->DialWithRetries());
  EXPECT_TRUE(dialer->IsRasBroken());
  const std::string why = dialer->GetLastError();
  // rfind from position 0 can match at the start only: the text must begin with the fixed words,
  // the script path and the line number.
  EXPECT_EQ(why.rfind(tz::kRasCannotStartText + tz::RasScriptPath() + ": line 3", 0), 0u) << why;
  EXPECT_NE(why.find("'sideways'"), std::string::npos) << why;
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_EQ(sink.reports.size(), 1u) << "one report for the request, not one per redial";
    EXPECT_EQ(std::get<0>(sink.reports[0]), kErrorFile);
    EXPECT_EQ(std::get<2>(sink.reports[0]), why);
  }
  {
    std::lock_guard<std::mutex> lock(noticeLock);
    EXPECT_EQ(
        notices,
        (std::vector<std::pair<uint32_t, uint32_t>>{{tz::kRasStateDisconnected, tz::kRasErrorCannotStart}}));
  }
  EXPECT_EQ(ConnectionCount(*ras), 0u);
  std::vector<std::string> names;
  // The listing fails, leaves the vector empty and adds the second report; without one, the result
  // would look like an empty phone book.
  EXPECT_FALSE(dialer->GetEntryNames(names));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(sink.Count(), 2u) << "the listing says why it is empty";

  dirs.Write("[entry A]\nuser = jo\ndial = 0 1 2 connected\n");
  EXPECT_TRUE(dialer->DialWithRetries());
  EXPECT_FALSE(dialer->IsRasBroken());
  EXPECT_TRUE(dialer->IsOwnConnected());
  // GetEntryNames appends, so the exact match below relies on the failed listing having added
  // nothing.
  EXPECT_TRUE(dialer->GetEntryNames(names));
  EXPECT_EQ(names, std::vector<std::string>{"A"});
  EXPECT_EQ(sink.Count(), 2u);
  dialer->HangUp(false);
}

TEST(RasDialer, AFailingDialIsTriedOncePlusTheRedials) {
  struct Case {
    int32_t redials;
    uint32_t attempts;
  };
  // A negative redial count acts like 0: -1 and 0 give one attempt, 2 gives 1 + 2 = 3.
  for (const Case c : {Case{-1, 1}, Case{0, 1}, Case{2, 3}}) {
    ScriptDirs dirs("[entry A]\nstep = 1\ndial = busy\n");
    auto ras = OpenScripted();
    auto dialer = MakeDialer();
    dialer->SetEntry("A", "jo", "secret", "WORK", c.redials);
    EXPECT_FALSE(dialer->DialWithRetries());
    EXPECT_EQ(ras->GetDialCount("A"), c.attempts) << c.redials;
    EXPECT_EQ(dialer->GetLastError(), "The line is busy.");
    EXPECT_FALSE(dialer->IsDialing());
    EXPECT_FALSE(dialer->IsDialInProgress());
    EXPECT_EQ(ConnectionCount(*ras), 0u);  // every failed attempt was hung up
  }
}

TEST(RasDialer, ErrorsWithoutATextGetTheDialersOwn) {
  // Code 623 is given an empty text and 9999 has none in the script, so both fall through to the
  // dialer's own wording.
  ScriptDirs dirs("error 623 =\n[entry A]\nstep = 1\ndial = 0 error:9999\n");
  auto ras = OpenScripted();
  auto dialer = MakeDialer();
  EXPECT_FALSE(dialer->Dial());
  // A dial that started and then failed gets the wording without a number; the one below, which
  // cannot start, gets its code in brackets.
  EXPECT_EQ(dialer->GetLastError(), "Undefined RAS Dial Error.");
  // A dial that cannot start: the phone book has no such entry.
  dialer->SetEntry("Z", "jo", "secret", "", 0);
  EXPECT_FALSE(dialer->Dial());
  EXPECT_EQ(dialer->GetLastError(), "Undefined RAS Dial Error (623).");
}

TEST(RasDialer, RetriesStopAtTheFirstSuccessAndTheConnectionIsItsOwn) {
  FakeTick tick;
  tick.RunFast(true);
  // The first dial line answers the first attempt, the second line the next. Five redials would
  // allow six attempts, but the count stays at 2.
  ScriptDirs dirs("[entry A]\nstep = 1\ndial = busy\ndial = 0 1 connected\n");
  auto ras = OpenScripted();
  auto dialer = MakeDialer();
  dialer->SetEntry("A", "jo", "secret", "WORK", 5);
  EXPECT_TRUE(dialer->DialWithRetries());
  EXPECT_EQ(ras->GetDialCount("A"), 2u);
  EXPECT_TRUE(dialer->IsSelfDialed());
  EXPECT_TRUE(dialer->IsOwnConnected());
  EXPECT_TRUE(HasConnection(*ras, "A", tz::kRasStateConnected));
  // A second dial finds the connection up and dials nothing.
  EXPECT_TRUE(dialer->Dial());
  EXPECT_EQ(ras->GetDialCount("A"), 2u);
  EXPECT_TRUE(dialer->IsSelfDialed());
}

// The wait of 5000 ms is measured on the tick, not in real time: after 4000 the dial still waits,
// after 4000 + 1001 = 5001 it is over.
TEST(RasDialer, TheDialSettlesFiveSecondsOnTheEnginesTickAfterItsConnect) {
  FakeTick tick;
  ScriptDirs dirs("[entry A]\nstep = 1\n");
  auto dialer = MakeDialer();
  std::atomic<bool> done{false};
  // Dial blocks while settling, so it runs on a thread of its own and this one moves the tick.
  std::thread dial([&] {
    EXPECT_TRUE(dialer->Dial());
    done = true;
  });
  auto ras = OpenScripted();
  ASSERT_TRUE(WaitUntil([&] { return HasConnection(*ras, "A", tz::kRasStateConnected); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done);  // the tick stands still: still settling
  tick.Advance(4000);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done);
  tick.Advance(1001);
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
  dial.join();
}

TEST(RasDialer, AConnectionThatWasUpBeforeIsUsedButNeverHungUpAsItsOwn) {
  FakeTick tick;
  ScriptDirs dirs("[entry A]\nup = 1\n");
  auto ras = OpenScripted();
  {
    auto dialer = MakeDialer();
    // Opening the service already finds the connection, so the flag is set before any dial.
    EXPECT_TRUE(dialer->EnsureRas());
    EXPECT_TRUE(dialer->IsConnectedFlag());
    EXPECT_TRUE(dialer->Dial());
    EXPECT_EQ(ras->GetDialCount("A"), 0u);
    EXPECT_FALSE(dialer->IsSelfDialed());
    // With false the hang-up is limited to a connection the dialer made itself; true, further
    // down, ends the connection although that dialer never dialed.
    dialer->HangUp(false);
    EXPECT_TRUE(HasConnection(*ras, "A", tz::kRasStateConnected));
  }
  EXPECT_TRUE(HasConnection(*ras, "A", tz::kRasStateConnected));  // not at the dialer's end either
  EXPECT_EQ(ras->GetHangUpCount(), 0u);
  auto dialer = MakeDialer();
  dialer->HangUp(true);
  EXPECT_EQ(ConnectionCount(*ras), 0u);
}

TEST(RasDialer, ItsOwnConnectionIsHungUpOnRequestAndAtItsEnd) {
  FakeTick tick;
  tick.RunFast(true);
  ScriptDirs dirs("[entry A]\nstep = 1\n");
  auto ras = OpenScripted();
  auto dialer = MakeDialer();
  ASSERT_TRUE(dialer->Dial());
  dialer->HangUp(false);
  EXPECT_EQ(ConnectionCount(*ras), 0u);
  EXPECT_FALSE(dialer->IsConnected());

  ASSERT_TRUE(dialer->Dial());
  dialer.reset();
  EXPECT_EQ(ConnectionCount(*ras), 0u);

  dialer = MakeDialer();
  // By default the destructor hangs up the dialer's own connection, as the reset above showed;
  // with this off the connection outlives the dialer.
  dialer->SetHangUpAtDestruction(false);
  ASSERT_TRUE(dialer->Dial());
  dialer.reset();
  EXPECT_EQ(ConnectionCount(*ras), 1u);
}

TEST(RasDialer, ADialCarriesTheEntryAndItsCredentialsAndReportsEachState) {
  FakeTick tick;
  tick.RunFast(true);
  ScriptDirs dirs("[entry A]\nstep = 1\ndial = 0 1 5 connected\n");
  auto ras = OpenScripted();
  auto dialer = MakeDialer("A", true);
  dialer->SetCallbackNumber("5551234");
  std::mutex lock;
  std::vector<uint32_t> states;
  dialer->SetNotificationTarget([&](uint32_t state, uint32_t error) {
    std::lock_guard<std::mutex> guard(lock);
    states.push_back(state);
    EXPECT_EQ(error, 0u);
  });
  ASSERT_TRUE(dialer->Dial());
  // The service's record of the last dial shows what was handed over. The phone number stays
  // empty, so the dial goes by the entry name.
  const tz::RasDialParams params = ras->GetLastDialParams();
  EXPECT_EQ(params.entryName, "A");
  EXPECT_EQ(params.phoneNumber, "");
  EXPECT_EQ(params.userName, "jo");
  EXPECT_EQ(params.password, "secret");
  EXPECT_EQ(params.domain, "WORK");
  EXPECT_EQ(params.callbackNumber, "5551234");
  EXPECT_TRUE(ras->IsAutodialDisabled());
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(states, (std::vector<uint32_t>{0, 1, 5, tz::kRasStateConnected}));
}

// An empty name is taken as nothing to dial, so the answer is true although the phone book has an
// entry that could be dialed.
TEST(RasDialer, AnEmptyEntryNameDialsNothing) {
  ScriptDirs dirs("[entry A]\nstep = 1\n");
  auto ras = OpenScripted();
  auto dialer = MakeDialer("");
  EXPECT_TRUE(dialer->Dial());
  EXPECT_EQ(ras->GetTotalDialCount(), 0u);
}

// Entry B is up and A is not. With false the search takes just the dialer's own entry; with true,
// and for IsConnected, a connection of another entry will do.
TEST(RasDialer, AnyConnectionOfTheComputerCountsAsConnected) {
  ScriptDirs dirs("[entry A]\n[entry B]\nup = 1\n");
  auto dialer = MakeDialer("A");
  EXPECT_FALSE(dialer->IsOwnConnected());
  EXPECT_FALSE(dialer->FindOwnConnection(false));
  EXPECT_TRUE(dialer->FindOwnConnection(true));
  EXPECT_TRUE(dialer->IsConnected());
}

TEST(RasDialer, ReadsThePhoneBookAndItsStoredCredentials) {
  ScriptDirs dirs(
      "[entry Office]\nuser = bo\npassword = pw\ndomain = D\ncallback = 77\n"
      "[entry Home ISP]\nuser = al\n");
  auto dialer = MakeDialer();
  // The vector starts with a name in it to show that the listing appends in phone book order and
  // clears nothing.
  std::vector<std::string> names{"kept"};
  dialer->GetEntryNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "Office", "Home ISP"}));
  std::string user, password, domain, callback;
  ASSERT_TRUE(dialer->GetEntryDialParams("Office", &user, &password, &domain, &callback));
  EXPECT_EQ(user, "bo");
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(domain, "D");
  EXPECT_EQ(callback, "77");
  // Entry names are compared with case: "office" does not find "Office".
  EXPECT_FALSE(dialer->GetEntryDialParams("office", &user, &password, &domain, &callback));
}

TEST(RasDialer, ACancelWhileTheServiceWaitsForTheCallBackEndsTheDial) {
  ScriptDirs dirs("[entry A]\nstep = 1\ndial = 0 1 17 hold\n");
  auto ras = OpenScripted();
  // The dialer is given a pointer to this flag, so the flag is declared first and outlives it.
  std::atomic<int32_t> cancel{0};
  auto dialer = MakeDialer();
  dialer->SetCancelFlag(&cancel);
  std::atomic<int> result{-1};
  std::thread dial([&] { result = dialer->DialWithRetries() ? 1 : 0; });
  ASSERT_TRUE(WaitUntil([&] { return HasConnection(*ras, "A", tz::kRasStateWaitForCallback); }));
  EXPECT_EQ(result, -1);
  // The script holds in the call-back state, so it is this flag that ends the dial, which then
  // counts as failed.
  cancel = 1;
  dial.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ras->GetDialCount("A"), 1u);  // not tried again
  EXPECT_EQ(ConnectionCount(*ras), 0u);
}

}  // namespace
