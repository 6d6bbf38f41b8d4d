/*
 * Checks the base class of stored records: their bytes, copying, creation by class name, and lists
 * of records. Two small record classes are defined and registered here. A single Serialize both
 * writes and reads, depending on the archive's direction, and calls the base part first. Other
 * operations are then tested through it: ToBytes and FromBytes for one record, WriteRecordList and
 * ReadRecordList for many, in memory and on disk.
 */
#include "common/records/TzObject.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/RecordByName.h"
#include "tests/support/TempFolder.h"

namespace {

// Takes ints because values such as 0xF9 do not fit a signed char without a narrowing error in a
// braced list.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A record in its second version: `when` and `tags` came with version 2.
class CTestRecord : public CTzObject {
  TZ_DECLARE_RECORD(CTestRecord)

  static constexpr uint32_t kVersion = 2;

  CTestRecord() = default;

  void Serialize(tz::Archive& ar) override {
    CTzObject::Serialize(ar);
    if (ar.IsStoring()) {
      // The version goes first, as the reader needs it to know which fields follow. The order must
      // match the reading branch below.
      ar << kVersion << m_count << m_name << m_enabled;
      ar.WriteTime(m_when);
      ar.WriteStringList(m_tags);
    } else {
      uint32_t version = 0;
      ar >> version >> m_count >> m_name >> m_enabled;
      // For an older record these members are left alone, so they hold their defaults only if the
      // object is fresh.
      if (version >= 2) {
        m_when = ar.ReadTime();
        m_tags = ar.ReadStringList();
      }
    }
  }

  int32_t m_count = 0;
  std::string m_name;
  bool m_enabled = false;
  // Not zero, so a test can tell a field that was left alone from one that was read as 0.
  int64_t m_when = 42;
  std::vector<std::string> m_tags{"default"};
};
// Makes the class known under its name, which CreateObject relies on.
TZ_IMPLEMENT_RECORD(CTestRecord);

class COtherRecord : public CTzObject {
  TZ_DECLARE_RECORD(COtherRecord)
  COtherRecord() = default;
};
TZ_IMPLEMENT_RECORD(COtherRecord);

// The values sit at edges: a negative count, and a time above 2^31 that would turn negative if it
// were read back as a signed 32-bit number.
CTestRecord Sample() {
  CTestRecord r;
  r.SetObjectId(0x01020304);
  r.m_count = -7;
  r.m_name = "site";
  r.m_enabled = true;
  r.m_when = 0x80000001LL;
  r.m_tags = {"a", "bc"};
  return r;
}

void ExpectSame(const CTestRecord& a, const CTestRecord& b) {
  EXPECT_EQ(a.GetObjectId(), b.GetObjectId());
  EXPECT_EQ(a.m_count, b.m_count);
  EXPECT_EQ(a.m_name, b.m_name);
  EXPECT_EQ(a.m_enabled, b.m_enabled);
  EXPECT_EQ(a.m_when, b.m_when);
  EXPECT_EQ(a.m_tags, b.m_tags);
}

TEST(TzObject, BytesAreBasePartThenOwnVersionAndFields) {
  // Words are stored low byte first: the id 0x01020304 gives 4, 3, 2, 1, and the count -7 gives F9
  // FF FF FF. The bool takes four bytes, a text has a length byte in front, and the tag list
  // starts with a 32-bit count.
  const std::string expected = Bytes({1, 0, 0, 0, 4, 3, 2, 1, 2, 0, 0, 0, 0xF9, 0xFF, 0xFF, 0xFF, 4}) +
                               "site" + Bytes({1, 0, 0, 0, 1, 0, 0, 0x80, 2, 0, 0, 0, 1, 'a', 2, 'b', 'c'});
  EXPECT_EQ(Sample().ToBytes(), expected);

  CTestRecord back;
  back.FromBytes(expected);
  ExpectSame(back, Sample());
}

TEST(TzObject, AssignAndCopiesTakeEveryFieldIncludingTheId) {
  const CTestRecord source = Sample();
  CTestRecord target;
  // Longer than the source's list, so an Assign that appended or overwrote only some entries would
  // show.
  target.m_tags = {"x", "y", "z"};
  target.Assign(source);
  ExpectSame(target, source);

  CTestRecord copied(source);
  ExpectSame(copied, source);
  CTestRecord assigned;
  assigned = source;
  ExpectSame(assigned, source);

  // The copies share nothing with the source.
  CTestRecord changed = Sample();
  CTestRecord copy(changed);
  changed.m_tags.push_back("later");
  changed.m_name = "other";
  EXPECT_EQ(copy.m_tags, Sample().m_tags);
  EXPECT_EQ(copy.m_name, "site");

  COtherRecord other;
  // The argument is of another record class, and its fields could not be taken over.
  EXPECT_THROW(target.Assign(other), std::invalid_argument);
}

TEST(TzObject, OlderVersionReadsWithNewerFieldsAtTheirDefaults) {
  // Base part (version 1, id 9), own version 1: count and name only.
  const std::string version1 =
      Bytes({1, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 3}) + "old" + Bytes({0, 0, 0, 0});
  CTestRecord r;
  r.FromBytes(version1);
  EXPECT_EQ(r.GetObjectId(), 9u);
  EXPECT_EQ(r.m_count, 5);
  EXPECT_EQ(r.m_name, "old");
  EXPECT_EQ(r.m_when, 42);
  EXPECT_EQ(r.m_tags, std::vector<std::string>{"default"});
}

TEST(TzObject, BaseVersionIsNotChecked) {
  std::string bytes = Sample().ToBytes();
  // The low byte of the base version. The rest is still read in the same way.
  bytes[0] = 7;
  CTestRecord r;
  r.FromBytes(bytes);
  ExpectSame(r, Sample());
}

TEST(TzObject, TruncatedRecordThrows) {
  const std::string bytes = Sample().ToBytes();
  // Tries each length short of the whole, so a cut inside a number, a text or the tag list must
  // throw as well as one between fields.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    CTestRecord r;
    EXPECT_THROW(r.FromBytes(std::string_view(bytes).substr(0, cut)), tz::ArchiveError) << cut;
  }
}

TEST(TzObject, CreationByClassNameAndFromAMessage) {
  std::unique_ptr<CTzObject> made = CTzObject::CreateObject("CTestRecord");
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->GetClassName(), "CTestRecord");
  EXPECT_NE(dynamic_cast<CTestRecord*>(made.get()), nullptr);
  EXPECT_EQ(CTzObject::CreateObject("CNoSuchRecord"), nullptr);
  // The name is taken: the call returns false and the first registration stays in force, as the
  // next line checks.
  EXPECT_FALSE(CTzObject::RegisterClass("CTestRecord", &COtherRecord::CreateRecord));
  EXPECT_NE(dynamic_cast<CTestRecord*>(CTzObject::CreateObject("CTestRecord").get()), nullptr);

  // The id inside the bytes is the sender's; the header's id wins.
  const std::string body = Sample().ToBytes();
  std::unique_ptr<CTzObject> received = testsupport::RecordByName("CTestRecord", body, 99);
  ASSERT_NE(received, nullptr);
  auto* record = dynamic_cast<CTestRecord*>(received.get());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->GetObjectId(), 99u);
  EXPECT_EQ(record->m_name, "site");
  EXPECT_EQ(testsupport::RecordByName("CNoSuchRecord", body, 1), nullptr);
  // Ten bytes hold the eight of the base part and half of the record's own version.
  EXPECT_THROW(testsupport::RecordByName("CTestRecord", body.substr(0, 10), 1), tz::ArchiveError);
}

TEST(TzObject, ListFileHoldsVersionCountAndUntaggedRecords) {
  std::vector<std::unique_ptr<CTestRecord>> list;
  for (int i = 0; i < 3; ++i) {
    list.push_back(std::make_unique<CTestRecord>(Sample()));
    list.back()->SetObjectId(static_cast<uint32_t>(i + 1));
    list.back()->m_count = i;
  }
  tz::Archive out;
  // Writes the version 1 and the count, then the records back to back with no class name or length
  // between them.
  WriteRecordList(out, 1, list);
  std::string expected = Bytes({1, 0, 0, 0, 3, 0, 0, 0});
  for (const auto& r : list) expected += r->ToBytes();
  EXPECT_EQ(out.GetBytes(), expected);

  tz::Archive in(out.GetBytes());
  uint32_t version = 0;
  // The list's version comes back through the pointer, which other calls here leave out.
  const auto back = ReadRecordList<CTestRecord>(in, &version);
  EXPECT_EQ(version, 1u);
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < back.size(); ++i) ExpectSame(*back[i], *list[i]);
  EXPECT_TRUE(in.AtEnd());

  // Plain records and raw pointers serialize the same.
  const std::vector<CTestRecord> values = {*list[0], *list[1], *list[2]};
  tz::Archive fromValues;
  WriteRecordList(fromValues, 1, values);
  EXPECT_EQ(fromValues.GetBytes(), expected);
  const std::vector<const CTestRecord*> pointers = {list[0].get(), list[1].get(), list[2].get()};
  tz::Archive fromPointers;
  WriteRecordList(fromPointers, 1, pointers);
  EXPECT_EQ(fromPointers.GetBytes(), expected);
}

TEST(TzObject, BadListCountsFailBeforeAllocating) {
  // A count of four billion records in a few bytes.
  tz::Archive huge(Bytes({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}));
  try {
    ReadRecordList<CTestRecord>(huge);
    FAIL() << "accepted a count past the bytes";
  } catch (const tz::ArchiveError& e) {
    // The kind matters: an error raised only after the reading had run off the end could be of
    // another kind.
    EXPECT_EQ(e.GetKind(), tz::ArchiveError::Kind::kBadData);
  }
  // A count that fits the bytes but a record that is cut short.
  tz::Archive out;
  WriteRecordList(out, 1, std::vector<CTestRecord>{Sample(), Sample()});
  const std::string bytes = out.GetBytes();
  // Two records are announced and the first is whole, so the failure comes in the middle of the
  // second.
  tz::Archive cut(std::string_view(bytes).substr(0, bytes.size() - 1));
  EXPECT_THROW(ReadRecordList<CTestRecord>(cut), tz::ArchiveError);
}

TEST(TzObject, ListFileRoundTripOnDisk) {
  const testsupport::TempFolder folder("tz-records");
  ASSERT_TRUE(folder.Made());
  const std::string path = folder / "test.IPMasks";
  {
    tz::Archive out = tz::Archive::CreateFile(path);
    WriteRecordList(out, 1, std::vector<CTestRecord>{Sample()});
    // The file is finished and closed before it is opened again for reading below.
    out.Close();
  }
  tz::Archive in = tz::Archive::OpenFile(path);
  const auto back = ReadRecordList<CTestRecord>(in);
  ASSERT_EQ(back.size(), 1u);
  ExpectSame(*back[0], Sample());
}

}  // namespace
