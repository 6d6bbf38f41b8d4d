#include "tools/StopAll.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/named/NamedMutex.h"
#include "platform/named/NamedSocket.h"
#include "platform/named/WindowMarker.h"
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

struct Ran {
  Clock::duration took;
  std::vector<std::string> left;  // the parts it named as not ended
};

// The routine on a thread of its own; the future gives how long it took and what it said.
std::future<Ran> RunAsync(StopAllOptions options) {
  return std::async(std::launch::async, [options] {
    const auto start = Clock::now();
    std::vector<std::string> left = SignalStopAll(options);
    return Ran{Clock::now() - start, std::move(left)};
  });
}

// What each part other than the proxy engine holds while its process runs.
struct PartMarker {
  const char* part;
  bool window;  // a window marker, else a named mutex
  const char* name;
};
const PartMarker kPartMarkers[] = {
    {"the link engine (lnm or LNMNT)", true, "LNMEngine"},
    {"the link monitor (LNMMonitor)", false, "LNMMonitorMonitor"},
    {"the link monitor (LNMMonitor)", true, "LNMMonitor"},
    {"the manager (TzManager)", true, "CorvantileOrrery"},
};

// Holds a part's marker, as the part's process does, until Release.
class HeldMarker {
 public:
  explicit HeldMarker(const PartMarker& marker) {
    if (marker.window) {
      m_window = tz::WindowMarker::Create(marker.name);
    } else {
      m_mutex = tz::NamedMutex::Create(marker.name);
    }
  }
  bool Held() const { return m_window != nullptr || m_mutex.Held(); }
  void Release() {
    m_window.reset();
    m_mutex.Release();
  }

 private:
  std::unique_ptr<tz::WindowMarker> m_window;
  tz::NamedMutex m_mutex;
};

class StopAllTest : public ::testing::Test {
 protected:
  void SetUp() override { UseOwnNamespace(); }
  void TearDown() override { unsetenv("TZ_NAMESPACE"); }

  static StopAllOptions Short() {
    StopAllOptions options;
    options.passInterval = 50ms;
    options.finalWait = 300ms;
    options.partsWait = 60s;
    options.partsPoll = 10ms;
    return options;
  }
};

TEST(StopAllOptionsTest, DefaultsAreTheToolsOwn) {
  StopAllOptions options;
  EXPECT_EQ(options.passInterval, 1000ms);
  EXPECT_EQ(options.finalWait, 3000ms);
  EXPECT_FALSE(options.limit.has_value());
  EXPECT_EQ(options.partsWait, 20000ms);
  EXPECT_EQ(kUninstallStopLimit, 90000ms);
}

// A part that takes longer than the final wait to go (the link engine ending a dial) is
// waited for, its stop request still raised, and the routine returns once it has gone.
TEST_F(StopAllTest, APartStillOnItsWayOutIsWaitedFor) {
  for (const PartMarker& marker : kPartMarkers) {
    SCOPED_TRACE(marker.name);
    UseOwnNamespace();
    std::future<Ran> run;  // declared first: a routine left waiting ends with the part
    HeldMarker part(marker);
    ASSERT_TRUE(part.Held());
    run = RunAsync(Short());
    EXPECT_TRUE(WaitUntil([] { return AllExist(kPolledByOthers); }, 5s));
    // Well past the final wait the routine still waits, and the requests are still out.
    EXPECT_EQ(run.wait_for(Short().finalWait + 700ms), std::future_status::timeout);
    EXPECT_TRUE(AllExist(kPolledByOthers));
    part.Release();
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(run.get().left.empty());
    EXPECT_TRUE(NoneExists(kStopRequests));
  }
}

// The wait has its bound; what has not gone by then is named, and the requests are
// withdrawn all the same.
TEST_F(StopAllTest, APartThatDoesNotEndIsNamedOnceTheWaitIsOver) {
  for (const PartMarker& marker : kPartMarkers) {
    SCOPED_TRACE(marker.name);
    UseOwnNamespace();
    HeldMarker part(marker);
    ASSERT_TRUE(part.Held());
    StopAllOptions options = Short();
    options.partsWait = 500ms;
    auto run = RunAsync(options);
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    const Ran ran = run.get();
    EXPECT_GE(ran.took, options.partsWait);
    EXPECT_EQ(ran.left, std::vector<std::string>{marker.part});
    EXPECT_TRUE(NoneExists(kStopRequests));
    EXPECT_TRUE(part.Held());
  }
}

TEST_F(StopAllTest, WithNothingRunningRaisesTheOthersRequestsThenWithdrawsThemAfterTheFinalWait) {
  auto run = RunAsync(Short());
  EXPECT_TRUE(WaitUntil([] { return AllExist(kPolledByOthers); }, 5s));
  // No proxy engine: its request is never raised.
  EXPECT_FALSE(tz::NamedMutex::Exists("KillCorvantile"));
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
  const Ran ran = run.get();
  EXPECT_GE(ran.took, Short().finalWait);
  EXPECT_TRUE(ran.left.empty());
  EXPECT_TRUE(NoneExists(kStopRequests));
  EXPECT_FALSE(tz::NamedMutex::Exists("CorvantileEngineApp"));
}

TEST_F(StopAllTest, WhileTheEngineRunsEveryRequestExistsAndTheRoutineWaitsForItsEnd) {
  std::future<Ran> run;  // declared first: a routine left waiting ends with the engine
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
  std::future<Ran> run;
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
  std::future<Ran> run;
  tz::NamedMutex engine = tz::NamedMutex::Create("CorvantileEngineApp");
  ASSERT_TRUE(engine.Held());
  StopAllOptions options = Short();
  options.limit = 400ms;
  run = RunAsync(options);
  EXPECT_TRUE(WaitUntil([] { return AllExist(kStopRequests); }, 5s));
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
  const Ran ran = run.get();
  EXPECT_GE(ran.took, *options.limit + options.finalWait);
  EXPECT_EQ(ran.left, std::vector<std::string>{"the proxy engine (corvantile)"});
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
    std::future<Ran> run;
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
