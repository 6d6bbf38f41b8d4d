/*
 * Drives a dialer thread against a scripted dial-up service and checks what its requests return,
 * how often the service was dialed and who hangs up. The script is written first, then the service
 * is opened for counting, then the thread is made. A fake tick, where one is used, is in place
 * before the thread, so long spans pass in a moment. Stop takes the thread object over, so
 * whatever a test asks of the thread comes before it.
 */
#include "common/dialer/RasDialerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/common/dialer/DialerTestSupport.h"

namespace {

using namespace dialer_test;

// Create takes no redial count, so the entry is set a second time with one. A null result goes
// back to the caller untouched.
std::unique_ptr<CRasDialerThread> MakeThread(int32_t idleSeconds = 300, int32_t redials = 0,
                                             const std::string& user = "jo") {
  auto thread = CRasDialerThread::Create("A", user, "secret", "", "", idleSeconds);
  if (thread) thread->GetDialer()->SetEntry("A", user, "secret", "", redials);
  return thread;
}

TEST(RasDialerThread, AFailingProviderIsDialedDialTriesTimesAndTheRequestFails) {
  FakeTick tick;
  ScriptDirs dirs("[entry A]\nstep = 1\ndial = busy\n");
  auto ras = OpenScripted();
  // Redials count the attempts after the first: 2 redials make the 3 dials expected below.
  auto thread = MakeThread(300, 3 - 1);
  ASSERT_NE(thread, nullptr);
  // With true the call returns after the last attempt, so the count and the cleared flags can be
  // read straight away; 0 means failed.
  EXPECT_EQ(thread->RequestDial(true), 0);
  EXPECT_EQ(ras->GetDialCount("A"), 3u);
  EXPECT_FALSE(thread->IsBusy());
  EXPECT_FALSE(thread->IsDialPending());
  EXPECT_EQ(thread->GetDialingEntryName(), "A");
  EXPECT_TRUE(CRasDialerThread::Stop(std::move(thread)));
}

TEST(RasDialerThread, TwoRequestersAtOnceMakeOneDialAndBothSeeItsResult) {
  FakeTick tick;
  tick.RunFast(true);
  ScriptDirs dirs("[entry A]\nstep = 50\ndial = 0 1 2 connected\n");
  auto ras = OpenScripted();
  auto thread = MakeThread();
  std::atomic<int> ready{0};
  std::atomic<int32_t> results[2] = {-1, -1};
  std::thread requesters[2];
  for (int i = 0; i < 2; ++i) {
    requesters[i] = std::thread([&, i] {
      // Each requester counts itself in and spins until both are there, so that the two calls
      // overlap instead of the second finding a finished dial.
      ++ready;
      while (ready < 2) std::this_thread::yield();
      results[i] = thread->RequestDial(true);
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return thread->IsBusy(); }));
  for (std::thread& requester : requesters) requester.join();
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 1);
  EXPECT_EQ(ras->GetDialCount("A"), 1u);
  EXPECT_FALSE(thread->IsBusy());
  EXPECT_TRUE(CRasDialerThread::Stop(std::move(thread)));
  EXPECT_EQ(ConnectionCount(*ras), 0u);  // the end of the thread hung up what it dialed
}

TEST(RasDialerThread, ItsOwnConnectionIsHungUpAfterTheIdleTime) {
  FakeTick tick;
  tick.RunFast(true);
  ScriptDirs dirs("[entry A]\nstep = 1\n");
  auto ras = OpenScripted();
  auto thread = MakeThread(60);
  ASSERT_EQ(thread->RequestDial(true), 1);
  // The fast clock was needed for the dial to settle. From here the tick moves through Advance
  // alone, which makes the idle sums exact.
  tick.RunFast(false);
  ASSERT_TRUE(HasConnection(*ras, "A", tz::kRasStateConnected));

  tick.Advance(55000);
  std::this_thread::sleep_for(1200ms);  // more than two idle checks
  EXPECT_TRUE(HasConnection(*ras, "A", tz::kRasStateConnected));
  // Traffic restarts the idle time.
  thread->StampActivity();
  // 113 s have passed since the connect but only 58 s since the stamp, so the 60 s limit has to
  // run from the stamp.
  tick.Advance(58000);
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(HasConnection(*ras, "A", tz::kRasStateConnected));

  // 58 + 3 = 61 s without activity, which passes the limit.
  tick.Advance(3000);
  EXPECT_TRUE(WaitUntil([&] { return ConnectionCount(*ras) == 0; }));
  EXPECT_TRUE(CRasDialerThread::Stop(std::move(thread)));
}

TEST(RasDialerThread, AConnectionThatWasUpBeforeIsNeverHungUp) {
  FakeTick tick;
  ScriptDirs dirs("[entry A]\nup = 1\n");
  auto ras = OpenScripted();
  auto thread = MakeThread(1);
  EXPECT_TRUE(thread->GetDialer()->IsConnected());
  EXPECT_EQ(thread->RequestDial(true), 1);
  EXPECT_EQ(ras->GetDialCount("A"), 0u);
  tick.Advance(10000);
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(HasConnection(*ras, "A", tz::kRasStateConnected));
  // Without an argument the hang-up spares a connection the thread did not dial; Stop must spare
  // it too, hence the checks after it.
  thread->RequestHangUp();
  EXPECT_TRUE(CRasDialerThread::Stop(std::move(thread)));
  EXPECT_TRUE(HasConnection(*ras, "A", tz::kRasStateConnected));
  EXPECT_EQ(ras->GetHangUpCount(), 0u);
}

TEST(RasDialerThread, ACancelDuringTheCallBackWaitLetsStopEnd) {
  FakeTick tick;
  ScriptDirs dirs("[entry A]\nstep = 1\ndial = 0 1 17 hold\n");
  auto ras = OpenScripted();
  auto thread = MakeThread(300, 2);
  // With false the call returns while the dial is still running; here 0 does not mean that it
  // failed.
  EXPECT_EQ(thread->RequestDial(false), 0);
  EXPECT_TRUE(thread->IsBusy());
  ASSERT_TRUE(WaitUntil([&] { return HasConnection(*ras, "A", tz::kRasStateWaitForCallback); }));
  EXPECT_TRUE(CRasDialerThread::Stop(std::move(thread)));
  EXPECT_EQ(ras->GetDialCount("A"), 1u);  // the cancel is not redialed
  EXPECT_EQ(ConnectionCount(*ras), 0u);
}

TEST(RasDialerThread, AStopThatGivesUpLeavesTheThreadRunningAndItsObjectAlive) {
  // The real tick: the abandoned thread may still read it after the test's clock is gone.
  // The report comes well after Stop's ten seconds, however late Stop starts on a busy machine.
  ScriptDirs dirs("[entry A]\nstep = 1\ndial = 0 1 2@16000 connected\n");
  auto ras = OpenScripted();
  auto thread = MakeThread();
  EXPECT_EQ(thread->RequestDial(false), 0);
  ASSERT_TRUE(WaitUntil([&] { return HasConnection(*ras, "A", 1); }));
  // A hang-up asked for meanwhile waits for the dial, which never ends within Stop's bound:
  // it gives up with Stop instead of waiting for the thread.
  std::atomic<int> hangUpsWhenTheRequesterReturned{-1};
  // The raw pointer is captured when the requester is created, before the unique_ptr is moved into
  // Stop below.
  std::thread requester([&, dialerThread = thread.get()] {
    dialerThread->RequestHangUp();
    hangUpsWhenTheRequesterReturned = static_cast<int>(ras->GetHangUpCount());
  });
  // The dial hears of the cancel only at its next report, after Stop's ten seconds.
  EXPECT_FALSE(CRasDialerThread::Stop(std::move(thread)));
  requester.join();
  EXPECT_EQ(hangUpsWhenTheRequesterReturned.load(), 0);
  // That report still finds the dialer and its thread, which hang up and end.
  EXPECT_TRUE(WaitUntil([&] { return ras->GetHangUpCount() == 1; }, 30000));
  EXPECT_EQ(ConnectionCount(*ras), 0u);
  std::this_thread::sleep_for(200ms);
}

TEST(RasDialerThread, AHangUpAskedForDuringADialWaitsForItsEndAndThenHangsUp) {
  FakeTick tick;
  tick.RunFast(true);
  ScriptDirs dirs("[entry A]\nstep = 100\ndial = 0 1 2 3 connected\n");
  auto ras = OpenScripted();
  auto thread = MakeThread();
  EXPECT_EQ(thread->RequestDial(false), 0);
  // A connection that is listed while IsBusy still holds shows that the dial is halfway, which is
  // when the hang-up has to be asked for.
  ASSERT_TRUE(WaitUntil([&] { return ConnectionCount(*ras) == 1; }));
  ASSERT_TRUE(thread->IsBusy());
  thread->RequestHangUp();
  EXPECT_FALSE(thread->IsBusy());  // the dial had ended first
  EXPECT_EQ(ConnectionCount(*ras), 0u);
  EXPECT_EQ(ras->GetDialCount("A"), 1u);
  EXPECT_TRUE(CRasDialerThread::Stop(std::move(thread)));
}

// An empty user name leaves nothing to dial with: both forms of the request answer 1, as for
// success, without reaching the service.
TEST(RasDialerThread, NoUserNameNoDial) {
  ScriptDirs dirs("[entry A]\nstep = 1\n");
  auto ras = OpenScripted();
  auto thread = MakeThread(300, 0, "");
  EXPECT_EQ(thread->RequestDial(true), 1);
  EXPECT_EQ(thread->RequestDial(false), 1);
  EXPECT_EQ(ras->GetTotalDialCount(), 0u);
  EXPECT_FALSE(thread->IsBusy());
  EXPECT_TRUE(CRasDialerThread::Stop(std::move(thread)));
}

// No script means no service. Dial requests then count as fulfilled, and a hang-up request returns
// as well.
TEST(RasDialerThread, WithoutADialUpServiceRequestsSucceedAtOnce) {
  ScriptDirs dirs;
  auto thread = MakeThread();
  EXPECT_EQ(thread->RequestDial(true), 1);
  thread->RequestHangUp(true);
  EXPECT_FALSE(thread->GetDialer()->IsRasLoaded());
  EXPECT_TRUE(CRasDialerThread::Stop(std::move(thread)));
}

}  // namespace
