#include "platform/named/NamedMutex.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/named/NamedSocket.h"
#include "tests/support/ChildProcess.h"

namespace tz {
namespace {

using namespace std::string_literals;

class NamedMutexTest : public ::testing::Test {
 protected:
  // Each test process gets names of its own, so parallel tests never meet.
  void SetUp() override { UseNamespace("a"); }
  void TearDown() override { unsetenv("TZ_NAMESPACE"); }
  static void UseNamespace(const std::string& tag) {
    setenv("TZ_NAMESPACE", ("t" + std::to_string(getpid()) + tag).c_str(), 1);
  }
};

TEST_F(NamedMutexTest, OneHolderAtATimeAndReleaseFreesTheName) {
  EXPECT_FALSE(NamedMutex::Exists("CorvantileEngineApp"));
  NamedMutex first = NamedMutex::Create("CorvantileEngineApp");
  ASSERT_TRUE(first.Held()) << first.Error();
  EXPECT_FALSE(first.AlreadyExisted());
  EXPECT_TRUE(NamedMutex::Exists("CorvantileEngineApp"));
  EXPECT_FALSE(NamedMutex::Exists("correct case only: corvantileengineapp"));

  NamedMutex second = NamedMutex::Create("CorvantileEngineApp");
  EXPECT_FALSE(second.Held());
  EXPECT_TRUE(second.AlreadyExisted());
  EXPECT_EQ(second.Error(), 0);
  second.Release();  // releasing what it never held leaves the holder alone
  EXPECT_TRUE(NamedMutex::Exists("CorvantileEngineApp"));

  // Probes pile up unaccepted on the holder; every one must still see it.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(NamedMutex::Exists("CorvantileEngineApp")) << "probe " << i;

  NamedMutex moved = std::move(first);
  EXPECT_FALSE(first.Held());
  EXPECT_TRUE(moved.Held());
  EXPECT_TRUE(NamedMutex::Exists("CorvantileEngineApp"));
  moved.Release();
  EXPECT_FALSE(NamedMutex::Exists("CorvantileEngineApp"));
  NamedMutex again = NamedMutex::Create("CorvantileEngineApp");
  EXPECT_TRUE(again.Held());
}

TEST_F(NamedMutexTest, DestructionReleases) {
  {
    NamedMutex held = NamedMutex::Create("KillLNM");
    ASSERT_TRUE(held.Held());
    EXPECT_TRUE(NamedMutex::Exists("KillLNM"));
  }
  EXPECT_FALSE(NamedMutex::Exists("KillLNM"));
}

TEST_F(NamedMutexTest, NamesAreDataAndKindsAreApart) {
  NamedMutex plain = NamedMutex::Create("b");
  ASSERT_TRUE(plain.Held());
  for (const std::string& other : {"a/../b"s, "/b"s, "b\0"s, "../mutex/b"s, "B"s}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(NamedMutex::Exists(other));
    NamedMutex mutex = NamedMutex::Create(other);
    EXPECT_TRUE(mutex.Held());
  }
  // A window class of the same name is another object.
  EXPECT_FALSE(NamedSocket::Exists(NamedSocket::Kind::kWindow, "b"));
}

TEST_F(NamedMutexTest, NameTooLongIsAnErrorNotAHolder) {
  NamedMutex mutex = NamedMutex::Create(std::string(200, 'x'));
  EXPECT_FALSE(mutex.Held());
  EXPECT_FALSE(mutex.AlreadyExisted());
  EXPECT_EQ(mutex.Error(), ENAMETOOLONG);
  EXPECT_FALSE(NamedMutex::Exists(std::string(200, 'x')));
}

TEST_F(NamedMutexTest, NamespacesDoNotSeeEachOther) {
  NamedMutex inA = NamedMutex::Create("KillCorvantile");
  ASSERT_TRUE(inA.Held());
  UseNamespace("b");
  EXPECT_FALSE(NamedMutex::Exists("KillCorvantile"));
  NamedMutex inB = NamedMutex::Create("KillCorvantile");
  EXPECT_TRUE(inB.Held());
  EXPECT_FALSE(inB.AlreadyExisted());
  inB.Release();
  UseNamespace("a");
  EXPECT_TRUE(NamedMutex::Exists("KillCorvantile"));
}

TEST_F(NamedMutexTest, HolderInAnotherProcessIsSeenAndItsDeathFreesTheName) {
  ChildProcess child({TZ_NAMED_HOLDER, "mutex", "CorvantileEngineApp"});
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.ReadLine(), "ready");
  EXPECT_TRUE(NamedMutex::Exists("CorvantileEngineApp"));
  NamedMutex mine = NamedMutex::Create("CorvantileEngineApp");
  EXPECT_FALSE(mine.Held());
  EXPECT_TRUE(mine.AlreadyExisted());

  child.Kill();
  EXPECT_FALSE(NamedMutex::Exists("CorvantileEngineApp"));
  mine = NamedMutex::Create("CorvantileEngineApp");
  EXPECT_TRUE(mine.Held());
}

TEST_F(NamedMutexTest, AnotherProcessFindsOurHolder) {
  NamedMutex mine = NamedMutex::Create("LNMMonitorMonitor");
  ASSERT_TRUE(mine.Held());
  ChildProcess child({TZ_NAMED_HOLDER, "mutex", "LNMMonitorMonitor"});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.ReadLine(), "exists");
  // The child was started while we held the name; it must not have inherited it.
  mine.Release();
  EXPECT_FALSE(NamedMutex::Exists("LNMMonitorMonitor"));
}

// A check that the system refuses (a security module forbids the connect) reads as a
// holder, as a check refused for want of access does elsewhere: an engine that cannot be
// seen is taken to run, and a stop request that cannot be seen to be there. Only a refused
// connection means nobody holds the name.
TEST_F(NamedMutexTest, ACheckTheSystemRefusesMeansTheNameIsHeld) {
  const struct {
    int error;  // every connect of the probing process fails with it; 0: as usual
    const char* found;
  } cases[] = {
      {0, "none"},
      {EACCES, "exists"},
      {EPERM, "exists"},
      {ECONNREFUSED, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ChildProcess probe({TZ_NAMED_HOLDER, "probe", "CorvantileEngineApp", std::to_string(c.error)});
    ASSERT_TRUE(probe.Started());
    const std::string found = probe.ReadLine();
    if (found == "unsupported") GTEST_SKIP() << "this system does not let a process filter its own calls";
    EXPECT_EQ(found, c.found);
  }
}

}  // namespace
}  // namespace tz
