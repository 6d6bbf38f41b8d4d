/*
 * Sets the environment variables that choose the suite's folders, then checks which folder each
 * call names and, in several places, that it was created for its owner alone. The variables belong
 * to the whole process, so the fixture points the suite into a temporary folder before each test
 * and clears up after it. The tests change them between calls and expect the next call to follow.
 */
#include "platform/registry/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/registry/RegistryTestDirs.h"

namespace tz {
namespace {

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a comparison
// with 0700 also fails on a stray special bit. If stat fails, the zeroed struct gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class PathsTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed; m_dirs then unsets TZ_MACHINE_DIR and TZ_USER_DIR
  // itself.
  void TearDown() override {
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "TZ_NAMESPACE", "STATE_DIRECTORY", "CACHE_DIRECTORY"})
      unsetenv(name);
    // HOME is put back only if SaveHome stored a value, so a test must call SaveHome before it
    // changes HOME.
    if (!m_home.empty()) setenv("HOME", m_home.c_str(), 1);
  }
  void SaveHome() {
    const char* home = getenv("HOME");
    m_home = home ? home : "";
  }

  RegistryTestDirs m_dirs;
  std::string m_home;
};

TEST_F(PathsTest, ExplicitFoldersAreReadEachCallAndCreatedPrivate) {
  std::string machine = m_dirs.Root() + "/deep/er/machine";
  setenv("TZ_MACHINE_DIR", machine.c_str(), 1);
  EXPECT_EQ(MachineDir(), machine);
  // Both the folder itself and "deep", a missing parent two levels up, have to be private.
  EXPECT_EQ(ModeOf(machine), 0700u);
  EXPECT_EQ(ModeOf(m_dirs.Root() + "/deep"), 0700u);
  std::string other = m_dirs.Root() + "/other";
  setenv("TZ_MACHINE_DIR", other.c_str(), 1);
  EXPECT_EQ(MachineDir(), other);
  std::string user = m_dirs.Root() + "/user";
  setenv("TZ_USER_DIR", user.c_str(), 1);
  EXPECT_EQ(UserDir(), user);
  EXPECT_EQ(ModeOf(user), 0700u);
}

TEST_F(PathsTest, UserDirFollowsTheXdgConfigFolder) {
  SaveHome();
  unsetenv("TZ_USER_DIR");
  std::string config = m_dirs.Root() + "/config";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(UserDir(), config + "/brambleworks");
  EXPECT_TRUE(std::filesystem::is_directory(config + "/brambleworks"));
  // Relative XDG values do not count; the home folder's .config is used instead.
  std::string home = m_dirs.Root() + "/home";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(UserDir(), home + "/.config/brambleworks");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(UserDir(), home + "/.config/brambleworks");
}

TEST_F(PathsTest, MachineDirFallsBackToTheXdgStateFolder) {
  // With its variable unset, MachineDir may pick a folder under /var/lib if it can write there, as
  // root usually can. The check therefore comes before anything is changed.
  if (access("/var/lib", W_OK) == 0) GTEST_SKIP() << "/var/lib is writable here; the test must not touch it";
  unsetenv("TZ_MACHINE_DIR");
  std::string state = m_dirs.Root() + "/state";
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  EXPECT_EQ(MachineDir(), state + "/brambleworks");
  EXPECT_EQ(ModeOf(state + "/brambleworks"), 0700u);
}

// A service that systemd starts gets its folders in STATE_DIRECTORY and CACHE_DIRECTORY
// (a ':' list when the unit names several); the suite's own variables still come first, and
// without either the cache lies in the machine folder.
TEST_F(PathsTest, ServiceFoldersFromSystemdComeAfterTheSuitesOwn) {
  const std::string root = m_dirs.Root();
  struct Case {
    const char* name;
    const char* machineVar;  // null: unset
    std::string state;       // empty: unset
    std::string cache;       // empty: unset
    std::string machine, user, httpCache;
  };
  // Of a ':' list the first folder counts: "/s:/t" gives "/s". The suite's own variables beat
  // STATE_DIRECTORY but leave CACHE_DIRECTORY in force. In the last row the relative cache is
  // passed over, and the machine folder "/m/" keeps its final slash while the cache path below it
  // gets no second one.
  const std::vector<Case> cases = {
      {"state only", nullptr, root + "/s", "", root + "/s", root + "/s", root + "/s/HTTP Cache"},
      {"both, lists", nullptr, root + "/s:" + root + "/t", root + "/c:" + root + "/d", root + "/s",
       root + "/s", root + "/c"},
      {"own first", "/m", root + "/s", root + "/c", root + "/m", root + "/u", root + "/c"},
      {"relative cache ignored", "/m/", "rel/s", "rel/c", root + "/m/", root + "/u", root + "/m/HTTP Cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.machineVar != nullptr) {
      setenv("TZ_MACHINE_DIR", (root + c.machineVar).c_str(), 1);
      setenv("TZ_USER_DIR", (root + "/u").c_str(), 1);
    } else {
      unsetenv("TZ_MACHINE_DIR");
      unsetenv("TZ_USER_DIR");
    }
    // An empty field must unset the variable, because a value left from the previous row would
    // otherwise decide this one.
    c.state.empty() ? unsetenv("STATE_DIRECTORY") : setenv("STATE_DIRECTORY", c.state.c_str(), 1);
    c.cache.empty() ? unsetenv("CACHE_DIRECTORY") : setenv("CACHE_DIRECTORY", c.cache.c_str(), 1);
    EXPECT_EQ(MachineDir(), c.machine);
    EXPECT_EQ(UserDir(), c.user);
    EXPECT_EQ(CacheDir(), c.httpCache);
  }
}

TEST_F(PathsTest, NamespaceIsEmptyUnlessSet) {
  // Cleared first, since the environment the tests are started from may already have a value.
  unsetenv("TZ_NAMESPACE");
  EXPECT_EQ(Namespace(), "");
  setenv("TZ_NAMESPACE", "run-42", 1);
  EXPECT_EQ(Namespace(), "run-42");
}

}  // namespace
}  // namespace tz
