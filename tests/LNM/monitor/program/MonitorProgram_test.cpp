// The LNMMonitor program as a user starts it: a second start ends at once, the stop program
// ends the first.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/named/NamedMutex.h"
#include "platform/registry/Registry.h"
#include "tests/LNM/monitor/MonitorTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;

using testsupport::WaitFor;

// The named mutex serves as the sign of life here: it shows when the first program is up, and its
// absence at the end shows that the program let go of it.
TEST(MonitorProgram, ASecondStartEndsAtOnceAndStopallEndsTheFirst) {
  monitor_test::MonitorEnvironment env;
  tz::SetTickSource(nullptr);
  CMonitorProfile::WriteInt("Setup", "Port", testsupport::FreeLoopbackPort());
  // Planted so that the lookup at the end has something to miss; without it that check would pass
  // even if nothing had removed the value.
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kLocalMachine, CLnmMonitorApp::kRunKey,
                                      CLnmMonitorApp::kRunValue, "/opt/LNMMonitor"));
  ChildProcess first({TZ_MONITOR_PROGRAM});
  ASSERT_TRUE(first.Started());
  // The second start must wait for this, or it could take the mutex itself and run on as the
  // first.
  ASSERT_TRUE(WaitFor([] { return tz::NamedMutex::Exists(CLnmMonitorApp::kInstanceMutex); }, 60s));

  ChildProcess second({TZ_MONITOR_PROGRAM});
  // A timeout gives no value and becomes -1, so a program that hangs fails here just as one with a
  // nonzero exit code does.
  EXPECT_EQ(second.WaitForExit(60s).value_or(-1), 0);
  EXPECT_FALSE(first.WaitForExit(300ms).has_value());

  ChildProcess stopall({TZ_STOPALL_PROGRAM});
  // The mutex and the registry are each looked at once, without polling, so the first program must
  // have ended before.
  EXPECT_EQ(first.WaitForExit(20s).value_or(-1), 0);
  EXPECT_FALSE(tz::NamedMutex::Exists(CLnmMonitorApp::kInstanceMutex));
  std::string value;
  EXPECT_FALSE(tz::Registry::GetString(tz::RegRoot::kLocalMachine, CLnmMonitorApp::kRunKey,
                                       CLnmMonitorApp::kRunValue, &value));
  EXPECT_EQ(stopall.WaitForExit(30s).value_or(-1), 0);
}

TEST(MonitorProgram, ADesktopWithoutANotificationAreaIsToldWhereTheMonitorWasStarted) {
  monitor_test::MonitorEnvironment env;
  tz::SetTickSource(nullptr);
  CMonitorProfile::WriteInt("Setup", "Port", testsupport::FreeLoopbackPort());
  // A platform without any notification area; what the program says goes to the pipe too.
  const std::string platform = "QT_QPA_PLATFORM=offscreen";
  std::vector<std::string> environment{platform};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The match is at position 0 and includes the equals sign: QT_QPA_PLATFORM=xcb is dropped,
    // while QT_QPA_PLATFORM_PLUGIN_PATH=/x is kept.
    if (std::string(*entry).rfind("QT_QPA_PLATFORM=", 0) != 0) environment.emplace_back(*entry);
  }
  // dup2 returns the new descriptor, 2, or -1 on failure, which makes the callback false.
  ChildProcess monitor(
      {TZ_MONITOR_PROGRAM}, [] { return dup2(STDOUT_FILENO, STDERR_FILENO) >= 0; }, environment);
  ASSERT_TRUE(monitor.Started());
  EXPECT_TRUE(
      monitor.WaitForLine("LNMMonitor: this desktop shows no notification area now; the monitor runs and "
                          "its icon appears once one is shown (stopall ends the monitor)",
                          60s));
  EXPECT_FALSE(monitor.WaitForExit(300ms).has_value()) << "the monitor goes on running without its icon";
  ChildProcess stopall({TZ_STOPALL_PROGRAM});
  EXPECT_EQ(monitor.WaitForExit(20s).value_or(-1), 0);
  EXPECT_EQ(stopall.WaitForExit(30s).value_or(-1), 0);
}

TEST(MonitorProgram, TheInformationSwitchWritesTheFileBesideTheProgramAndEnds) {
  // The file goes beside the program, so this runs a copy of it in the test's own folder.
  monitor_test::MonitorEnvironment env;
  const std::string copy = env.ProgramFolder() + "/LNMMonitor";
  std::filesystem::copy_file(TZ_MONITOR_PROGRAM, copy);
  CMonitorProfile::WriteInt("Setup", "Port", testsupport::FreeLoopbackPort());
  ChildProcess monitor({copy, "-findcorvantile"});
  // The file is read only after the exit, when its writer is done.
  EXPECT_EQ(monitor.WaitForExit(60s).value_or(-1), 0);
  std::ifstream in(env.InformationFile());
  std::string first;
  std::getline(in, first);
  // getline strips only the line feed, so the carriage return left over proves CRLF line ends; a
  // missing file leaves the string empty and fails.
  EXPECT_EQ(first, "[Info]\r");
}

}  // namespace
