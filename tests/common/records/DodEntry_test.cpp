/*
 * Fixes the byte layout of CDodEntry and checks that it reads back, both directly and by class
 * name. The tests build an entry, turn it into bytes and compare these with hand-written ones, or
 * change the bytes and read them again.
 */
#include "common/records/DodEntry.h"
#include "tests/support/RecordByName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes ints so that values above 127, such as 0xFF, can be listed without a narrowing error.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

TEST(DodEntry, BytesAreTheBasePartTheVersionAndFiveTextsInOrder) {
  CDodEntry entry("Office", "jo", "pw", "D", "77");
  entry.SetObjectId(0x01020304);
  // A hex escape runs on over every hex digit that follows, so the lengths before "D" and "77"
  // stand in literals of their own.
  const std::string expected = Bytes({1, 0, 0, 0, 4, 3, 2, 1, 1, 0, 0, 0}) + "\x06Office" + "\x02jo" +
                               "\x02pw" +
                               "\x01"
                               "D" +
                               "\x02"
                               "77";
  EXPECT_EQ(entry.ToBytes(), expected);

  CDodEntry empty;
  // Twelve bytes of base part and version, then a zero length for each of the five texts.
  EXPECT_EQ(empty.ToBytes(), Bytes({1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));

  // A long text takes the three-byte length.
  CDodEntry longName(std::string(300, 'n'), "", "", "", "");
  const std::string bytes = longName.ToBytes();
  // 300 is 0x012C, stored low byte first after the 0xFF marker.
  EXPECT_EQ(bytes.substr(12, 3), Bytes({0xFF, 0x2C, 0x01}));
  EXPECT_EQ(bytes.size(), 12u + 3 + 300 + 4);
}

TEST(DodEntry, ReadsBackByClassNameWithTheIdOfTheMessage) {
  CDodEntry entry("Home ISP", "al", "secret", "", "5551234");
  entry.SetObjectId(7);
  std::unique_ptr<CTzObject> read = testsupport::RecordByName("CDodEntry", entry.ToBytes(), 42);
  ASSERT_NE(read, nullptr);
  auto* dod = dynamic_cast<CDodEntry*>(read.get());
  ASSERT_NE(dod, nullptr);
  // The id passed with the message wins over the 7 inside the bytes.
  EXPECT_EQ(dod->GetObjectId(), 42u);
  EXPECT_EQ(dod->m_entryName, "Home ISP");
  EXPECT_EQ(dod->m_userName, "al");
  EXPECT_EQ(dod->m_password, "secret");
  EXPECT_EQ(dod->m_domain, "");
  EXPECT_EQ(dod->m_callbackNumber, "5551234");

  CDodEntry copy = entry;
  EXPECT_EQ(copy.ToBytes(), entry.ToBytes());
}

TEST(DodEntry, AReaderIgnoresTheVersionAndRefusesShortBytes) {
  std::string bytes = CDodEntry("A", "b", "c", "d", "e").ToBytes();
  // Offset 8 is the low byte of the version, after the two 32-bit values of the base part.
  bytes[8] = 9;  // a later writer's version
  CDodEntry read;
  read.FromBytes(bytes);
  EXPECT_EQ(read.m_callbackNumber, "e");
  // The last length byte still promises one character, which is no longer there.
  EXPECT_THROW(read.FromBytes(bytes.substr(0, bytes.size() - 1)), tz::ArchiveError);
}

}  // namespace
