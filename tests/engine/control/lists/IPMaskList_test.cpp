/*
 * Runs CIPMaskList against files in the fixture's folder and checks which peers it admits, how it
 * recovers from a missing or damaged file, and how edits are saved. Several tests build an archive
 * by hand, a header with the record count and then the records, and open the list on it. IsAllowed
 * answers from the ranges in memory, while Add, Change and Delete also write the file, which a
 * second list opened on the same path shows. Error reports are collected in the sink of m_world.
 */
#include "engine/control/lists/IPMaskList.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/records/IPMask.h"
#include "platform/archive/Archive.h"
#include "tests/engine/control/lists/ListTestSupport.h"

namespace {

// This machine in the tests: all of 127.0.0.0/8 and one address of its own.
constexpr char kOwnAddress[] = "203.0.113.7";
bool IsLocalForTest(const std::string& dotted) {
  uint32_t address = 0;
  return dotted == kOwnAddress || (CIPMask::ParseAddress(dotted, &address) && (address >> 24) == 127);
}

// Keeps the order of the list but leaves the handles out, so lists loaded separately can be
// compared by their ranges alone.
std::vector<std::pair<std::string, std::string>> Ranges(const CIPMaskList& list) {
  std::vector<std::pair<std::string, std::string>> ranges;
  for (const CIPMask& mask : list.GetAll()) ranges.emplace_back(mask.m_fromAddress, mask.m_toAddress);
  return ranges;
}

const std::vector<std::pair<std::string, std::string>> kPrivateRanges = {
    {"10.0.0.0", "10.255.255.255"}, {"172.16.0.0", "172.31.255.255"}, {"192.168.0.0", "192.168.255.255"}};

// A version-1 record: the base part, version 1, one address.
void WriteVersion1Mask(tz::Archive& ar, const std::string& address) {
  ar.WriteUInt32(1);
  // The stored object id, which AdmissionTable expects a load to replace.
  ar.WriteUInt32(77);
  ar.WriteUInt32(1);
  ar.WriteString(address);
}

class IPMaskListTest : public ::testing::Test {
 protected:
  // Each call makes a new list that reads m_path afresh but shares m_handles with the others, so
  // handles stay distinct across lists.
  std::unique_ptr<CIPMaskList> Open(CFileOps* ops = nullptr) {
    return std::make_unique<CIPMaskList>(m_path, m_handles, IsLocalForTest, &m_world.sink, ops);
  }

  ListFolder m_world;
  // Must follow m_world, whose File makes the path.
  std::string m_path = m_world.File("Corvantile.IPMasks");
  CRecordHandles m_handles;
};

TEST_F(IPMaskListTest, NoFileGivesThePrivateRangesAndWritesThem) {
  auto list = Open();
  EXPECT_EQ(Ranges(*list), kPrivateRanges);
  ASSERT_TRUE(ListFolder::Exists(m_path));

  tz::Archive expected;
  WriteListHeader(expected, 1, 3);
  for (const CIPMask& mask : list->GetAll()) const_cast<CIPMask&>(mask).Serialize(expected);
  EXPECT_EQ(ListFolder::ReadFile(m_path), expected.GetBytes());
  EXPECT_TRUE(m_world.sink.reports.empty());

  list.reset();
  EXPECT_EQ(Ranges(*Open()), kPrivateRanges);
}

TEST_F(IPMaskListTest, AdmissionTable) {
  tz::Archive file;
  WriteListHeader(file, 1, 6);
  WriteVersion1Mask(file, "192.168.0.5");
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"192.168.1.100", "192.168.2.50"},  // the octet rule refuses 192.168.1.200 in here
           {"10.0.5.0", "10.1.0.0"},           // and admits 10.1.5.0, which lies outside
           {"200.0.0.0", "255.255.255.255"},   // ends at the top address
           {"1.2.3.4", "not an address"},      // admits nobody
           {"9.9.9.9", "9.9.9.1"}}) {          // reversed: empty
    CIPMask(from, to).Serialize(file);
  }
  ListFolder::WriteFile(m_path, file.GetBytes());
  auto list = Open();
  ASSERT_EQ(list->GetCount(), 6u);
  // The single address of a version-1 record becomes both ends of a range.
  EXPECT_EQ(list->GetAll()[0].m_fromAddress, "192.168.0.5");
  EXPECT_EQ(list->GetAll()[0].m_toAddress, "192.168.0.5");
  EXPECT_NE(list->GetAll()[0].GetObjectId(), 77u);  // loaded ranges get handles of this engine

  struct Case {
    const char* address;
    bool allowed;
    bool local;
  };
  const Case cases[] = {
      {"192.168.0.5", true, false},      {"192.168.0.6", false, false},  {"192.168.0.4", false, false},
      {"192.168.1.200", true, false},    {"192.168.2.10", true, false},  {"192.168.1.100", true, false},
      {"192.168.2.50", true, false},     {"192.168.2.51", false, false}, {"192.168.1.99", false, false},
      {"10.0.200.1", true, false},       {"10.1.0.0", true, false},      {"10.1.5.0", false, false},
      {"10.0.4.255", false, false},      {"250.1.1.1", true, false},     {"255.255.255.255", true, false},
      {"199.255.255.255", false, false}, {"1.2.3.4", false, false},      {"9.9.9.5", false, false},
      {"127.0.0.1", true, true},         {"127.5.6.7", true, true},      {"203.0.113.7", true, true},
      {"11.0.0.1", false, false},        {"example.com", false, false},  {"", false, false},
      {"192.168.0.5 ", false, false},    {"192.168.0", false, false},    {"192.168.0.256", false, false},
  };
  for (const Case& c : cases) {
    // Starts as the wrong answer, so the check passes only if IsAllowed sets the flag.
    bool local = !c.local;
    EXPECT_EQ(list->IsAllowed(c.address, &local), c.allowed) << c.address;
    EXPECT_EQ(local, c.local) << c.address;
  }
}

TEST_F(IPMaskListTest, DefaultRangesAdmitPrivatePeersOnly) {
  auto list = Open();
  EXPECT_TRUE(list->IsAllowed("10.1.2.3"));
  EXPECT_TRUE(list->IsAllowed("172.31.0.9"));
  EXPECT_FALSE(list->IsAllowed("172.32.0.1"));
  EXPECT_FALSE(list->IsAllowed("11.0.0.1"));
  // No default range covers this address; it gets in because it is local.
  EXPECT_TRUE(list->IsAllowed(kOwnAddress));
}

// A file that counts zero ranges differs from no file at all: the first admits every peer, the
// second brings in the private ranges. Code that loads the list must keep the two apart.
TEST_F(IPMaskListTest, AFileWithNoRangesAdmitsEveryone) {
  tz::Archive file;
  WriteListHeader(file, 1, 0);
  ListFolder::WriteFile(m_path, file.GetBytes());
  auto list = Open();
  EXPECT_EQ(list->GetCount(), 0u);
  bool local = true;
  EXPECT_TRUE(list->IsAllowed("11.0.0.1", &local));
  EXPECT_FALSE(local);  // the flag is right even when the list decides nothing
  EXPECT_TRUE(list->IsAllowed("127.0.0.1", &local));
  EXPECT_TRUE(local);
}

TEST_F(IPMaskListTest, CorruptFileIsSetAsideAndTheBackupLoads) {
  tz::Archive backup;
  WriteListHeader(backup, 1, 1);
  CIPMask("11.0.0.0", "11.0.0.255").Serialize(backup);
  ListFolder::WriteFile(m_path + ".Backup", backup.GetBytes());
  tz::Archive file;
  WriteListHeader(file, 1, 2);
  CIPMask("11.0.0.0", "11.0.0.255").Serialize(file);
  CIPMask("12.0.0.0", "12.0.0.255").Serialize(file);
  std::string damaged = file.GetBytes();
  // Cuts into the second record and leaves the first whole. That first range equals the one in the
  // backup, so the ranges alone do not tell which file was loaded; the checks on the files and
  // reports do.
  damaged.resize(damaged.size() - 5);
  ListFolder::WriteFile(m_path, damaged);

  auto list = Open();
  EXPECT_EQ(Ranges(*list), (std::vector<std::pair<std::string, std::string>>{{"11.0.0.0", "11.0.0.255"}}));
  EXPECT_EQ(ListFolder::ReadFile(m_path + ".Bad"), damaged);
  // The backup has taken the place of the main file, so no file is left under its old name.
  EXPECT_EQ(ListFolder::ReadFile(m_path), backup.GetBytes());
  EXPECT_FALSE(ListFolder::Exists(m_path + ".Backup"));
  EXPECT_TRUE(m_world.Reported(kErrorArchive,
                               "Bad archive renamed from \"" + m_path + "\" to \"" + m_path + ".Bad\""));
  EXPECT_TRUE(m_world.Reported(kErrorArchive, "Using backup archive for \"" + m_path + "\""));
  EXPECT_EQ(list->GetLastFileError(), 0);
}

TEST_F(IPMaskListTest, CorruptFileWithoutBackupFallsBackToThePrivateRanges) {
  tz::Archive file;
  WriteListHeader(file, 1, 1);
  CIPMask("1.0.0.0", "1.255.255.255").Serialize(file);
  std::string damaged = file.GetBytes();
  damaged.resize(damaged.size() - 3);
  ListFolder::WriteFile(m_path, damaged);

  auto list = Open();
  EXPECT_EQ(Ranges(*list), kPrivateRanges);
  // This address is inside the range of the damaged file, so the refusal shows that nothing of it
  // was kept.
  EXPECT_FALSE(list->IsAllowed("1.2.3.4"));
  EXPECT_EQ(ListFolder::ReadFile(m_path + ".Bad"), damaged);
  // The error stays set although the list has usable ranges; a load from the backup leaves it at
  // 0.
  EXPECT_NE(list->GetLastFileError(), 0);
  EXPECT_TRUE(m_world.Reported(kErrorArchive, "Bad archive renamed"));
  EXPECT_FALSE(m_world.Reported(kErrorArchive, "Using backup archive"));
}

TEST_F(IPMaskListTest, EditsByHandleAreSavedAndHandlesAreNeverReused) {
  auto list = Open();
  std::vector<uint32_t> seen;
  for (const CIPMask& mask : list->GetAll()) seen.push_back(mask.GetObjectId());

  auto received = std::make_unique<CIPMask>("11.0.0.0", "11.0.0.255");
  received->SetObjectId(seen[0]);  // a manager's id means nothing in an add
  // Add takes the received object over and returns one that carries the new handle; null means the
  // range was refused.
  std::unique_ptr<CIPMask> added = list->Add(std::move(received));
  ASSERT_TRUE(added);
  const uint32_t handle = added->GetObjectId();
  EXPECT_NE(handle, 0u);
  for (uint32_t old : seen) EXPECT_NE(handle, old);
  EXPECT_TRUE(list->IsAllowed("11.0.0.9"));
  // The second list finds the range on disk without a call to Save.
  EXPECT_EQ(Ranges(*Open()).back(), std::make_pair(std::string("11.0.0.0"), std::string("11.0.0.255")));

  CIPMask change("12.0.0.0", "12.0.0.255");
  change.SetObjectId(handle);
  std::unique_ptr<CIPMask> changed = list->Change(change);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->GetObjectId(), handle);
  EXPECT_EQ(changed->m_fromAddress, "12.0.0.0");
  EXPECT_FALSE(list->IsAllowed("11.0.0.9"));
  EXPECT_TRUE(list->IsAllowed("12.0.0.9"));
  // A change keeps both the handle and the place in the list.
  EXPECT_EQ(list->GetAll().back().GetObjectId(), handle);
  EXPECT_EQ(Ranges(*Open()).back().first, "12.0.0.0");

  CIPMask unknown("13.0.0.0", "13.0.0.1");
  unknown.SetObjectId(handle + 1000);
  EXPECT_FALSE(list->Change(unknown));
  unknown.SetObjectId(0);
  EXPECT_FALSE(list->Change(unknown));

  // Delete answers with the handle it removed, or 0 when there was none, which is why 0 can never
  // be a valid handle.
  EXPECT_EQ(list->Delete(handle), handle);
  EXPECT_EQ(list->Delete(handle), 0u);
  EXPECT_FALSE(list->IsAllowed("12.0.0.9"));
  EXPECT_EQ(Ranges(*Open()), kPrivateRanges);

  std::unique_ptr<CIPMask> again = list->Add(std::make_unique<CIPMask>("11.0.0.0", "11.0.0.255"));
  // Handles only rise, so an equal range added again cannot be reached by a manager that still
  // holds the old one.
  EXPECT_GT(again->GetObjectId(), handle);
  change.SetObjectId(handle);
  EXPECT_FALSE(list->Change(change));  // the old handle names nothing any more
}

// A manager's range is taken only with dotted addresses and only while the list has room;
// a file that counts more ranges than a list holds is damaged.
TEST_F(IPMaskListTest, EditsTakeDottedAddressesOnlyAndAListHasABound) {
  auto list = Open();
  const std::string before = ListFolder::ReadFile(m_path);
  const uint32_t handle = list->GetAll()[0].GetObjectId();
  // One bad end is enough for a refusal. Loading is more lenient: AdmissionTable reads a file with
  // "not an address" in it and keeps that record.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"host.example", "11.0.0.255"}, {"11.0.0.0", "11.0.0"}, {"", ""}, {"11.0.0.0 ", "11.0.0.255"}}) {
    EXPECT_FALSE(list->Add(std::make_unique<CIPMask>(from, to))) << from << "-" << to;
    CIPMask change(from, to);
    change.SetObjectId(handle);
    EXPECT_FALSE(list->Change(change)) << from << "-" << to;
  }
  EXPECT_FALSE(list->Add(nullptr));
  EXPECT_EQ(Ranges(*list), kPrivateRanges);
  // A refused edit must not touch the file either.
  EXPECT_EQ(ListFolder::ReadFile(m_path), before);

  const auto fileOf = [](size_t count) {
    tz::Archive file;
    WriteListHeader(file, 1, count);
    // Equal ranges are not merged, so the count alone reaches the bound.
    for (size_t i = 0; i < count; ++i) CIPMask("11.0.0.1", "11.0.0.2").Serialize(file);
    return file.GetBytes();
  };
  list.reset();
  ListFolder::WriteFile(m_path, fileOf(CIPMaskList::kMaxRanges));
  list = Open();
  // Exactly kMaxRanges still loads; the bound is passed only by one more, whether from Add or from
  // a file.
  ASSERT_EQ(list->GetCount(), CIPMaskList::kMaxRanges);
  EXPECT_FALSE(list->Add(std::make_unique<CIPMask>("11.0.0.3", "11.0.0.3")));
  EXPECT_EQ(list->GetCount(), CIPMaskList::kMaxRanges);
  EXPECT_FALSE(list->IsAllowed("11.0.0.3"));

  list.reset();
  // With a backup present the list could load that instead of falling back to the private ranges.
  // Removing a file that does not exist is no error here.
  std::filesystem::remove(m_path + ".Backup");
  const std::string tooMany = fileOf(CIPMaskList::kMaxRanges + 1);
  ListFolder::WriteFile(m_path, tooMany);
  list = Open();
  EXPECT_EQ(Ranges(*list), kPrivateRanges);
  EXPECT_EQ(ListFolder::ReadFile(m_path + ".Bad"), tooMany);
  EXPECT_TRUE(m_world.Reported(kErrorArchive, "more address ranges than a list holds"));
}

// Writes succeed until the disk fills.
class DiskFullOps : public CFileOps {
 public:
  // Reports failure by returning the error number itself. The flag is read at each call, so a test
  // can fill and free the disk while the list is open.
  int Write(int fd, const char* data, size_t size) override {
    return full ? ENOSPC : CFileOps::Write(fd, data, size);
  }
  bool full = false;
};

TEST_F(IPMaskListTest, FailedSaveIsReportedAndRemembered) {
  // Declared before the list, which holds a pointer to it, and so destroyed after it.
  DiskFullOps ops;
  auto list = Open(&ops);
  const std::string saved = ListFolder::ReadFile(m_path);
  // Set only after opening, because opening without a file already writes the private ranges.
  ops.full = true;
  ASSERT_TRUE(list->Add(std::make_unique<CIPMask>("11.0.0.0", "11.0.0.255")));
  EXPECT_TRUE(list->IsAllowed("11.0.0.1"));  // kept in memory
  EXPECT_EQ(list->GetLastFileError(), 1);
  // A full disk gives two reports with this text, a general file error and one of its own kind.
  EXPECT_TRUE(m_world.Reported(kErrorFile, "Cannot write"));
  EXPECT_TRUE(m_world.Reported(kErrorDiskFull, "Cannot write"));
  // The failed save leaves the earlier file whole.
  EXPECT_EQ(ListFolder::ReadFile(m_path), saved);
  ops.full = false;
  // Saves the range still held in memory, and success clears the remembered error.
  EXPECT_TRUE(list->Save());
  EXPECT_EQ(list->GetLastFileError(), 0);
}

}  // namespace
