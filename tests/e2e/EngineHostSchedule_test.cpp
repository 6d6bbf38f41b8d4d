// The engine host as shipped, started with a schedule file that holds an overdue item: the
// engine fetches the item's page from a local origin through its own proxy on its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/records/SchedulerItem.h"
#include "platform/archive/Archive.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackOrigin.h"

namespace {

using namespace std::chrono_literals;

// An origin on a free port of 127.0.0.1 that answers every request with a small page and
// keeps the request lines it saw.
class Origin : public testsupport::LoopbackOrigin {
 public:
  Origin() : LoopbackOrigin("origin") {}
};

TEST(EngineHostSchedule, FetchesTheOverduePageOfItsScheduleFile) {
  E2eEnvironment env;
  Origin origin;
  ASSERT_TRUE(origin.Ok());
  // A quiet line is not waited for: nothing else runs.
  tz::Registry::SetDword(tz::RegRoot::kUsers, ".DEFAULT\\Software\\Brambleworks\\Corvantile\\HTTP Prefetch",
                         "OkayToPrefetchAfter", 0);
  const std::string folder = env.Root() + "/machine/Data";
  std::filesystem::create_directories(folder);
  {
    CSchedulerItem item;
    item.m_name = "overdue";
    item.m_depth = 1;
    item.m_url = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/scheduled/page.html";
    item.m_start = static_cast<int64_t>(std::time(nullptr)) - 3600;
    item.m_nextRun = item.m_start;
    tz::Archive ar = tz::Archive::CreateFile(folder + "/Corvantile.SCH");
    WriteRecordList(ar, 1, std::vector<const CSchedulerItem*>{&item});
    ar.Close();
  }
  ChildProcess host({TZ_HOST_PROGRAM});
  ASSERT_TRUE(host.WaitForLine("status 138: Accepting Connections", 60s));
  bool fetched = false;
  for (int i = 0; i < 600 && !fetched; ++i) {
    for (const std::string& line : origin.Lines())
      fetched = fetched || line.find("/scheduled/page.html HTTP/1.0") != std::string::npos;
    if (!fetched) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(fetched) << "the origin saw " << origin.Lines().size() << " requests";
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitForExit(15s).value_or(-1), 0);
}

}  // namespace
