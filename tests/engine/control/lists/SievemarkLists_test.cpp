// The engine's category lists on their own: list files written into a machine folder, the
// built categoriser library, the load thread and its hand-over, with the settings read from
// the test's own hive.
#include "engine/control/lists/SievemarkLists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/settings/SettingsStore.h"
#include "engine/control/settings/EngineSettings.h"
#include "engine/seams/EngineStrings.h"
#include "platform/core/Clock.h"
#include "platform/registry/Registry.h"
#include "tests/support/TempFolder.h"
#include "urlgrade/tools/ListWriter.h"

namespace {

// Seconds in a day. WriteList takes whole days off the wall clock with it: a list 31 days old is
// dated 31 * 86400 = 2678400 seconds back.
constexpr int64_t kDay = 86400;

// Paths and the categories that the basic list gives them; the resolved list alone bans
// the last one (category 5).
const char kListText[] =
    "127.0.0.1/CAT2 2\n"
    "127.0.0.1/CAT3 3\n"
    "127.0.0.1/APPROVED 3\n"
    "127.0.0.1/RESOLVED 2\n";
// The basic list puts this same path in category 2. With only bit 5 banned, a refusal of it can
// therefore come from this list alone.
const char kResolvedText[] = "127.0.0.1/RESOLVED 5\n";

class SievemarkListsTest : public ::testing::Test {
 protected:
  // The folder and the library path have to be set before a test calls RestartSievemarkLoader or
  // TryListFile. If the temporary folder could not be made, the assertion ends the test before
  // anything is written.
  void SetUp() override {
    ASSERT_TRUE(m_home.Made());
    m_lists.SetFolders(m_home.MachineDir(), std::string());
    m_lists.SetLibraryCandidates({TZ_URLGRADE_LIBRARY});
  }

  // A list dated `daysBack` days ago, written by the list writer into the engine's folder.
  void WriteList(const char* name, const std::string& text, int64_t daysBack = 1) {
    urlgrade::ListWriter writer;
    std::string error;
    const int64_t date = tz::WallTime() - daysBack * kDay;
    // The date line is joined straight onto `text`, so `text` has to end with a line break, as
    // kListText does. A failed assertion returns from this helper only, which is why callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(writer.AddText(text + "date " + std::to_string(date) + "\n", &error)) << error;
    ASSERT_TRUE(writer.WriteFile(Path(name), true, &error)) << error;
  }
  std::string Path(const char* name) const { return m_home.MachineDir() + "/" + name; }

  // Writes one value to the hive and then reads the section again. Without the second step the
  // lists would go on deciding by the values loaded before.
  void SetDword(const char* name, uint32_t value) {
    ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers,
                                       std::string(kCorvantileBaseKey) + kSievemarkSection, name, value));
    m_settings.LoadSievemarkSettings();
  }

  // Waits (bounded) until no load runs.
  bool WaitIdle() {
    // 3000 rounds of 10 ms give a load at least 30 seconds. A timeout comes back as false and
    // fails nothing by itself, so callers have to assert the result.
    for (int i = 0; i < 3000; ++i) {
      if (!m_lists.IsLoaderBusy()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Returns a copy made under the lock that the warning hook also takes, so a caller can compare
  // it while the hook goes on appending.
  std::vector<uint32_t> Warnings() {
    std::lock_guard<std::mutex> lock(m_warningLock);
    return m_warnings;
  }

  // The hooks hold `this` and write to the fixture's counters and warning list, so they may be
  // called only while those members exist.
  CSievemarkLists::Hooks MakeHooks() {
    CSievemarkLists::Hooks hooks;
    hooks.isApprovedUrl = [this](const std::string& url) {
      ++m_approvedAsked;
      return url.find("approved") != std::string::npos;
    };
    hooks.postWarning = [this](uint32_t id) {
      std::lock_guard<std::mutex> lock(m_warningLock);
      m_warnings.push_back(id);
    };
    hooks.listsReady = [this] { ++m_handOvers; };
    return hooks;
  }

  testsupport::TempHome m_home{"tzsievemark"};
  CEngineSettings m_settings;
  std::atomic<int> m_handOvers{0};
  std::atomic<int> m_approvedAsked{0};
  std::mutex m_warningLock;
  std::vector<uint32_t> m_warnings;
  // Declared last because members are built in this order and destroyed in reverse. The lists get
  // m_settings and hooks that use the counters, the lock and the vector, so those must exist first
  // and go last.
  CSievemarkLists m_lists{m_settings, MakeHooks()};
};

TEST_F(SievemarkListsTest, WithoutAPairEveryUrlPassesAndNothingIsKnown) {
  // All 32 bits are set, so every category is banned and the URL can pass only because there is no
  // pair to ask.
  ASSERT_NO_FATAL_FAILURE(SetDword("BannedCategories", 0xFFFFFFFF));
  EXPECT_TRUE(m_lists.IsUrlAllowedBySievemark("127.0.0.1/cat3/page.html"));
  EXPECT_FALSE(m_lists.AreSievemarkListsLoaded());
  EXPECT_FALSE(m_lists.IsLoaderBusy());
  EXPECT_EQ(m_lists.GetBasicListState(), 0);
  EXPECT_EQ(m_lists.GetAddressListState(), 0);
  EXPECT_EQ(m_lists.IsProfessionalList(), 0);
  EXPECT_EQ(m_lists.GetBasicListFileTime(), std::nullopt);
  EXPECT_EQ(m_lists.GetAddressListFileTime(), std::nullopt);
  std::string path;
  int64_t time = 0;
  bool professional = true;
  EXPECT_FALSE(m_lists.GetListFile(1, &path, &time, &professional));
  m_lists.UnloadSievemarkLists();  // nothing to wait for
  EXPECT_EQ(m_handOvers.load(), 0);
}

// What the pair in use answers under the settings in memory at the moment of the check.
struct CheckCase {
  const char* name;
  uint32_t enable;
  uint32_t banned;
  uint32_t checkIp;
  const char* url;
  bool allowed;
};

// The pair is loaded once and the cases change only the settings, so a change has to take effect
// without another load.
TEST_F(SievemarkListsTest, ALoadedPairDecidesUnderTheSettingsInMemory) {
  ASSERT_NO_FATAL_FAILURE(WriteList("ugcontrol", kListText));
  ASSERT_NO_FATAL_FAILURE(WriteList("ugcntldr", kResolvedText));
  m_lists.RestartSievemarkLoader();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(m_handOvers.load(), 1);
  ASSERT_TRUE(m_lists.AreSievemarkListsLoaded());
  EXPECT_EQ(m_lists.GetBasicListState(), CSievemarkFilter::kStateLoaded);
  EXPECT_EQ(m_lists.GetAddressListState(), CSievemarkFilter::kStateLoaded);
  EXPECT_TRUE(m_lists.GetBasicListFileTime().has_value());

  // A category is banned by the bit of its number. 1u << 3 is 8: it refuses cat3 (category 3) and
  // lets cat2 (category 2) through. 1u << 5 is 32: the resolved path is refused only where CheckIP
  // lets the second list, which says 5, be used, as the basic list says 2.
  const CheckCase cases[] = {
      {"BannedCategory", 1, 1u << 3, 1, "127.0.0.1/cat3/page.html", false},
      {"OtherCategory", 1, 1u << 3, 1, "127.0.0.1/cat2/page.html", true},
      {"CheckOff", 0, 1u << 3, 1, "127.0.0.1/cat3/page.html", true},
      {"NothingBanned", 1, 0, 1, "127.0.0.1/cat3/page.html", true},
      {"ApprovedSite", 1, 1u << 3, 1, "127.0.0.1/approved/page.html", true},
      {"ResolvedListBans", 1, 1u << 5, 1, "127.0.0.1/resolved/page.html", false},
      {"ResolvedListUnused", 1, 1u << 5, 0, "127.0.0.1/resolved/page.html", true},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes all three values, so none depends on what the case before it left in the
    // hive.
    ASSERT_NO_FATAL_FAILURE(SetDword("EnableSievemark", c.enable));
    ASSERT_NO_FATAL_FAILURE(SetDword("BannedCategories", c.banned));
    ASSERT_NO_FATAL_FAILURE(SetDword("CheckIP", c.checkIp));
    // Set back for each case, since the limit below is for a single check. Zero questions are fine
    // as well, for example when the check is off.
    m_approvedAsked = 0;
    EXPECT_EQ(m_lists.IsUrlAllowedBySievemark(c.url), c.allowed);
    EXPECT_LE(m_approvedAsked.load(), 1) << "the site list is asked once for both lists";
  }

  // What a download reads of the files in use.
  std::string path;
  int64_t time = 0;
  // Starts as the opposite of the expected answer, so a GetListFile that left it alone would fail
  // the check below.
  bool professional = true;
  ASSERT_TRUE(m_lists.GetListFile(1, &path, &time, &professional));
  EXPECT_EQ(path, Path("ugcontrol"));
  EXPECT_EQ(time, *m_lists.GetBasicListFileTime());
  EXPECT_FALSE(professional);
  ASSERT_TRUE(m_lists.GetListFile(2, &path, &time, &professional));
  EXPECT_EQ(path, Path("ugcntldr"));

  m_lists.UnloadSievemarkLists();
  EXPECT_FALSE(m_lists.AreSievemarkListsLoaded());
  EXPECT_TRUE(m_lists.IsUrlAllowedBySievemark("127.0.0.1/cat3/page.html"));
}

// Both restarts must lead to a hand-over of their own: a second request that was dropped or merged
// into the running load would leave the count at 1.
TEST_F(SievemarkListsTest, ARestartDuringALoadFollowsItsHandOverAndUnloadWaitsForTheLoad) {
  ASSERT_NO_FATAL_FAILURE(SetDword("BannedCategories", 1u << 3));
  ASSERT_NO_FATAL_FAILURE(WriteList("ugcontrol", kListText));
  m_lists.RestartSievemarkLoader();
  m_lists.RestartSievemarkLoader();  // the first load runs still: this one follows it
  EXPECT_TRUE(m_lists.IsLoaderBusy());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(m_handOvers.load(), 2);
  EXPECT_FALSE(m_lists.IsUrlAllowedBySievemark("127.0.0.1/cat3/page.html"));
  EXPECT_TRUE(m_lists.IsUrlAllowedBySievemark("127.0.0.1/cat2/page.html"));

  // New files: the pair they make replaces the one in use at its hand-over.
  ASSERT_NO_FATAL_FAILURE(WriteList("ugcontrol", "127.0.0.1/CAT2 3\n"));
  m_lists.RestartSievemarkLoader();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(m_handOvers.load(), 3);
  // The new file has CAT2 in category 3 and no CAT3 at all. With bit 3 still banned, both answers
  // turn round, which shows that nothing of the old pair is still asked.
  EXPECT_FALSE(m_lists.IsUrlAllowedBySievemark("127.0.0.1/cat2/page.html"));
  EXPECT_TRUE(m_lists.IsUrlAllowedBySievemark("127.0.0.1/cat3/page.html"));

  // Unload right behind a restart waits for that load's hand-over, then drops the pair.
  m_lists.RestartSievemarkLoader();
  m_lists.UnloadSievemarkLists();
  // No WaitIdle comes before this, so the count can be 4 here only if UnloadSievemarkLists itself
  // waited for the load.
  EXPECT_EQ(m_handOvers.load(), 4);
  EXPECT_FALSE(m_lists.IsLoaderBusy());
  EXPECT_FALSE(m_lists.AreSievemarkListsLoaded());
}

// The warnings about a list's age: each shown once for the life of the lists, and none once
// they were suppressed (lists fetched just now).
struct WarningCase {
  const char* name;
  int64_t daysBack;
  bool suppress;
  // The exact warnings expected after two loads, in order. An expired list gives the expired
  // warning alone, not the one for old lists as well.
  std::vector<uint32_t> warnings;
};

// GoogleTest finds this overload by the argument's type and prints the case name in its messages
// instead of the bytes of the struct.
void PrintTo(const WarningCase& c, std::ostream* out) {
  *out << c.name;
}

class SievemarkListsWarningTest : public SievemarkListsTest,
                                  public ::testing::WithParamInterface<WarningCase> {};

TEST_P(SievemarkListsWarningTest, EachWarningComesOnceUnlessSuppressed) {
  const WarningCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(WriteList("ugcontrol", kListText, c.daysBack));
  // Has to come before the first load, because a warning once posted stays in m_warnings.
  if (c.suppress) m_lists.SuppressWarnings();
  // The second load reads the same file with the same age. A warning given per load would then
  // stand twice in the vector and fail the comparison.
  for (int load = 0; load < 2; ++load) {
    m_lists.RestartSievemarkLoader();
    ASSERT_TRUE(WaitIdle());
  }
  EXPECT_EQ(Warnings(), c.warnings);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Ages, SievemarkListsWarningTest,
    ::testing::Values(WarningCase{"Fresh", 1, false, {}},
                      WarningCase{"Old", 31, false, {engine_strings::kSievemarkListsOld}},
                      WarningCase{"OldSuppressed", 31, true, {}},
                      WarningCase{"Expired", 61, false, {engine_strings::kSievemarkListExpired}},
                      WarningCase{"ExpiredSuppressed", 61, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SievemarkListsTest, ADownloadedFileIsTriedInAScratchServiceAndTheLocationFollowsTheServer) {
  ASSERT_NO_FATAL_FAILURE(WriteList("downloaded", kListText));
  EXPECT_EQ(m_lists.TryListFile(Path("downloaded")), 0);
  {
    // The inner block closes the stream, which puts the bytes in the file before TryListFile reads
    // it.
    std::ofstream garbage(Path("garbage"), std::ios::binary);
    garbage << "not a list";
  }
  const int32_t refused = m_lists.TryListFile(Path("garbage"));
  EXPECT_NE(refused, 0);
  EXPECT_NE(refused, 1012);
  EXPECT_FALSE(m_lists.AreSievemarkListsLoaded()) << "a trial load is no hand-over";

  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers,
                                      std::string(kCorvantileBaseKey) + kSievemarkSection, "ListServer",
                                      "lists.example"));
  // The string was written straight to the hive, without the helper that reloads, so the settings
  // in memory have to be read again here.
  m_settings.LoadSievemarkSettings();
  EXPECT_EQ(m_lists.ListLocation(), "http://lists.example/ControlLists/");
}

TEST_F(SievemarkListsTest, WithoutTheCategoriserEveryUrlPasses) {
  ASSERT_NO_FATAL_FAILURE(SetDword("BannedCategories", 1u << 3));
  ASSERT_NO_FATAL_FAILURE(WriteList("ugcontrol", kListText));
  // Replaces the candidate from SetUp with a path in the test's own folder, where no library was
  // put.
  m_lists.SetLibraryCandidates({m_home.MachineDir() + "/liburlgrade.so"});
  m_lists.RestartSievemarkLoader();
  ASSERT_TRUE(WaitIdle());
  // A load that finds no library still ends in a hand-over, so a hand-over alone does not mean
  // that lists are loaded.
  EXPECT_EQ(m_handOvers.load(), 1);
  EXPECT_FALSE(m_lists.AreSievemarkListsLoaded());
  // Category 3 is banned and the list file is there, so this URL passes only because the
  // categoriser is missing.
  EXPECT_TRUE(m_lists.IsUrlAllowedBySievemark("127.0.0.1/cat3/page.html"));
}

}  // namespace
