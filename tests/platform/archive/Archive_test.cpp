/*
 * The tests here pin down the exact byte form that tz::Archive stores and loads, in memory and
 * through files. Most of them write values into a storing archive, compare its bytes with a
 * hand-built string, then read the same bytes back with a loading archive until AtEnd. The rest
 * feed it cut, oversized or contradictory bytes and check the kind of ArchiveError that comes out.
 * To show that a false length is refused before memory is asked for, the global operator new is
 * replaced and records the largest request while a test has the watch switched on.
 */
#include "platform/archive/Archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

// Tracks the largest single allocation while a test watches, so that a length read from
// bad data is shown not to reach the allocator.
namespace {
// Switched on just around the read under test, so that building the input and the expectations
// does not count.
std::atomic<bool> g_watchAllocations{false};
// Holds its value until a test sets it to zero, which has to happen before each watch starts.
std::atomic<size_t> g_largestAllocation{0};
}  // namespace

// Replaces the allocator for the whole test program. The standard new[] forwards here by default,
// so array requests are seen too.
void* operator new(size_t size) {
  if (g_watchAllocations.load(std::memory_order_relaxed)) {
    size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen` with the current maximum, so the loop ends either when this
    // size is stored or when another thread has stored one at least as large.
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, which would look like exhausted memory, so a request for zero bytes
  // asks for one.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced new comes from malloc, so both forms of delete must hand it to free.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

using tz::Archive;
using tz::ArchiveError;

// Builds a string from byte values 0 to 255. Zeros are kept, where a plain string literal would
// end at the first one.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Runs `f` and returns the kind of the ArchiveError it throws. When nothing is thrown it records a
// failure itself, so a caller that expects kMisuse still fails although kMisuse is what comes
// back. Other exception types pass through.
template <class F>
ArchiveError::Kind FailureKind(F&& f) {
  try {
    f();
  } catch (const ArchiveError& e) {
    return e.GetKind();
  }
  ADD_FAILURE() << "no ArchiveError thrown";
  return ArchiveError::Kind::kMisuse;
}

TEST(Archive, NumbersAreLittleEndianExactWidth) {
  Archive out;
  out.WriteInt8(-2);
  out.WriteUInt8(0xAB);
  out.WriteInt16(-2);
  out.WriteUInt16(0x1234);
  out.WriteInt32(-2);
  out.WriteUInt32(0x12345678);
  out.WriteBool(true);
  // The low byte comes first, so 0x1234 becomes 34 12, and -2 fills its width in two's complement:
  // FE, FE FF or FE FF FF FF. The bool takes four bytes, which brings the total to 18.
  EXPECT_EQ(out.GetBytes(), Bytes({0xFE, 0xAB, 0xFE, 0xFF, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x78, 0x56,
                                   0x34, 0x12, 1, 0, 0, 0}));

  Archive in(out.GetBytes());
  EXPECT_TRUE(in.IsLoading());
  EXPECT_EQ(in.ReadInt8(), -2);
  EXPECT_EQ(in.ReadUInt8(), 0xAB);
  EXPECT_EQ(in.ReadInt16(), -2);
  EXPECT_EQ(in.ReadUInt16(), 0x1234);
  EXPECT_EQ(in.ReadInt32(), -2);
  EXPECT_EQ(in.ReadUInt32(), 0x12345678u);
  EXPECT_TRUE(in.ReadBool());
  EXPECT_TRUE(in.AtEnd());
}

TEST(Archive, StreamOperatorsMatchTheNamedMethods) {
  Archive out;
  EXPECT_TRUE(out.IsStoring());
  // The literal "eight" must be stored as text; a pointer could also convert to bool, and
  // comparing with the named calls would show that.
  out << int8_t{-1} << uint8_t{2} << int16_t{-3} << uint16_t{4} << int32_t{-5} << uint32_t{6} << false
      << std::string("seven") << "eight";
  Archive named;
  named.WriteInt8(-1);
  named.WriteUInt8(2);
  named.WriteInt16(-3);
  named.WriteUInt16(4);
  named.WriteInt32(-5);
  named.WriteUInt32(6);
  named.WriteBool(false);
  named.WriteString("seven");
  named.WriteString("eight");
  ASSERT_EQ(out.GetBytes(), named.GetBytes());

  Archive in(out.GetBytes());
  int8_t a;
  uint8_t b;
  int16_t c;
  uint16_t d;
  int32_t e;
  uint32_t f;
  // Starts as the opposite of the stored value, so the check below proves that the read assigned
  // it.
  bool g = true;
  std::string h, i;
  in >> a >> b >> c >> d >> e >> f >> g >> h >> i;
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, -3);
  EXPECT_EQ(d, 4);
  EXPECT_EQ(e, -5);
  EXPECT_EQ(f, 6u);
  EXPECT_FALSE(g);
  EXPECT_EQ(h, "seven");
  EXPECT_EQ(i, "eight");
}

// A record whose one Serialize states each field once, as records use Io.
struct IoRecord {
  static constexpr uint32_t kVersion = 3;
  int32_t number = 0;
  uint32_t count = 0;
  bool flag = false;
  std::string text;
  std::vector<std::string> texts;
  int64_t time = 0;
  int64_t size = 0;   // 32 bits in the bytes
  int32_t added = 7;  // from version 3 on

  // The same statements store and load, depending on the archive's direction, so their order is
  // the byte layout. Storing writes kVersion; loading returns the version found in the bytes,
  // which then decides which fields follow.
  uint32_t Serialize(Archive& ar) {
    const uint32_t version = ar.IoVersion(kVersion);
    ar.Io(number);
    ar.Io(count);
    ar.Io(flag);
    ar.Io(text);
    ar.Io(texts);
    ar.IoTime(time);
    // Only the low 32 bits are stored: 0x100000009 is written as 9 and is 9 when read back.
    ar.IoAs<uint32_t>(size);
    // Bytes of version 2 end before this field. Reading it regardless would run past the end, so
    // the record keeps its default of 7.
    if (version >= 3) ar.Io(added);
    return version;
  }
};

TEST(Archive, IoWritesWhatTheNamedMethodsWriteAndReadsItBack) {
  IoRecord record;
  record.number = -5;
  record.count = 0x01020304;
  record.flag = true;
  record.text = "seven";
  record.texts = {"a", "bc"};
  // Above the largest signed 32-bit value, so it would come back negative if the four stored bytes
  // were widened as signed.
  record.time = 0xF0000000LL;
  record.size = 0x1'0000'0009LL;
  record.added = -2;
  Archive out;
  EXPECT_EQ(record.Serialize(out), IoRecord::kVersion);
  Archive named;
  named.WriteUInt32(IoRecord::kVersion);
  named.WriteInt32(-5);
  named.WriteUInt32(0x01020304);
  named.WriteBool(true);
  named.WriteString("seven");
  named.WriteStringList({"a", "bc"});
  named.WriteTime(0xF0000000LL);
  named.WriteUInt32(9);
  named.WriteInt32(-2);
  ASSERT_EQ(out.GetBytes(), named.GetBytes());

  IoRecord back;
  Archive in(out.GetBytes());
  EXPECT_EQ(back.Serialize(in), IoRecord::kVersion);
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(back.number, -5);
  EXPECT_EQ(back.count, 0x01020304u);
  EXPECT_TRUE(back.flag);
  EXPECT_EQ(back.text, "seven");
  EXPECT_EQ(back.texts, record.texts);
  EXPECT_EQ(back.time, 0xF0000000LL);
  EXPECT_EQ(back.size, 9);
  EXPECT_EQ(back.added, -2);

  // An older version: the version read decides, and the field it lacks keeps its value.
  std::string older = out.GetBytes().substr(0, out.GetBytes().size() - 4);
  // The version leads the record with its low byte first, so changing byte 0 turns 3 into 2. The
  // four bytes cut off above were those of `added`.
  older[0] = 2;
  IoRecord old;
  Archive oldIn(older);
  EXPECT_EQ(old.Serialize(oldIn), 2u);
  EXPECT_TRUE(oldIn.AtEnd());
  EXPECT_EQ(old.added, 7);
  // A signed version reads as signed.
  Archive negative(std::string("\xff\xff\xff\xff", 4));
  EXPECT_EQ(negative.IoVersion(int32_t{1}), -1);
  // Ending early throws, as the named reads do.
  IoRecord cut;
  // Ten bytes hold the version, `number` and half of `count`, so the third read is the one that
  // fails.
  Archive cutIn(out.GetBytes().substr(0, 10));
  EXPECT_THROW(cut.Serialize(cutIn), ArchiveError);
}

// Lengths up to 254 take one byte. From 255 to 65533 the prefix is FF and 16 bits, and from 65534
// on it is three FF bytes and 32 bits. The cases sit on both sides of each border; 70000 is
// 0x11170, stored as 70 11 01 00.
TEST(Archive, TextPrefixFormsByLength) {
  struct Case {
    size_t length;
    std::string prefix;
  };
  const Case cases[] = {
      {0, Bytes({0x00})},
      {1, Bytes({0x01})},
      {254, Bytes({0xFE})},
      {255, Bytes({0xFF, 0xFF, 0x00})},
      {65533, Bytes({0xFF, 0xFD, 0xFF})},
      {65534, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
      {65535, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00})},
      {70000, Bytes({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'x');
    // A repeating alphabet instead of one letter makes text that is shifted by a byte compare
    // unequal.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    Archive out;
    out.WriteString(text);
    ASSERT_EQ(out.GetBytes().size(), c.prefix.size() + c.length);
    EXPECT_EQ(out.GetBytes().substr(0, c.prefix.size()), c.prefix);
    EXPECT_EQ(out.GetBytes().substr(c.prefix.size()), text);  // no terminator
    Archive in(out.GetBytes());
    EXPECT_EQ(in.ReadString(), text);
    EXPECT_TRUE(in.AtEnd());
  }
}

// The length comes from the prefix, so zeros inside and at the end of the text survive, as do
// bytes above 0x7F.
TEST(Archive, TextBytesAreKeptAsTheyAre) {
  const std::string text = Bytes({0, 0xFF, 0x80, 'a', 0});
  Archive out;
  out << text;
  Archive in(out.GetBytes());
  EXPECT_EQ(in.ReadString(), text);
}

TEST(Archive, ShortReadsThrowAndNeverReadPastTheEnd) {
  const std::string three = Bytes({1, 2, 3});
  EXPECT_EQ(FailureKind([&] { Archive(three).ReadUInt32(); }), ArchiveError::Kind::kEndOfData);
  EXPECT_EQ(FailureKind([&] { Archive(three).ReadInt32(); }), ArchiveError::Kind::kEndOfData);
  EXPECT_EQ(FailureKind([&] { Archive(std::string_view()).ReadUInt8(); }), ArchiveError::Kind::kEndOfData);
  EXPECT_EQ(FailureKind([&] { Archive(Bytes({1})).ReadUInt16(); }), ArchiveError::Kind::kEndOfData);
  EXPECT_EQ(FailureKind([&] { Archive(three).ReadBytes(4); }), ArchiveError::Kind::kEndOfData);
  // A failed read leaves the position where it was.
  Archive in(three);
  EXPECT_EQ(in.ReadUInt16(), 0x0201);
  // One byte is left and two are needed. The read must not consume that byte, which ReadUInt8 then
  // still finds.
  EXPECT_THROW(in.ReadUInt16(), ArchiveError);
  EXPECT_EQ(in.GetPosition(), 2u);
  EXPECT_EQ(in.ReadUInt8(), 3);
}

// The record is 315 bytes: 4 + 4 for the numbers, 3 + 300 for the text and 4 for the time. Each
// shorter length from 0 to 314 must throw somewhere in the four reads; the kind is not compared,
// because the place of the cut decides which read fails.
TEST(Archive, TruncatedRecordFailsCleanly) {
  Archive out;
  out.WriteUInt32(1);
  out.WriteUInt32(77);
  out.WriteString(std::string(300, 'q'));
  out.WriteTime(1000);
  const std::string whole = out.GetBytes();
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    Archive in(std::string_view(whole).substr(0, cut));
    EXPECT_THROW(
        {
          in.ReadUInt32();
          in.ReadUInt32();
          in.ReadString();
          in.ReadTime();
        },
        ArchiveError);
  }
}

TEST(Archive, HugeClaimedLengthsThrowBeforeAllocating) {
  // The watch sees allocations at all: a real 5000-byte text is allocated.
  {
    Archive out;
    out.WriteString(std::string(5000, 'r'));
    Archive in(out.GetBytes());
    g_largestAllocation = 0;
    g_watchAllocations = true;
    EXPECT_EQ(in.ReadString().size(), 5000u);
    g_watchAllocations = false;
    // Without this check a watch that saw nothing would let the upper bounds below pass for no
    // reason.
    EXPECT_GE(g_largestAllocation.load(), 5000u);
  }
  // Text forms claiming 4 GiB - 1, 65533 and 300 bytes in a 10-byte buffer.
  const std::string claims[] = {
      Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'}),
      Bytes({0xFF, 0xFD, 0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}),
      Bytes({0xFF, 0x2C, 0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}),
  };
  for (const std::string& bytes : claims) {
    Archive in(bytes);
    g_largestAllocation = 0;
    g_watchAllocations = true;
    EXPECT_EQ(FailureKind([&] { in.ReadString(); }), ArchiveError::Kind::kBadData);
    g_watchAllocations = false;
    // The limit is not zero because throwing and describing the error may itself allocate a
    // little.
    EXPECT_LT(g_largestAllocation.load(), 4096u);
  }

  // A text list and a count that claim more elements than there are bytes.
  const std::string list = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
  {
    Archive in(list);
    g_largestAllocation = 0;
    g_watchAllocations = true;
    // Each text needs at least its one-byte prefix, so three remaining bytes cannot hold
    // 4294967295 texts.
    EXPECT_EQ(FailureKind([&] { in.ReadStringList(); }), ArchiveError::Kind::kBadData);
    g_watchAllocations = false;
    EXPECT_LT(g_largestAllocation.load(), 4096u);
  }
  EXPECT_EQ(FailureKind([&] {
              // FF FF announces the 32-bit form, which claims 0x7FFFFFFF elements while two bytes
              // remain.
              Archive(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2})).ReadCount();
            }),
            ArchiveError::Kind::kBadData);
}

TEST(Archive, TextListsRoundTrip) {
  const std::vector<std::string> texts = {"", "one", std::string(255, 't')};
  Archive out;
  out.WriteStringList(texts);
  // A list starts with a fixed four-byte count, unlike the shorter form WriteCount uses. The next
  // 0 is the whole of the empty text, and the 3 is the prefix of "one".
  EXPECT_EQ(out.GetBytes().substr(0, 6), Bytes({3, 0, 0, 0, 0, 3}));
  Archive in(out.GetBytes());
  EXPECT_EQ(in.ReadStringList(), texts);
  EXPECT_TRUE(in.AtEnd());
}

// Counts up to 0xFFFE take two bytes. 0xFFFF is the marker for the long form, so that count itself
// already needs six.
TEST(Archive, CountForm) {
  struct Case {
    uint32_t count;
    std::string bytes;
  };
  const Case cases[] = {
      {0, Bytes({0, 0})},
      {0x1234, Bytes({0x34, 0x12})},
      {0xFFFE, Bytes({0xFE, 0xFF})},
      {0xFFFF, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
      {0x12345678, Bytes({0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Archive out;
    out.WriteCount(c.count);
    EXPECT_EQ(out.GetBytes(), c.bytes);
    Archive in(out.GetBytes());
    // An element size of 0 lifts the bound; nothing follows the count here, so any other size
    // would refuse the non-zero ones.
    EXPECT_EQ(in.ReadCount(0), c.count);
  }
  // The element size bounds the count against the bytes that follow it.
  Archive out;
  out.WriteCount(3);
  out.WriteBytes(std::string(12, 'e'));
  // Three elements of 4 bytes fill the 12 bytes exactly, while three of 5 would need 15.
  EXPECT_EQ(Archive(out.GetBytes()).ReadCount(4), 3u);
  EXPECT_EQ(FailureKind([&] { Archive(out.GetBytes()).ReadCount(5); }), ArchiveError::Kind::kBadData);
}

TEST(Archive, TimesAreUnsigned32BitSeconds) {
  struct Case {
    int64_t written;
    int64_t read;
  };
  const Case cases[] = {
      {0, 0},
      {946684800, 946684800},
      {0x80000000LL, 0x80000000LL},   // past 2038 stays positive
      {0xFFFFFFFFLL, 0xFFFFFFFFLL},   //
      {-5, 0},                        // before 1970: clamped
      {0x100000005LL, 0xFFFFFFFFLL},  // past the form: clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    Archive out;
    out.WriteTime(c.written);
    // The width stays at four bytes for the clamped values too.
    ASSERT_EQ(out.GetBytes().size(), 4u);
    Archive in(out.GetBytes());
    EXPECT_EQ(in.ReadTime(), c.read);
  }
}

TEST(Archive, ObjectTagsForOneClass) {
  Archive out;
  for (int i = 0; i < 3; ++i) {
    out.WriteObjectTag("CDnsCacheEntry", 1);
    out.WriteUInt32(static_cast<uint32_t>(i));
  }
  // The first tag defines the class: FF FF, the schema, the name's length of 14 and the name.
  // Classes and objects share one numbering, so the class is 1 and its first object 2. Later tags
  // are just 0x8000 plus the class index, stored as 01 80.
  const std::string expected = Bytes({0xFF, 0xFF, 1, 0, 14, 0}) + "CDnsCacheEntry" + Bytes({0, 0, 0, 0}) +
                               Bytes({0x01, 0x80, 1, 0, 0, 0}) + Bytes({0x01, 0x80, 2, 0, 0, 0});
  EXPECT_EQ(out.GetBytes(), expected);

  Archive in(expected);
  for (uint32_t i = 0; i < 3; ++i) {
    const tz::ArchiveObjectTag tag = in.ReadObjectTag();
    EXPECT_EQ(tag.className, "CDnsCacheEntry");
    EXPECT_EQ(tag.schema, 1);
    EXPECT_EQ(in.ReadUInt32(), i);
  }
  EXPECT_TRUE(in.AtEnd());
}

TEST(Archive, ObjectTagsForTwoInterleavedClasses) {
  // host class 1, host 2, entry class 3, entry 4, entry 5, host 6, entry 7.
  const char* order[] = {"CHttpHostCacheEntry", "CHttpCacheEntry", "CHttpCacheEntry", "CHttpHostCacheEntry",
                         "CHttpCacheEntry"};
  Archive out;
  for (const char* name : order) out.WriteObjectTag(name, 1);
  const std::string expected = Bytes({0xFF, 0xFF, 1, 0, 19, 0}) + "CHttpHostCacheEntry" +
                               Bytes({0xFF, 0xFF, 1, 0, 15, 0}) + "CHttpCacheEntry" + Bytes({0x03, 0x80}) +
                               Bytes({0x01, 0x80}) + Bytes({0x03, 0x80});
  EXPECT_EQ(out.GetBytes(), expected);

  Archive in(expected);
  // The reader has to number classes and objects exactly as the writer did; one index off and
  // 0x8003 would no longer name the entry class.
  for (const char* name : order) EXPECT_EQ(in.ReadObjectTag().className, name);
  EXPECT_TRUE(in.AtEnd());
}

TEST(Archive, ObjectTagsPastTheSixteenBitIndexesUseTheLongForm) {
  Archive out;
  // Class A takes index 1 and its objects 2..0x7FFE, so class B takes index 0x7FFF.
  for (int i = 0; i < 0x7FFD; ++i) out.WriteObjectTag("A", 1);
  out.WriteObjectTag("B", 2);
  const size_t before = out.GetBytes().size();
  out.WriteObjectTag("B", 2);
  out.WriteObjectTag("A", 1);
  // In the short form index 0x7FFF would become 0xFFFF, which already announces a new class. The
  // tag is therefore FF 7F followed by 0x80007FFF in 32 bits, while class A at index 1 keeps its
  // two-byte form.
  EXPECT_EQ(out.GetBytes().substr(before), Bytes({0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x80, 0x01, 0x80}));

  Archive in(out.GetBytes());
  for (int i = 0; i < 0x7FFD; ++i) ASSERT_EQ(in.ReadObjectTag().className, "A");
  EXPECT_EQ(in.ReadObjectTag().schema, 2);
  const tz::ArchiveObjectTag b = in.ReadObjectTag();
  EXPECT_EQ(b.className, "B");
  // This tag carries only the index, so the schema has to be remembered from the tag that defined
  // B.
  EXPECT_EQ(b.schema, 2);
  EXPECT_EQ(in.ReadObjectTag().className, "A");
  EXPECT_TRUE(in.AtEnd());
}

TEST(Archive, BadObjectTagsThrow) {
  // A valid first tag that makes X class 1 and its object 2.
  const std::string newClass = Bytes({0xFF, 0xFF, 1, 0, 1, 0, 'X'});
  const std::string cases[] = {
      Bytes({0x01, 0x80}),                    // class index never defined
      newClass + Bytes({0x02, 0x80}),         // index 2 is the first object, not a class
      newClass + Bytes({0x00, 0x00}),         // null object
      newClass + Bytes({0x02, 0x00}),         // back-reference to an object
      Bytes({0xFF, 0x7F, 0x02, 0, 0, 0}),     // long back-reference
      Bytes({0xFF, 0xFF, 1, 0, 20, 0, 'X'}),  // name past the end
      Bytes({0xFF, 0xFF, 1}),                 // tag cut short
  };
  for (const std::string& bytes : cases) {
    Archive in(bytes);
    // Two reads, because the cases that begin with `newClass` succeed on the first and must fail
    // on the second. The others already fail on the first.
    EXPECT_THROW(
        {
          in.ReadObjectTag();
          in.ReadObjectTag();
        },
        ArchiveError);
  }
}

TEST(Archive, WrongDirectionIsMisuse) {
  Archive out;
  EXPECT_EQ(FailureKind([&] { out.ReadUInt8(); }), ArchiveError::Kind::kMisuse);
  EXPECT_EQ(FailureKind([&] { out.ReadObjectTag(); }), ArchiveError::Kind::kMisuse);
  Archive in(Bytes({1, 2, 3, 4}));
  EXPECT_EQ(FailureKind([&] { in.WriteUInt32(1); }), ArchiveError::Kind::kMisuse);
  EXPECT_EQ(FailureKind([&] { in.WriteString("x"); }), ArchiveError::Kind::kMisuse);
  // The refused writes left the loading archive usable and still at its first byte.
  EXPECT_EQ(in.ReadUInt32(), 0x04030201u);
}

class ArchiveFileTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without its folder.
  void SetUp() override { ASSERT_TRUE(m_folder.Made()); }
  // Must stay declared before m_dir, which is initialized from it.
  testsupport::TempFolder m_folder{"tz-archive"};
  const std::string m_dir = m_folder.Path();
};

TEST_F(ArchiveFileTest, RoundTripThroughAFile) {
  const std::string path = m_dir + "/list.dat";
  std::string big(200000, 'z');  // more than one write buffer
  {
    Archive out = Archive::CreateFile(path);
    EXPECT_TRUE(out.IsStoring());
    out.WriteUInt32(1);
    out.WriteCount(2);
    out.WriteObjectTag("CDnsCacheEntry", 1);
    out.WriteString("host");
    out.WriteObjectTag("CDnsCacheEntry", 1);
    out.WriteString(big);
    out.WriteTime(123456789);
    out.Close();
    // Closing ends storing for good: a later write is refused as misuse, not buffered and lost.
    EXPECT_EQ(FailureKind([&] { out.WriteUInt8(1); }), ArchiveError::Kind::kMisuse);
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Archive in = Archive::OpenFile(path);
  EXPECT_TRUE(in.IsLoading());
  EXPECT_EQ(in.ReadUInt32(), 1u);
  EXPECT_EQ(in.ReadCount(), 2u);
  EXPECT_EQ(in.ReadObjectTag().className, "CDnsCacheEntry");
  EXPECT_EQ(in.ReadString(), "host");
  EXPECT_EQ(in.ReadObjectTag().className, "CDnsCacheEntry");
  EXPECT_EQ(in.ReadString(), big);
  EXPECT_EQ(in.ReadTime(), 123456789);
  EXPECT_TRUE(in.AtEnd());
}

TEST_F(ArchiveFileTest, DestructorWritesAnUnclosedFile) {
  const std::string path = m_dir + "/unclosed.dat";
  {
    // The inner block ends the archive's life before the file is opened again, since its
    // destructor does the writing.
    Archive out = Archive::CreateFile(path);
    out.WriteString("kept");
  }
  EXPECT_EQ(Archive::OpenFile(path).ReadString(), "kept");
}

TEST_F(ArchiveFileTest, OpenAndCreateFailuresCarryErrno) {
  try {
    Archive::OpenFile(m_dir + "/missing");
    // FAIL returns from the test without throwing, so the handler below sees only what OpenFile
    // threw.
    FAIL() << "opened a missing file";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.GetKind(), ArchiveError::Kind::kFile);
    EXPECT_EQ(e.GetErrno(), ENOENT);
  }
  try {
    Archive::CreateFile(m_dir + "/no/such/dir/file");
    FAIL() << "created a file in a missing folder";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.GetKind(), ArchiveError::Kind::kFile);
    EXPECT_EQ(e.GetErrno(), ENOENT);
  }
}

TEST_F(ArchiveFileTest, FullDiskIsReportedWithEnospc) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Archive out = Archive::CreateFile("/dev/full");
  // This stands outside the try block, so it must not throw: the short text waits in the buffer
  // and the device's error appears at Close.
  out.WriteString("does not fit");
  try {
    out.Close();
    FAIL() << "a write to a full device succeeded";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.GetKind(), ArchiveError::Kind::kFile);
    EXPECT_EQ(e.GetErrno(), ENOSPC);
  }
  // Closed either way: a second Close has nothing left to do.
  EXPECT_NO_THROW(out.Close());
}

}  // namespace
