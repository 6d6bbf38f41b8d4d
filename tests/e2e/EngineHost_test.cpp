// The engine host and the stop program as a user runs them: separate processes, no display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include "platform/named/NamedMutex.h"
#include "tests/e2e/AloneInAFolder.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

const char kAccepting[] = "status 138: Accepting Connections";

// A server: no display, and nothing said about the platform either.
void Headless() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
}

TEST(EngineHost, RunsHeadlessUntilStopallEndsItWithinTwoSeconds) {
  E2eEnvironment env;
  Headless();
  ChildProcess host({TZ_HOST_PROGRAM});
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(host.WaitForLine(kAccepting, 60s)) << "the engine did not finish its start-up";
  EXPECT_TRUE(tz::NamedMutex::Exists("CorvantileEngineApp"));
  // It stays up on its own.
  EXPECT_FALSE(host.WaitForExit(2500ms).has_value());

  const auto stopStarted = std::chrono::steady_clock::now();
  ChildProcess stopall({TZ_STOPALL_PROGRAM});
  ASSERT_TRUE(stopall.Started());
  // The engine has ended when the host reports it; the process then still unwinds.
  ASSERT_TRUE(host.WaitForLine("Corvantile stopped", 10s)) << "the engine did not end after stopall";
  const auto engineTook = std::chrono::steady_clock::now() - stopStarted;
  EXPECT_LE(engineTook, 2s) << "took "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(engineTook).count()
                            << " ms";
  const std::optional<int> hostExit = host.WaitForExit(10s);
  ASSERT_TRUE(hostExit.has_value()) << "the engine host did not exit";
  EXPECT_EQ(*hostExit, 0);
  EXPECT_FALSE(tz::NamedMutex::Exists("CorvantileEngineApp"));

  const std::optional<int> stopExit = stopall.WaitForExit(15s);
  ASSERT_TRUE(stopExit.has_value());
  EXPECT_EQ(*stopExit, 0);
}

TEST(EngineHost, SigtermShutsTheEngineDownAndTheHostExitsZero) {
  E2eEnvironment env;
  Headless();
  ChildProcess host({TZ_HOST_PROGRAM});
  ASSERT_TRUE(host.WaitForLine(kAccepting, 60s));
  host.Signal(SIGTERM);
  const std::optional<int> exit = host.WaitForExit(10s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, 0);
  EXPECT_FALSE(tz::NamedMutex::Exists("CorvantileEngineApp"));
}

TEST(EngineHost, SecondHostIsRefusedWhileAnEngineRuns) {
  E2eEnvironment env;
  Headless();
  ChildProcess first({TZ_HOST_PROGRAM});
  ASSERT_TRUE(first.WaitForLine(kAccepting, 60s));
  // It says why, once and without the library's path.
  ChildProcess second({TZ_HOST_PROGRAM}, [] { return ::dup2(STDOUT_FILENO, STDERR_FILENO) >= 0; });
  EXPECT_TRUE(second.WaitForLine("corvantile: another engine runs on this machine", 30s));
  const std::optional<int> exit = second.WaitForExit(30s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_NE(*exit, 0);
  // The first one is untouched.
  EXPECT_FALSE(first.WaitForExit(500ms).has_value());
  first.Signal(SIGINT);
  EXPECT_EQ(first.WaitForExit(10s).value_or(-1), 0);
}

// A host copied without its library names the file it looked for beside itself, and ends.
TEST(EngineHost, AloneInItsFolderItSaysItCannotLoadTheEngine) {
  E2eEnvironment env;
  Headless();
  const AloneRun run =
      RunAloneInAFolder(TZ_HOST_PROGRAM, "corvantile: cannot load the engine: ", "libCorvantile.so");
  EXPECT_TRUE(run.named) << run.line;
  EXPECT_EQ(run.exit, 1);
}

}  // namespace
