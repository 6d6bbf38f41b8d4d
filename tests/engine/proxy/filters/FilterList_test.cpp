/*
 * Exercises the two kinds of CFilterList, one that refuses prefetching and one that forces a
 * check, against files in a temporary folder. A test opens a list through the fixture, edits or
 * queries it, and compares the file with bytes rebuilt from what SendAll reports. Both lists take
 * handles from one CRecordHandles and read their case rule from the shared settings through a
 * callback. Closing a list can write its file, so several tests put it in an inner block and read
 * the disk afterwards. The last test edits a pattern while 32 threads match against it.
 */
#include "engine/proxy/filters/FilterList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/records/RecordHandles.h"
#include "engine/control/settings/EngineSettings.h"
#include "platform/core/StringTable.h"
#include "tests/common/records/RecordingSink.h"
#include "tests/engine/proxy/records/FilterBytes.h"
#include "tests/support/TempFolder.h"

namespace {

// Holds one SendAll call. The handle passed beside the record and the id inside it are kept apart
// so that a test can compare them.
struct Sent {
  int32_t code;
  uint32_t handle;
  std::string pattern;
  uint32_t objectId;
};

// Copies what it needs from each record during the callback, so the result does not depend on the
// list afterwards. A record that is not a CFilter makes the reference cast throw.
std::vector<Sent> SendAll(const CFilterList& list) {
  std::vector<Sent> sent;
  list.SendAll([&](int32_t code, uint32_t handle, const CTzObject& record) {
    const auto& filter = dynamic_cast<const CFilter&>(record);
    sent.push_back({code, handle, filter.m_pattern, filter.GetObjectId()});
  });
  return sent;
}

// Keeps list order and repeated patterns, which the comparison with the built-in patterns relies
// on.
std::vector<std::string> Patterns(const CFilterList& list) {
  std::vector<std::string> patterns;
  for (const Sent& sent : SendAll(list)) patterns.push_back(sent.pattern);
  return patterns;
}

// The list file the records of `list` make, as the list writes it.
std::string ExpectedFile(const CFilterList& list) {
  // Read once, so the count and the records written below come from the same state of the list.
  const std::vector<Sent> sent = SendAll(list);
  Bytes bytes;
  bytes.U32(1).U32(static_cast<uint32_t>(sent.size()));
  // Each record is its base with the handle, the number 1 and the pattern. The handles come from
  // the running list, so this text fits the file that this list writes, not that of a later one.
  for (const Sent& filter : sent) bytes.Base(filter.handle).U32(1).Text(filter.pattern);
  return bytes.Get();
}

// Stands in for the disk: while error is 0 writes go through to the real file operations,
// otherwise that errno value is returned and nothing is written. A test can therefore open a list
// normally and start the failure later.
class FailingWrites : public CFileOps {
 public:
  int error = 0;
  int Write(int fd, const char* data, size_t size) override {
    return error ? error : CFileOps::Write(fd, data, size);
  }
};

class FilterListTest : public ::testing::Test {
 protected:
  FilterListTest() { tz::RegisterStrings(kDataFileStrings); }

  // The setting is read inside the callback, at the time of a match, so changing m_settings
  // affects a list that is already open. The callback holds the fixture's address, so a list must
  // not outlive the test.
  std::unique_ptr<CFilterList> OpenPrefetch(CFileOps* ops = nullptr) {
    return CFilterList::CreatePrefetchFilters(
        m_base, [this] { return m_settings.Get(EngineDword::kFilterIgnoreCase) != 0; }, &m_sink, m_handles,
        ops);
  }
  // Same construction as the prefetch list but with its own setting; the two case rules can
  // differ.
  std::unique_ptr<CFilterList> OpenAlwaysCheck() {
    return CFilterList::CreateAlwaysCheckFilters(
        m_base, [this] { return m_settings.Get(EngineDword::kAlwaysCheckIgnoreCase) != 0; }, &m_sink,
        m_handles);
  }
  bool Exists(const std::string& path) const { return std::filesystem::exists(path); }

  testsupport::TempHome m_folder;
  std::string m_base = m_folder / "Corvantile";
  std::string m_prefetchFile = m_base + ".Filters";
  CEngineSettings m_settings;
  RecordingSink m_sink;
  // Shared by all lists of a test, including one reopened on the same file, which is why handles
  // do not repeat between them.
  CRecordHandles m_handles;
};

TEST_F(FilterListTest, AFreshEngineHasTheBuiltInPatternsInOrderAndWritesThemAtShutDown) {
  // Order matters, and "*.rar*" stands in the list twice: the built-in patterns are not reduced to
  // distinct ones, which gives 34 records.
  const std::vector<std::string> prefetch = {
      "*.zip",    "*.hqx",        "*.z",    "*.exe",  "*.mov",        "*.ra",         "*.ram",
      "*.rm",     "*.au",         "*.wav",  "*.pdf",  "*.dll",        "*.pl",         "*logoff*",
      "*logout*", "*javascript*", "*add=*", "*qty=",  "*quantity=*",  "*artikelnr=*", "*edc=*",
      "*.cgi*",   "*.mp3*",       "*.rar*", "*.avi*", "*.asf*",       "*.asx*",       "*.wma*",
      "*.m3u*",   "*.rpm*",       "*.rar*", "*cart*", "*modedelete*", "*additem*"};
  const std::vector<std::string> alwaysCheck = {"*.asp*",   "*.cfm*",  "*.cfml*", "*.dbm*", "*.dbml*",
                                                "*.dhtml*", "*.dhtm*", "*.exe*",  "*.dll*"};
  // Declared outside the block because the expected bytes need the open lists, while the files
  // appear when those lists are destroyed.
  std::string expectedPrefetch;
  std::string expectedAlwaysCheck;
  {
    auto prefetchList = OpenPrefetch();
    auto alwaysCheckList = OpenAlwaysCheck();
    EXPECT_EQ(prefetchList->GetPath(), m_base + ".Filters");
    EXPECT_EQ(alwaysCheckList->GetPath(), m_base + ".ACF");
    EXPECT_EQ(Patterns(*prefetchList), prefetch);
    EXPECT_EQ(Patterns(*alwaysCheckList), alwaysCheck);

    std::vector<uint32_t> handles;
    for (const Sent& sent : SendAll(*prefetchList)) {
      EXPECT_EQ(sent.code, 30);
      EXPECT_NE(sent.handle, 0u);
      EXPECT_EQ(sent.objectId, sent.handle);
      handles.push_back(sent.handle);
    }
    for (const Sent& sent : SendAll(*alwaysCheckList)) {
      EXPECT_EQ(sent.code, 43);
      handles.push_back(sent.handle);
    }
    // Sorting puts equal handles next to each other, so one adjacent search finds a repeat within
    // a list or between the two.
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end()) << "handles repeat";

    // Nothing is written until the first change or the shut-down; a missing file is no error.
    EXPECT_FALSE(Exists(m_base + ".Filters"));
    EXPECT_TRUE(m_sink.reports.empty());
    expectedPrefetch = ExpectedFile(*prefetchList);
    expectedAlwaysCheck = ExpectedFile(*alwaysCheckList);
  }
  EXPECT_EQ(ReadFile(m_base + ".Filters"), expectedPrefetch);
  EXPECT_EQ(ReadFile(m_base + ".ACF"), expectedAlwaysCheck);
  // Spot-check the layout itself: version, count, then the first record.
  EXPECT_EQ(expectedPrefetch.substr(0, 8), Bytes().U32(1).U32(34).Get());
  // Skips 8 bytes of version and count and 8 bytes of record base. The 10 bytes compared are the
  // 4-byte number, one length byte and the five characters of "*.zip".
  EXPECT_EQ(expectedPrefetch.substr(8 + 8, 10), Bytes().U32(1).Text("*.zip").Get());
}

// A save moves the previous file to ".Backup". The first Add has no file to move; the Modify after
// it does, so the backup exists from then on and can show whether a later call saved.
TEST_F(FilterListTest, EditsSaveAtOnceAndUnknownHandlesChangeNothing) {
  auto list = OpenPrefetch();
  const size_t builtIn = Patterns(*list).size();

  auto added = list->Add(std::make_unique<CFilter>("*.iso"));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->m_pattern, "*.iso");
  EXPECT_NE(added->GetObjectId(), 0u);
  EXPECT_EQ(Patterns(*list).back(), "*.iso");
  EXPECT_EQ(ReadFile(m_prefetchFile), ExpectedFile(*list));

  // A new filter has id 0, so the stored handle must be copied in before Modify can find its
  // target.
  CFilter change("*.img");
  change.SetObjectId(added->GetObjectId());
  auto changed = list->Modify(change);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->GetObjectId(), added->GetObjectId());
  EXPECT_EQ(changed->m_pattern, "*.img");
  EXPECT_EQ(ReadFile(m_prefetchFile), ExpectedFile(*list));
  EXPECT_TRUE(Exists(m_prefetchFile + ".Backup"));

  // Unknown handles: no change and no save (the backup would have rotated).
  const std::string onDisk = ReadFile(m_prefetchFile);
  const std::string backup = ReadFile(m_prefetchFile + ".Backup");
  CFilter stranger("*");
  // Far enough above the newest handle that no stored filter has it.
  stranger.SetObjectId(added->GetObjectId() + 1000);
  EXPECT_EQ(list->Modify(stranger), nullptr);
  EXPECT_EQ(list->Delete(stranger.GetObjectId()), 0u);
  EXPECT_EQ(list->Modify(CFilter("*")), nullptr);  // id 0 names no stored filter
  EXPECT_EQ(list->Delete(0), 0u);
  EXPECT_EQ(ReadFile(m_prefetchFile), onDisk);
  EXPECT_EQ(ReadFile(m_prefetchFile + ".Backup"), backup);
  EXPECT_EQ(Patterns(*list).size(), builtIn + 1);

  EXPECT_EQ(list->Delete(added->GetObjectId()), added->GetObjectId());
  EXPECT_EQ(Patterns(*list).size(), builtIn);
  EXPECT_EQ(ReadFile(m_prefetchFile), ExpectedFile(*list));
  // A null filter is refused with an exception, unlike an unknown handle, which gives a null or 0
  // result.
  EXPECT_THROW(list->Add(nullptr), std::invalid_argument);
}

TEST_F(FilterListTest, AReloadedListKeepsItsPatternsUnderFreshHandles) {
  std::vector<Sent> before;
  {
    // The built-in patterns are deleted one at a time, and the list is asked for its new first
    // handle on each turn.
    auto list = OpenPrefetch();
    while (!Patterns(*list).empty()) list->Delete(SendAll(*list).front().handle);
    list->Add(std::make_unique<CFilter>("*a*"));
    list->Add(std::make_unique<CFilter>("*b*"));
    before = SendAll(*list);
  }
  auto list = OpenPrefetch();
  const std::vector<Sent> after = SendAll(*list);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(Patterns(*list), (std::vector<std::string>{"*a*", "*b*"}));
  // A loaded record gets the next free handle instead of the one in its file. Both new handles are
  // therefore above the last one given out before the reload, and a client must not keep handles
  // across a reload.
  for (size_t i = 0; i < 2; ++i) EXPECT_GT(after[i].handle, before[1].handle);
}

TEST_F(FilterListTest, MatchesFollowTheListAndTheCaseSetting) {
  struct Case {
    const char* url;
    bool ignoreCase;
    bool prefetchAllowed;
  };
  const Case cases[] = {
      {"http://host/file.zip", true, false},
      {"http://host/FILE.ZIP", true, false},
      {"http://host/FILE.ZIP", false, true},
      {"http://host/page.html", true, true},
      {"http://shop/buy?qty=", true, false},
      {"http://shop/buy?qty=2", true, true},  // "*qty=" has no closing star
      {"http://host/a.rar?x", true, false},
      {"http://host/Logout.html", true, false},
  };
  // Opened once for all rows, so a row passes only if the list reads the case setting anew at each
  // question.
  auto list = OpenPrefetch();
  for (const Case& c : cases) {
    // The last digit is the value: "11" reads back as 1 and "10" as 0, which the next check
    // confirms before the list is asked.
    m_settings.SetPrefetchSetting(std::string("FilterIgnoreCase 1") + (c.ignoreCase ? "1" : "0"));
    ASSERT_EQ(m_settings.Get(EngineDword::kFilterIgnoreCase), c.ignoreCase ? 1 : 0);
    EXPECT_EQ(list->IsPrefetchAllowed(c.url), c.prefetchAllowed) << c.url << " ignore case " << c.ignoreCase;
    // Match takes the case rule as an argument and tells whether a pattern hit. That is the
    // reverse of whether prefetching is allowed: "FILE.ZIP" hits "*.zip" with case ignored, so
    // Match is true and prefetching is refused.
    EXPECT_EQ(list->Match(c.url, c.ignoreCase), !c.prefetchAllowed) << c.url;
  }

  // The always-check list asks its own setting.
  auto alwaysCheck = OpenAlwaysCheck();
  // Makes the prefetch list case-sensitive. "Cart.ASP" still hits "*.asp*" afterwards, so the
  // other list does not read this setting.
  m_settings.SetPrefetchSetting("FilterIgnoreCase 10");
  EXPECT_TRUE(alwaysCheck->MustAlwaysCheck("/shop/Cart.ASP?id=1"));
  m_settings.SetCacheSetting("AlwaysCheckIgnoreCase 10");
  EXPECT_FALSE(alwaysCheck->MustAlwaysCheck("/shop/Cart.ASP?id=1"));
  EXPECT_TRUE(alwaysCheck->MustAlwaysCheck("/shop/cart.asp?id=1"));
  EXPECT_FALSE(alwaysCheck->MustAlwaysCheck("/index.html"));
}

TEST_F(FilterListTest, EmptyListsAllowEveryLinkAndForceNoCheck) {
  // Version 1 with a count of 0 is a valid file. A user who deleted all patterns keeps an empty
  // list; the built-in ones come back only when no file can be read.
  WriteFile(m_prefetchFile, Bytes().U32(1).U32(0).Get());
  WriteFile(m_base + ".ACF", Bytes().U32(1).U32(0).Get());
  auto prefetch = OpenPrefetch();
  auto alwaysCheck = OpenAlwaysCheck();
  EXPECT_TRUE(Patterns(*prefetch).empty());
  EXPECT_TRUE(prefetch->IsPrefetchAllowed("http://host/file.zip"));
  EXPECT_FALSE(alwaysCheck->MustAlwaysCheck("/page.asp"));
}

TEST_F(FilterListTest, ADamagedFileIsSetAsideAndItsBackupLoads) {
  const std::string good = Bytes().U32(1).U32(1).Base(3).U32(1).Text("*.good").Get();
  // The count promises two records and one follows, so reading ends at the place where the second
  // should start.
  const std::string damaged = Bytes().U32(1).U32(2).Base(3).U32(1).Text("*.cut").Get();  // one record short
  WriteFile(m_prefetchFile, damaged);
  WriteFile(m_prefetchFile + ".Backup", good);
  auto list = OpenPrefetch();
  EXPECT_EQ(Patterns(*list), std::vector<std::string>{"*.good"});
  EXPECT_EQ(ReadFile(m_prefetchFile + ".Bad"), damaged);
  EXPECT_EQ(ReadFile(m_prefetchFile), good);
  ASSERT_FALSE(m_sink.reports.empty());
  EXPECT_EQ(m_sink.reports.front().kind, kErrorArchive);
  EXPECT_NE(m_sink.reports.front().code, 0);
}

TEST_F(FilterListTest, WithNoReadableFileOrBackupTheBuiltInPatternsStay) {
  // Promises five records and holds none, and no backup exists to fall back on.
  WriteFile(m_prefetchFile, Bytes().U32(1).U32(5).Get());
  auto list = OpenPrefetch();
  EXPECT_EQ(Patterns(*list), CFilterList::PrefetchDefaults());
  EXPECT_NE(list->GetLastFileError(), 0);
  EXPECT_TRUE(Exists(m_prefetchFile + ".Bad"));
}

TEST_F(FilterListTest, AFailedSaveIsReportedAndTheListStaysAsEdited) {
  // Declared before the list so that it is destroyed after it; closing the list may still write
  // through it.
  FailingWrites ops;
  auto list = OpenPrefetch(&ops);
  // Set after opening, so that the save made by Add is the first write to fail.
  ops.error = ENOSPC;
  list->Add(std::make_unique<CFilter>("*.big"));
  EXPECT_EQ(Patterns(*list).back(), "*.big");
  EXPECT_NE(list->GetLastFileError(), 0);
  EXPECT_FALSE(Exists(m_prefetchFile));
  std::vector<int32_t> kinds;
  for (const auto& report : m_sink.reports) kinds.push_back(report.kind);
  // The order is part of the check: the file error, then the sink's disk-full call, then the
  // disk-full error.
  EXPECT_EQ(kinds, (std::vector<int32_t>{kErrorFile, RecordingSink::kDiskFullCall, kErrorDiskFull}));

  ops.error = 0;
  // The edit stayed in memory, so saving again needs no repeated Add, and success sets the last
  // file error back to 0.
  EXPECT_TRUE(list->Save());
  EXPECT_EQ(list->GetLastFileError(), 0);
  EXPECT_EQ(ReadFile(m_prefetchFile), ExpectedFile(*list));
}

}  // namespace

namespace {

TEST_F(FilterListTest, APatternReplacedWhileThirtyTwoThreadsMatchGivesEachTheOldOrTheNewAnswer) {
  auto list = OpenAlwaysCheck();
  // One filter whose pattern goes back and forth between two that both match the page and
  // neither the other path: any answer but those two is a torn or freed pattern.
  std::vector<uint32_t> handles;
  // Handles are collected first and deleted afterwards, so the list is not changed from inside its
  // own SendAll callback.
  list->SendAll([&](int32_t, uint32_t handle, const CTzObject&) { handles.push_back(handle); });
  for (const uint32_t handle : handles) list->Delete(handle);
  auto stored = list->Add(std::make_unique<CFilter>("*/shop/*.asp"));
  ASSERT_NE(stored, nullptr);

  constexpr int kThreads = 32;
  // Threads only count; the checks run on the main thread after the joins.
  std::atomic<bool> editing{true};
  std::atomic<int> wrong{0};
  std::atomic<int> answers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Runs while edits go on, up to 20000 turns, but does at least 50 even if the thread starts
      // after the last edit.
      for (int i = 0; i < 20000 && (editing || i < 50); ++i) {
        if (!list->MustAlwaysCheck("/shop/cart.asp")) ++wrong;
        if (list->MustAlwaysCheck("/news/today.html")) ++wrong;
        ++answers;
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    CFilter change(round % 2 == 0 ? "*cart.asp*" : "*/shop/*.asp");
    change.SetObjectId(stored->GetObjectId());
    EXPECT_NE(list->Modify(change), nullptr);
  }
  // Must come before the joins: it lets the threads stop early instead of running all their turns.
  editing = false;
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(answers.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
