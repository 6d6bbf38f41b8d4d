// The manager's own settings in a scratch hive.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "TzOrrery/session/ManagerSettings.h"
#include "common/settings/PasswordText.h"
#include "platform/registry/Registry.h"
#include "tests/TzOrrery/OrreryTestSupport.h"

namespace {

using orrery_test::ScratchHive;

const std::string kServersKey = std::string(kManagerBaseKey) + "Servers";

// Reads the hive directly, past CManagerSettings, so a test sees what was really stored. The
// starting value is one no test expects, so a read that finds nothing cannot pass for a stored 0
// or 1.
uint32_t StoredDword(const std::string& key, const std::string& name) {
  uint32_t value = 0xDEADBEEF;
  tz::Registry::GetDword(tz::RegRoot::kUsers, key, name, &value);
  return value;
}

// The marker text sets a missing value apart from one stored as an empty string.
std::string StoredString(const std::string& key, const std::string& name) {
  std::string value = "<missing>";
  tz::Registry::GetString(tz::RegRoot::kUsers, key, name, &value);
  return value;
}

TEST(ManagerSettings, AFirstRunHasOneLocalEngineAndLeavesTheNegativeCountStored) {
  // Declared before the settings object, so the scratch hive is in place first and is torn down
  // last.
  ScratchHive hive;
  CManagerSettings settings;
  SavedServers servers;
  settings.ReadServers(&servers);
  ASSERT_EQ(servers.names, std::vector<std::string>{"localhost"});
  EXPECT_EQ(servers.ports, std::vector<int32_t>{913});
  EXPECT_EQ(servers.userIds, std::vector<std::string>{""});
  EXPECT_EQ(servers.passwords, std::vector<std::string>{""});
  // Reading stores the default count of -1, which marks a list that has not been saved yet. The
  // stored DWORD is unsigned, so 0xFFFFFFFF is cast back to compare as -1.
  EXPECT_EQ(static_cast<int32_t>(StoredDword(kServersKey, "Number of Servers")), -1);
  EXPECT_EQ(settings.GetCurrentServer(), "localhost");
  EXPECT_EQ(settings.GetCurrentServerPort(), 913);
}

// Writes five entries, then three over them with the middle name blank. The second write lowers
// the count but leaves entries 3 and 4 in the hive, so reading has to stop at the count and not at
// the first missing value.
TEST(ManagerSettings, EntriesWithoutANameAreSkippedAndOldEntriesBeyondTheCountAreIgnored) {
  ScratchHive hive;
  CManagerSettings settings;
  SavedServers five;
  for (int i = 0; i < 5; ++i) {
    five.names.push_back("engine" + std::to_string(i));
    five.ports.push_back(1000 + i);
    five.userIds.push_back("user" + std::to_string(i));
    five.passwords.push_back("pw" + std::to_string(i));
  }
  settings.WriteServers(five);
  SavedServers three = five;
  // The three string lists share one loop through pointers; the ports are integers and are resized
  // apart. The four lists are parallel, so they must keep equal lengths.
  for (auto* list : {&three.names, &three.userIds, &three.passwords}) list->resize(3);
  three.ports.resize(3);
  // Only the name goes; port 1001, user1 and pw1 are still there. Reading must drop the whole row,
  // or the remaining ports and passwords would slide onto the wrong engine.
  three.names[1].clear();
  settings.WriteServers(three);

  EXPECT_EQ(StoredString(kServersKey, "Server 0003"), "engine3") << "entries past the count stay";
  EXPECT_EQ(StoredString(kServersKey, "Server 0004"), "engine4");
  SavedServers read;
  settings.ReadServers(&read);
  EXPECT_EQ(read.names, (std::vector<std::string>{"engine0", "engine2"}));
  EXPECT_EQ(read.ports, (std::vector<int32_t>{1000, 1002}));
  EXPECT_EQ(read.userIds, (std::vector<std::string>{"user0", "user2"}));
  EXPECT_EQ(read.passwords, (std::vector<std::string>{"pw0", "pw2"}));
  // The current server is the last entry in the list, here index 2, and its port, user id and
  // password come from the same row.
  EXPECT_EQ(settings.GetCurrentServer(), "engine2");
  EXPECT_EQ(settings.GetCurrentServerPort(), 1002);
  EXPECT_EQ(settings.GetCurrentServerUserID(), "user2");
  EXPECT_EQ(settings.GetCurrentServerPassword(), "pw2");
}

TEST(ManagerSettings, RememberedPasswordsAreStoredEncipheredInAPrivateHive) {
  ScratchHive hive;
  CManagerSettings settings;
  SavedServers servers;
  servers.names = {"engine"};
  servers.ports = {913};
  servers.userIds = {"jo"};
  servers.passwords = {"s3cret"};
  settings.WriteServers(servers);

  const std::string stored = StoredString(kServersKey, "ServerPassword 0000");
  // Encoding the same text with the same key gives the same result, so the stored value can be
  // compared directly. Each password character takes 16 stored characters: 6 * 16 = 96 for this
  // one.
  EXPECT_EQ(stored, EncodePasswordText("Fox-Elk!MVRHarbour", "s3cret"));
  EXPECT_EQ(stored.size(), 6u * 16u);

  struct stat file {};
  ASSERT_EQ(stat(tz::Registry::HivePath(tz::RegRoot::kUsers).c_str(), &file), 0);
  // The mask strips the file type and leaves the permission bits: read and write for the owner and
  // nothing for group or others. The folder needs the search bit as well, hence 0700 below.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  struct stat folder {};
  const std::string hivePath = tz::Registry::HivePath(tz::RegRoot::kUsers);
  ASSERT_EQ(stat(hivePath.substr(0, hivePath.rfind('/')).c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// The lists run from oldest to newest. The move rotates all four by one place, so {old, middle,
// hangs} becomes {hangs, old, middle}, and the next start picks "middle" instead of the engine
// that hung.
TEST(ManagerSettings, AQuitWhileConnectingMovesTheNewestEngineToTheOldestPlaceWithItsDetails) {
  ScratchHive hive;
  CManagerSettings settings;
  SavedServers servers;
  servers.names = {"old", "middle", "hangs"};
  servers.ports = {1, 2, 3};
  servers.userIds = {"u1", "u2", "u3"};
  servers.passwords = {"p1", "p2", "p3"};
  settings.WriteServers(servers);
  settings.MoveNewestServerToOldest();
  SavedServers read;
  settings.ReadServers(&read);
  EXPECT_EQ(read.names, (std::vector<std::string>{"hangs", "old", "middle"}));
  EXPECT_EQ(read.ports, (std::vector<int32_t>{3, 1, 2}));
  EXPECT_EQ(read.userIds, (std::vector<std::string>{"u3", "u1", "u2"}));
  EXPECT_EQ(read.passwords, (std::vector<std::string>{"p3", "p1", "p2"}));
  EXPECT_EQ(settings.GetCurrentServer(), "middle");
}

TEST(ManagerSettings, ReadsWriteTheirDefaultsBack) {
  ScratchHive hive;
  CManagerSettings settings;
  const std::string view = std::string(kManagerBaseKey) + "View";
  // The getters run while the array is being built, so got already holds each result, and each
  // default has been written, before the loop looks into the hive.
  struct Case {
    int32_t got;
    const char* key;
    const char* name;
    int32_t expected;
  };
  const Case cases[] = {
      {settings.GetTooltips(), "View", "Tooltips", 1},
      {settings.GetLastSelected(), "View", "LastSelected", 1},
      {settings.GetLastSelectedSub(), "View", "LastSelectedSub", 0},
      {settings.GetExpand(6, 0), "View", "Expand06", 0},
      {settings.GetExpand(65, 1), "View", "Expand65", 1},
      {settings.GetListStyle(), "View", "List", 48},
      {settings.GetSplitterColumnWidth(), "View", "SplitterColumnWidth1", 200},
      {settings.GetButtonsInMenu(), "View", "Buttons In Menu", 1},
      {settings.GetFlatToolBar(), "View", "FlatToolBar", 1},
      {settings.GetFlatToolBarDefault(), "View", "FlatToolBar Default", 1},
      {settings.GetArrangeBy("Banned Sites"), "View\\Banned Sites", "ArrangeBy", -1},
      {settings.GetColumnWidth("Banned Sites", 2, 120), "View\\Banned Sites", "Column 2 Width", 120},
      {settings.GetWhenStarting(), "Setup", "When Starting", 0},
      {settings.GetMruSize(), "Setup", "MRU Size", 4},
      {settings.GetMaster(), "Settings", "Master", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.expected) << c.name;
    // The expected values are signed and the store holds unsigned DWORDs, so the cast lets a
    // default such as ArrangeBy's -1 match. Node numbers are padded to two digits in the value
    // names, as in Expand06.
    EXPECT_EQ(static_cast<int32_t>(StoredDword(std::string(kManagerBaseKey) + c.key, c.name)), c.expected)
        << c.name << " was not written back";
  }
  // One call stores both the node and its sub-item, which the two getters read back separately.
  settings.SetLastSelected(25, 156);
  EXPECT_EQ(settings.GetLastSelected(), 25);
  EXPECT_EQ(settings.GetLastSelectedSub(), 156);
}

TEST(ManagerSettings, AdImportDirKeepsTheFolderWithOneTrailingSeparator) {
  ScratchHive hive;
  CManagerSettings settings;
  // With no folder saved yet, the directory comes from TMPDIR and gains the trailing separator
  // that the variable lacks.
  setenv("TMPDIR", "/scratch/tmp", 1);
  EXPECT_EQ(settings.GetAdImportDir(), "/scratch/tmp/");
  unsetenv("TMPDIR");
  // The setter is given the path of the chosen file and keeps only the part up to the last
  // separator.
  settings.SetAdImportDir("/home/jo/Import/Corvantile.AdSites");
  EXPECT_EQ(settings.GetAdImportDir(), "/home/jo/Import/");
  // Stored directly to get past the setter, so the reader itself must reduce the two trailing
  // separators to one.
  tz::Registry::SetString(tz::RegRoot::kUsers, std::string(kManagerBaseKey) + "Settings", "AdImportDir",
                          "/home/jo/Import//");
  EXPECT_EQ(settings.GetAdImportDir(), "/home/jo/Import/");
}

TEST(ManagerSettings, WritingATextWithNoValueNameDeletesTheSection) {
  ScratchHive hive;
  CManagerSettings settings;
  settings.SetMostRecentServer(1, "newest");
  settings.SetMostRecentServer(2, "older");
  EXPECT_EQ(StoredString(std::string(kManagerBaseKey) + "Most Recent Servers", "Server 1"), "newest");
  // An empty value name addresses the section itself, so the call removes the key with both
  // servers in it rather than storing an empty value.
  settings.WriteString("Most Recent Servers", "", "");
  EXPECT_FALSE(
      tz::Registry::KeyExists(tz::RegRoot::kUsers, std::string(kManagerBaseKey) + "Most Recent Servers"));
  EXPECT_EQ(settings.GetMostRecentServer(2), "");
}

TEST(ManagerSettings, WindowPositionAndToolBarStateRoundTrip) {
  ScratchHive hive;
  CManagerSettings settings;
  TzRect rect{10, 20, 630, 460};
  // The rectangle is both input and output: with nothing stored it comes back unchanged, so
  // callers must fill in their default position before the call.
  settings.LoadWindowPosition(&rect);
  EXPECT_EQ(rect.right, 630) << "the given rectangle is the default";
  settings.SaveWindowPosition(TzRect{1, 2, 3, 4});
  // Starts as all zeros, so the numbers checked below can only have come from the store.
  TzRect read{};
  settings.LoadWindowPosition(&read);
  EXPECT_EQ(read.left, 1);
  EXPECT_EQ(read.bottom, 4);
  std::string state;
  // A missing state is reported by the return value, which lets a first run be told from a saved
  // layout.
  EXPECT_FALSE(settings.GetToolBarState(&state));
  // The explicit length matters: the state is binary with a zero byte in the middle, and storing
  // it as a C string would cut it to one byte.
  settings.SetToolBarState(std::string("\x01\x00\x02", 3));
  ASSERT_TRUE(settings.GetToolBarState(&state));
  EXPECT_EQ(state, std::string("\x01\x00\x02", 3));
}

}  // namespace
