/*
 * Checks how CDataFile saves and loads a record list by way of a main file and its temporary,
 * backup and bad companions. TestList supplies the callbacks that write and read the records, the
 * sink collects the reports, and subclasses of CFileOps make a chosen write or rename fail. A save
 * writes the temporary file, renames the present file to the backup and then the temporary file to
 * the main path. A load turns to the backup when the main file is missing or unreadable. After
 * each fault the tests compare the files on disk, the order of the reports and the values in the
 * list.
 */
#include "common/records/DataFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/records/TzObject.h"
#include "tests/common/records/RecordingSink.h"
#include "tests/support/TempFolder.h"

namespace {

// The smallest useful record: the base part, a version and one number.
class CDataFileTestEntry : public CTzObject {
  TZ_DECLARE_RECORD(CDataFileTestEntry)
  CDataFileTestEntry() = default;
  explicit CDataFileTestEntry(int32_t value) : m_value(value) {}
  // Both branches must keep the same order and the same 32-bit widths, because the archive holds
  // no field names that could put a mismatch right.
  void Serialize(tz::Archive& ar) override {
    CTzObject::Serialize(ar);
    if (ar.IsStoring()) {
      ar << uint32_t{1} << m_value;
    } else {
      uint32_t version = 0;
      // The version is not used but must be read, or its four bytes would be taken for the value.
      ar >> version >> m_value;
    }
  }
  int32_t m_value = 0;
};
TZ_IMPLEMENT_RECORD(CDataFileTestEntry);

// A list as the engines keep theirs: built-in defaults until a load succeeds.
class TestList {
 public:
  std::vector<int32_t> values{7, 8, 9};

  CDataFile::LoadResult Load(CDataFile& file) {
    // Records are gathered here first, so a load that breaks off leaves the present values alone.
    std::vector<int32_t> loaded;
    const auto result = file.Load([&](tz::Archive& ar) {
      // One Load can run this callback twice, for the main file and then for the backup, so
      // whatever an earlier run gathered is dropped.
      loaded.clear();
      for (const auto& entry : ReadRecordList<CDataFileTestEntry>(ar)) loaded.push_back(entry->m_value);
    });
    // kMissing and kFailed both leave the defaults 7, 8, 9 in place.
    if (result == CDataFile::LoadResult::kLoaded) values = loaded;
    return result;
  }
  bool Save(CDataFile& file) const {
    return file.Save([&](tz::Archive& ar) {
      std::vector<CDataFileTestEntry> entries(values.begin(), values.end());
      WriteRecordList(ar, 1, entries);
    });
  }
};

// A file that cannot be opened reads as an empty string, so absence is tested with Exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// symlink_status does not follow links, so a link whose target is gone still counts as present.
bool Exists(const std::string& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

// Real calls, with single steps replaced.
class FaultyOps : public CFileOps {
 public:
  // Zero lets writes through; any other value is the errno that each write returns.
  int writeError = 0;
  int renamesBeforeFailure = -1;  // -1: never fail
  int renameError = EIO;

  int Write(int fd, const char* data, size_t size) override {
    if (writeError) {
      // Part of the bytes reach the file first, as on a disk that fills up.
      CFileOps::Write(fd, data, size / 2);
      return writeError;
    }
    return CFileOps::Write(fd, data, size);
  }
  int Rename(const std::string& from, const std::string& to) override {
    // The count stops at 0 and stays there. With 1, the first rename succeeds and every later one
    // fails, including an attempt to put the old file back.
    if (renamesBeforeFailure == 0) return renameError;
    if (renamesBeforeFailure > 0) --renamesBeforeFailure;
    return CFileOps::Rename(from, to);
  }
};

class DataFileTest : public ::testing::Test {
 protected:
  // Some tests compare report texts word for word, so the strings are registered before each test.
  void SetUp() override { tz::RegisterStrings(kDataFileStrings); }

  std::vector<int32_t> Kinds() const {
    std::vector<int32_t> kinds;
    for (const auto& report : m_sink.reports) kinds.push_back(report.kind);
    return kinds;
  }

  testsupport::TempHome m_folder;
  RecordingSink m_sink;
  // Built from m_folder, which must therefore be declared before it.
  std::string m_path = m_folder / "Corvantile.IPMasks";
};

TEST_F(DataFileTest, TwoSavesLeaveTheFirstAsBackup) {
  CDataFile file(m_path, &m_sink);
  TestList list;
  list.values = {1, 2};
  ASSERT_TRUE(list.Save(file));
  const std::string first = ReadFile(m_path);
  // The first save finds no earlier file, so there is nothing to turn into a backup.
  EXPECT_FALSE(Exists(file.GetBackupPath()));

  list.values = {3};
  ASSERT_TRUE(list.Save(file));
  EXPECT_EQ(ReadFile(file.GetBackupPath()), first);
  EXPECT_FALSE(Exists(file.GetTempPath()));
  struct stat info {};
  ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
  // Only the owner may read and write the saved file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  TestList loaded;
  EXPECT_EQ(loaded.Load(file), CDataFile::LoadResult::kLoaded);
  EXPECT_EQ(loaded.values, std::vector<int32_t>{3});
  EXPECT_TRUE(m_sink.reports.empty());
}

TEST_F(DataFileTest, ACorruptListBecomesBadAndTheBackupLoads) {
  CDataFile file(m_path, &m_sink);
  TestList list;
  list.values = {1, 2};
  ASSERT_TRUE(list.Save(file));
  list.values = {5, 6, 7, 8};
  ASSERT_TRUE(list.Save(file));
  const std::string corrupt = ReadFile(m_path).substr(0, 6);  // ends inside the record count
  WriteFile(m_path, corrupt);

  TestList loaded;
  EXPECT_EQ(loaded.Load(file), CDataFile::LoadResult::kLoaded);
  EXPECT_EQ(loaded.values, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(ReadFile(file.GetBadPath()), corrupt);
  // The backup was renamed to the main path, not copied, so its old place is empty after the load.
  EXPECT_FALSE(Exists(file.GetBackupPath()));

  // The order is fixed: the read error, the renaming of the bad file, then the use of the backup.
  // The last two are notices and carry code 0.
  ASSERT_EQ(m_sink.reports.size(), 3u);
  EXPECT_EQ(m_sink.reports[0].kind, kErrorArchive);
  EXPECT_EQ(m_sink.reports[0].code, kArchiveErrorEndOfFile);
  EXPECT_EQ(m_sink.reports[1].kind, kErrorArchive);
  EXPECT_EQ(m_sink.reports[1].code, 0);
  EXPECT_EQ(m_sink.reports[1].text, "Bad archive renamed from \"" + m_path + "\" to \"" + m_path + ".Bad\".");
  EXPECT_EQ(m_sink.reports[2].kind, kErrorArchive);
  EXPECT_EQ(m_sink.reports[2].code, 0);
  EXPECT_EQ(m_sink.reports[2].text,
            "Using backup archive for \"" + m_path + "\" renamed from \"" + m_path + ".Backup\"");
}

TEST_F(DataFileTest, AListWhoseFileAndBackupFailKeepsItsDefaults) {
  CDataFile file(m_path, &m_sink);
  // The count is 0x7FFFFFFF and the file ends right after it, so a reader that trusted the count
  // would ask for over two billion records. The length 8 is given because the literal contains
  // zero bytes.
  WriteFile(m_path, std::string("\x01\x00\x00\x00\xff\xff\xff\x7f", 8));  // a count with no records
  // Two bytes are too short even for the first 32-bit field.
  WriteFile(file.GetBackupPath(), "xy");

  TestList list;
  EXPECT_EQ(list.Load(file), CDataFile::LoadResult::kFailed);
  EXPECT_EQ(list.values, (std::vector<int32_t>{7, 8, 9}));
  EXPECT_NE(file.GetFailed(), 0);
  // The backup failed last, so it is the one kept for inspection.
  EXPECT_EQ(ReadFile(file.GetBadPath()), "xy");
  EXPECT_FALSE(Exists(m_path));
  EXPECT_FALSE(Exists(file.GetBackupPath()));
  // Each file gives a read error and a renaming, with the backup notice in between: 2 + 1 + 2
  // reports.
  EXPECT_EQ(Kinds(), std::vector<int32_t>(5, kErrorArchive));  // error, 102, 118, error, 102
}

TEST_F(DataFileTest, AMissingFileWithABackupLoadsTheBackup) {
  CDataFile file(m_path, &m_sink);
  TestList list;
  list.values = {4};
  ASSERT_TRUE(list.Save(file));
  // Leaves the folder as a save would if it stopped between its two renames.
  std::filesystem::rename(m_path, file.GetBackupPath());

  TestList loaded;
  EXPECT_EQ(loaded.Load(file), CDataFile::LoadResult::kLoaded);
  EXPECT_EQ(loaded.values, std::vector<int32_t>{4});
  // A missing main file is not an error in itself, so the backup notice stands alone.
  ASSERT_EQ(m_sink.reports.size(), 1u);
  EXPECT_EQ(m_sink.reports[0].kind, kErrorArchive);
  EXPECT_EQ(m_sink.reports[0].text.rfind("Using backup archive for", 0), 0u);
  EXPECT_TRUE(Exists(m_path));
}

TEST_F(DataFileTest, NoFileAndNoBackupKeepTheDefaultsSilently) {
  CDataFile file(m_path, &m_sink);
  TestList list;
  // kMissing is kept apart from kFailed: a first start without files is normal and reports
  // nothing.
  EXPECT_EQ(list.Load(file), CDataFile::LoadResult::kMissing);
  EXPECT_EQ(list.values, (std::vector<int32_t>{7, 8, 9}));
  EXPECT_TRUE(m_sink.reports.empty());
}

TEST_F(DataFileTest, ADiskFullIsReportedTwiceAndChangesNothing) {
  FaultyOps ops;
  CDataFile file(m_path, &m_sink, &ops);
  TestList list;
  // Two saves, so that a main file and a backup both exist before the fault.
  list.values = {1};
  ASSERT_TRUE(list.Save(file));
  list.values = {2};
  ASSERT_TRUE(list.Save(file));
  const std::string saved = ReadFile(m_path);
  const std::string backup = ReadFile(file.GetBackupPath());

  // From here on each write stops halfway. That happens in the temporary file, before any rename,
  // so the main file and the backup keep their bytes.
  ops.writeError = ENOSPC;
  list.values = {3, 3, 3};
  EXPECT_FALSE(list.Save(file));
  ASSERT_EQ(m_sink.reports.size(), 3u);
  EXPECT_EQ(m_sink.reports[0].kind, kErrorFile);
  EXPECT_EQ(m_sink.reports[0].code, kFileErrorDiskFull);
  // The sink's OnDiskFull call comes between the two reports, and both reports carry the same
  // text.
  EXPECT_EQ(m_sink.reports[1].kind, RecordingSink::kDiskFullCall);
  EXPECT_EQ(m_sink.reports[2].kind, kErrorDiskFull);
  EXPECT_EQ(m_sink.reports[2].code, 13);
  EXPECT_EQ(m_sink.reports[2].text, m_sink.reports[0].text);
  EXPECT_NE(m_sink.reports[0].text.find(file.GetTempPath()), std::string::npos);
  EXPECT_EQ(file.GetFailed(), 1);

  EXPECT_EQ(ReadFile(m_path), saved);
  EXPECT_EQ(ReadFile(file.GetBackupPath()), backup);
  // The half-written temporary file is removed after the failure.
  EXPECT_FALSE(Exists(file.GetTempPath()));
}

TEST_F(DataFileTest, OtherFileErrorsAreReportedOnceWithTheirCause) {
  FaultyOps ops;
  ops.writeError = EIO;
  CDataFile file(m_path, &m_sink, &ops);
  EXPECT_FALSE(TestList().Save(file));
  // EIO gives a single file error, without the OnDiskFull call and the second report that ENOSPC
  // brings.
  EXPECT_EQ(Kinds(), std::vector<int32_t>{kErrorFile});
  EXPECT_EQ(m_sink.reports[0].code, kFileErrorHardIo);
}

TEST_F(DataFileTest, ASaveInterruptedAfterTheRotationLosesNothing) {
  CDataFile file(m_path, &m_sink);
  TestList list;
  list.values = {10, 11};
  ASSERT_TRUE(list.Save(file));

  // The first rename (the file becomes the backup) happens; nothing after it does, as if
  // the machine stopped there.
  FaultyOps ops;
  ops.renamesBeforeFailure = 1;
  CDataFile stopped(m_path, &m_sink, &ops);
  list.values = {12};
  EXPECT_FALSE(list.Save(stopped));
  // Putting the old file back is a rename too and fails like the rest, so the list now exists only
  // as the backup.
  EXPECT_FALSE(Exists(m_path));
  EXPECT_EQ(Kinds(), std::vector<int32_t>{kErrorFile});
  // Emptied so that the next check sees only what the load reports.
  m_sink.reports.clear();

  // The load goes through the first CDataFile, which has the same path but working file
  // operations, as after a restart.
  TestList loaded;
  EXPECT_EQ(loaded.Load(file), CDataFile::LoadResult::kLoaded);
  EXPECT_EQ(loaded.values, (std::vector<int32_t>{10, 11}));
  EXPECT_EQ(Kinds(), std::vector<int32_t>{kErrorArchive});  // 118

  // The next save goes through and clears what the stopped one left.
  EXPECT_TRUE(list.Save(file));
  EXPECT_FALSE(Exists(file.GetTempPath()));
  EXPECT_TRUE(loaded.Load(file) == CDataFile::LoadResult::kLoaded &&
              loaded.values == std::vector<int32_t>{12});
}

// Only the temporary file's rename fails (another file system, say): the previous file
// is put back, so the list still loads without its backup.
class TempRenameFails : public CFileOps {
 public:
  int Rename(const std::string& from, const std::string& to) override {
    // Picks the rename by its source name. The size test keeps the subtraction from wrapping
    // around on short names. Putting the backup back starts from another name, so it goes through.
    if (from.size() > 4 && from.compare(from.size() - 4, 4, ".Tmp") == 0) return EXDEV;
    return CFileOps::Rename(from, to);
  }
};

TEST_F(DataFileTest, AFailedLastRenamePutsThePreviousFileBack) {
  CDataFile file(m_path, &m_sink);
  TestList list;
  list.values = {1};
  ASSERT_TRUE(list.Save(file));
  const std::string saved = ReadFile(m_path);

  TempRenameFails ops;
  CDataFile failing(m_path, &m_sink, &ops);
  list.values = {2};
  EXPECT_FALSE(list.Save(failing));
  // The present file had already become the backup when the second rename failed, so equal bytes
  // here mean it was moved back.
  EXPECT_EQ(ReadFile(m_path), saved);
  EXPECT_EQ(Kinds(), std::vector<int32_t>{kErrorFile});
}

TEST_F(DataFileTest, AWriterErrorIsAnArchiveErrorAndTouchesNoFile) {
  CDataFile file(m_path, &m_sink);
  // The exception does not leave Save: it comes out as false and one archive report with the text
  // of the exception.
  EXPECT_FALSE(file.Save([](tz::Archive&) {
    throw tz::ArchiveError(tz::ArchiveError::Kind::kMisuse, "list too long for a list file");
  }));
  EXPECT_EQ(Kinds(), std::vector<int32_t>{kErrorArchive});
  EXPECT_EQ(m_sink.reports[0].text, "list too long for a list file");
  EXPECT_FALSE(Exists(m_path));
  EXPECT_FALSE(Exists(file.GetTempPath()));
}

TEST_F(DataFileTest, FileErrorMessagesAreCutTo1024Characters) {
  // A static call, so the cut can be checked without a file: 5000 characters go in and 1024
  // arrive.
  CDataFile::ReportFileException(&m_sink, std::string(5000, 'm'), kFileErrorGeneric);
  ASSERT_EQ(m_sink.reports.size(), 1u);
  EXPECT_EQ(m_sink.reports[0].text.size(), 1024u);
}

}  // namespace
