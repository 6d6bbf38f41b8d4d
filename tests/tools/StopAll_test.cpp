#include "tools/StopAll.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/named/NamedMutex.h"
#include "platform/named/NamedSocket.h"
#include "tests/tools/TestNamespace.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kStopRequests = {"KillLNM", "KillLNMMonitor", "KillCorvantileOrrery",
                                                "KillCorvantile"};
const std::vector<std::string> kPolledByOthers = {"KillLNM", "KillLNMMonitor", "KillCorvantileOrrery"};

bool AllExist(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (!tz::NamedMutex::Exists(name)) return false;
  return true;
}

bool NoneExists(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (tz::NamedMutex::Exists(name)) return false;
  return true;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The routine on a thread of its own; the future gives how long it took.
std::future<Clock::duration> RunAsync(StopAllOptions options) {
  return std::async(std::launch::async, [options] {
    const auto start = Clock::now();
    SignalStopAll(options);
    return Clock::now() - start;
  });
}

class StopAllTest : public ::testing::Test {
 protected:
  void SetUp() override { UseOwnNamespace(); }
  void TearDown() override { unsetenv("TZ_NAMESPACE"); }

  static StopAllOptions Short() {
    StopAllOptions options;
    options.passInterval = 50ms;
    options.finalWait = 300ms;
    return options;
  }
};

TEST(StopAllOptionsTest, DefaultsAreTheToolsOwn) {
  StopAllOptions options;
  EXPECT_EQ(options.passInterval, 1000ms);
  EXPECT_EQ(options.finalWait, 3000ms);
  EXPECT_FALSE(options.limit.has_value());
  EXPECT_EQ(kUninstallStopLimit, 90000ms);
}

TEST_F(StopAllTest, WithNothingRunningRaisesTheOthersRequestsThenWithdrawsThemAfterTheFinalWait) {
  auto run = RunAsync(Short());
  EXPECT_TRUE(WaitUntil([] { return AllExist(kPolledByOthers); }, 5s));
  // No proxy engine: its request is never raised.
  EXPECT_FALSE(tz::NamedMutex::Exists("KillCorvantile"));
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
  EXPECT_GE(run.get(), Short().finalWait);
  EXPECT_TRUE(NoneExists(kStopRequests));
  EXPECT_FALSE(tz::NamedMutex::Exists("CorvantileEngineApp"));
}

TEST_F(StopAllTest, WhileTheEngineRunsEveryRequestExistsAndTheRoutineWaitsForItsEnd) {
  std::future<Clock::duration> run;  // declared first: a routine left waiting ends with the engine
  tz::NamedMutex engine = tz::NamedMutex::Create("CorvantileEngineApp");
  ASSERT_TRUE(engine.Held());
  run = RunAsync(Short());
  EXPECT_TRUE(WaitUntil([] { return AllExist(kStopRequests); }, 5s));
  // Many passes later it is still waiting: without a limit it waits as long as the engine runs.
  EXPECT_EQ(run.wait_for(600ms), std::future_status::timeout);
  EXPECT_TRUE(AllExist(kStopRequests));

  engine.Release();
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(NoneExists(kStopRequests));
  // The routine only looks at the engine's run mutex, it never takes it.
  EXPECT_FALSE(tz::NamedMutex::Exists("CorvantileEngineApp"));
}

// Each instance of the engine's stop request is seen through a connection parked in its
// queue: the connection hangs up when that instance goes, and a connection made after that
// reaches the next one. The engine ends as soon as the Nth instance has been seen.
TEST_F(StopAllTest, RenewsTheEngineRequestOncePerPassUntilTheEngineEnds) {
  constexpr int kPasses = 4;
  std::future<Clock::duration> run;
  tz::NamedMutex engine = tz::NamedMutex::Create("CorvantileEngineApp");
  ASSERT_TRUE(engine.Held());
  StopAllOptions options = Short();
  options.passInterval = 200ms;
  run = RunAsync(options);

  int instances = 0;
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline && run.wait_for(0ms) != std::future_status::ready) {
    int fd = tz::NamedSocket::Connect(tz::NamedSocket::Kind::kMutex, "KillCorvantile");
    if (fd < 0) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    if (++instances == kPasses) engine.Release();
    pollfd entry{fd, POLLIN, 0};
    while (Clock::now() < deadline && poll(&entry, 1, 100) == 0) {
    }
    EXPECT_NE(entry.revents & (POLLHUP | POLLERR), 0) << "instance " << instances;
    close(fd);
  }
  engine.Release();
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(instances, kPasses);
  EXPECT_TRUE(NoneExists(kStopRequests));
}

TEST_F(StopAllTest, LimitedRoutineGivesUpOnAnEngineThatDoesNotEnd) {
  std::future<Clock::duration> run;
  tz::NamedMutex engine = tz::NamedMutex::Create("CorvantileEngineApp");
  ASSERT_TRUE(engine.Held());
  StopAllOptions options = Short();
  options.limit = 400ms;
  run = RunAsync(options);
  EXPECT_TRUE(WaitUntil([] { return AllExist(kStopRequests); }, 5s));
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
  EXPECT_GE(run.get(), *options.limit + options.finalWait);
  EXPECT_TRUE(NoneExists(kStopRequests));
  EXPECT_TRUE(engine.Held());
  EXPECT_TRUE(tz::NamedMutex::Exists("CorvantileEngineApp"));
}

// A request that some other process already holds cannot be raised by this run; the run
// goes on with the others and leaves the other holder's alone.
TEST_F(StopAllTest, ARequestHeldElsewhereDoesNotStopTheOthers) {
  for (const std::string& taken : kStopRequests) {
    SCOPED_TRACE(taken);
    UseOwnNamespace();
    tz::NamedMutex elsewhere = tz::NamedMutex::Create(taken);
    ASSERT_TRUE(elsewhere.Held());
    std::future<Clock::duration> run;
    tz::NamedMutex engine = tz::NamedMutex::Create("CorvantileEngineApp");
    ASSERT_TRUE(engine.Held());
    run = RunAsync(Short());
    EXPECT_TRUE(WaitUntil([] { return AllExist(kStopRequests); }, 5s));
    engine.Release();
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(elsewhere.Held());
    EXPECT_TRUE(tz::NamedMutex::Exists(taken));
    elsewhere.Release();
    EXPECT_TRUE(NoneExists(kStopRequests));
  }
}

}  // namespace
