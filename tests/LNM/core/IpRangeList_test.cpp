/*
 * Checks the address-range list through its file: a test puts bytes, or nothing, in a temporary
 * home, opens a list over that path and compares the ranges, the admission answers and what is
 * left on disk. Content is written as plain lower/upper pairs and turned into file bytes with the
 * list's own header and record serialization. The file has to be in place before the list is
 * opened. Damaged files show the order of fallback, first the backup and then the defaults, and
 * the edit tests compare the saved bytes as well as the list in memory.
 */
#include "LNM/core/IpRangeList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/archive/Archive.h"
#include "tests/support/TempFolder.h"

namespace {

using RangePairs = std::vector<std::pair<std::string, std::string>>;  // lower, upper

// Vectors compare element by element, so the order of these four matters as much as their bounds.
const RangePairs kDefaults = {{"127.0.0.1", "127.0.0.1"},
                              {"10.0.0.0", "10.255.255.255"},
                              {"172.16.0.0", "172.31.255.255"},
                              {"192.168.0.0", "192.168.255.255"}};

// Handles are left out, so two lists loaded separately can be compared by their addresses alone.
RangePairs Ranges(const CIpRangeList& list) {
  RangePairs out;
  for (const CIpRange& range : list.GetAll()) out.emplace_back(range.m_lowerAddress, range.m_upperAddress);
  return out;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a list opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string FileOf(const RangePairs& ranges) {
  tz::Archive ar;
  // The count comes from the pairs themselves, so an empty set gives a valid file with a header
  // and count 0.
  WriteListHeader(ar, 1, ranges.size());
  for (const auto& [lower, upper] : ranges) CIpRange(lower, upper).Serialize(ar);
  return ar.GetBytes();
}

class IpRangeListTest : public ::testing::Test {
 protected:
  std::unique_ptr<CIpRangeList> Open() { return std::make_unique<CIpRangeList>(m_path, m_handles); }

  testsupport::TempHome m_folder;
  // Built from m_folder, which must stay declared above it because members are initialized in
  // declaration order.
  std::string m_path = m_folder / "LNM.IpRanges";
  CRecordHandles m_handles;
};

TEST_F(IpRangeListTest, FirstStartWritesTheFourDefaultsInTheirByteForm) {
  auto list = Open();
  EXPECT_EQ(Ranges(*list), kDefaults);
  const std::string bytes = ReadFile(m_path);
  // List version 1 and count 4; then the first range: record base (version 1, its handle),
  // its own version 1, the upper address, the lower address.
  const std::string head("\x01\0\0\0\x04\0\0\0\x01\0\0\0", 12);
  // 8 bytes of list header, 12 of record numbers and two 10-byte strings make 40, so the
  // substrings below are complete.
  ASSERT_GE(bytes.size(), 40u);
  // Bytes 12 to 15 hold the handle and are left out of the comparison, which resumes at 16.
  EXPECT_EQ(bytes.substr(0, 12), head);
  EXPECT_EQ(bytes.substr(16, 4), std::string("\x01\0\0\0", 4));
  // A string is one length byte and its characters: 1 + 9, twice, is 20. The literals are split
  // because a hex escape would otherwise swallow the digits that follow it.
  EXPECT_EQ(bytes.substr(20, 20),
            "\x09"
            "127.0.0.1"
            "\x09"
            "127.0.0.1");
  // The last range ends the file: 1 + 15 bytes for the upper address and 1 + 11 for the lower make
  // 28.
  EXPECT_EQ(bytes.substr(bytes.size() - 28),
            "\x0f"
            "192.168.255.255"
            "\x0b"
            "192.168.0.0");
}

TEST_F(IpRangeListTest, AdmitsByNumberNotByOctet) {
  WriteFile(m_path, FileOf({{"10.0.5.0", "10.1.0.255"}, {"192.168.1.20", "192.168.1.20"}}));
  auto list = Open();
  const std::vector<std::pair<std::string, bool>> cases = {
      {"10.0.5.0", true},        {"10.0.200.1", true},   {"10.1.0.255", true},    {"10.1.5.5", false},
      {"10.0.4.255", false},     {"192.168.1.20", true}, {"192.168.1.21", false}, {"8.8.8.8", false},
      {"not an address", false}, {"10.0.5", false},
  };
  for (const auto& [peer, admitted] : cases) EXPECT_EQ(list->IsAdmitted(peer), admitted) << peer;
}

TEST_F(IpRangeListTest, DefaultsAdmitPrivatePeersOnly) {
  auto list = Open();
  for (const char* peer : {"192.168.1.20", "10.200.3.4", "172.16.0.1", "127.0.0.1"}) {
    EXPECT_TRUE(list->IsAdmitted(peer)) << peer;
  }
  for (const char* peer : {"8.8.8.8", "172.32.0.1", "127.0.0.2"})
    EXPECT_FALSE(list->IsAdmitted(peer)) << peer;
}

TEST_F(IpRangeListTest, AGoodFileWithNoRangesAdmitsEveryone) {
  WriteFile(m_path, FileOf({}));
  auto list = Open();
  // Count 0 is valid content, so no defaults are put in, and an empty list means no restriction.
  EXPECT_EQ(list->GetCount(), 0u);
  EXPECT_TRUE(list->IsAdmitted("8.8.8.8"));
  EXPECT_TRUE(list->IsAdmitted("127.0.0.9"));
}

TEST_F(IpRangeListTest, ATruncatedFileGoesToBadAndOnlyTheBackupIsLoaded) {
  const RangePairs backup = {{"10.1.1.1", "10.1.1.9"}};
  WriteFile(m_path + ".Backup", FileOf(backup));
  std::string damaged = FileOf({{"172.20.0.0", "172.20.0.255"}, {"192.168.7.0", "192.168.7.255"}});
  // The cut falls in the last record's lower address, so the first range is still whole and the
  // header still promises two.
  damaged.resize(damaged.size() - 5);
  WriteFile(m_path, damaged);

  auto list = Open();
  // Nothing read from the damaged file stays in front of the backup's ranges.
  EXPECT_EQ(Ranges(*list), backup);
  EXPECT_EQ(ReadFile(m_path + ".Bad"), damaged);
  EXPECT_EQ(ReadFile(m_path), FileOf(backup));
  EXPECT_FALSE(list->IsAdmitted("172.20.0.1"));
}

TEST_F(IpRangeListTest, UnreadableFileAndBackupGiveTheDefaultsUnsaved) {
  const std::vector<std::string> damages = {
      "garbage that is no list at all",
      // A count past the bytes present.
      std::string("\x01\x00\x00\x00\xff\xff\x00\x00", 8),
      // More ranges than a list holds, each one there.
      FileOf(RangePairs(CIpRangeList::kMaxRanges + 1, {"10.0.0.1", "10.0.0.2"})),
  };
  for (const std::string& damage : damages) {
    // Removed so that the last check of a round cannot pass on the file set aside in the round
    // before.
    std::filesystem::remove(m_path + ".Bad");
    WriteFile(m_path, damage);
    auto list = Open();
    EXPECT_EQ(Ranges(*list), kDefaults);
    EXPECT_NE(list->GetLastFileError(), 0);
    EXPECT_FALSE(std::filesystem::exists(m_path)) << "the defaults were saved";
    EXPECT_EQ(ReadFile(m_path + ".Bad"), damage);
  }
}

TEST_F(IpRangeListTest, EditsKeepHandlesAndRefuseUnknownIdsAndNonDottedAddresses) {
  auto list = Open();
  auto stored = list->Add(std::make_unique<CIpRange>("127.0.0.2", "127.0.0.9"));
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->GetObjectId(), 0u);
  EXPECT_TRUE(list->IsAdmitted("127.0.0.5"));
  EXPECT_FALSE(list->Add(std::make_unique<CIpRange>("host.example", "127.0.0.9")));
  EXPECT_EQ(list->GetCount(), 5u);

  // The refused edits below must leave the file unchanged byte for byte.
  const std::string before = ReadFile(m_path);
  CIpRange unknown("10.9.9.9", "10.9.9.9");
  unknown.SetObjectId(stored->GetObjectId() + 1000);
  EXPECT_FALSE(list->Change(unknown));
  EXPECT_EQ(list->Remove(unknown.GetObjectId()), 0u);
  // The handle is a known one, so only the address can be the reason for the refusal.
  CIpRange notDotted("1.2.3", "1.2.3.4");
  notDotted.SetObjectId(stored->GetObjectId());
  EXPECT_FALSE(list->Change(notDotted));
  EXPECT_EQ(ReadFile(m_path), before);

  CIpRange moved("127.0.0.20", "127.0.0.29");
  moved.SetObjectId(stored->GetObjectId());
  auto changed = list->Change(moved);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->GetObjectId(), stored->GetObjectId());
  EXPECT_FALSE(list->IsAdmitted("127.0.0.5"));
  EXPECT_TRUE(list->IsAdmitted("127.0.0.25"));
  EXPECT_EQ(list->Remove(stored->GetObjectId()), stored->GetObjectId());
  EXPECT_EQ(Ranges(*list), kDefaults);

  // Reloaded, the list is what was saved, under fresh handles.
  list.reset();
  auto again = Open();
  EXPECT_EQ(Ranges(*again), kDefaults);
}

TEST_F(IpRangeListTest, AFullListTakesNoMore) {
  // The limit itself still loads, and identical ranges are counted separately.
  WriteFile(m_path, FileOf(RangePairs(CIpRangeList::kMaxRanges, {"10.0.0.1", "10.0.0.2"})));
  auto list = Open();
  ASSERT_EQ(list->GetCount(), CIpRangeList::kMaxRanges);
  EXPECT_FALSE(list->Add(std::make_unique<CIpRange>("10.0.0.3", "10.0.0.3")));
  EXPECT_EQ(list->GetCount(), CIpRangeList::kMaxRanges);
}

}  // namespace
