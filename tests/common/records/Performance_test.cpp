/*
 * Fixes the byte layout of CPerformance: the base part, a version and seventeen 32-bit counters in
 * a set order. Known values are written and compared, then read back by class name under another
 * version and id.
 */
#include "common/records/Performance.h"
#include "tests/support/RecordByName.h"

#include <gtest/gtest.h>

namespace {

// Writes the low byte first, whatever the byte order of the machine.
std::string Le32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

TEST(PerformanceRecordTest, BytesAreTheBasePartVersionAndSeventeenValuesInOrder) {
  CPerformance record;
  record.SetObjectId(0x11223344);
  // This list is the stored order, so changing it means changing the format.
  int32_t* const fields[] = {
      &record.m_userBytesSent,
      &record.m_cacheBytesRead,
      &record.m_userBytesReceived,
      &record.m_userCacheBytesSent,
      &record.m_internalBytesSent,
      &record.m_internalBytesReceived,
      &record.m_internalCacheBytesSent,
      &record.m_cacheSize,
      &record.m_freeDiskMegabytes,
      &record.m_ads,
      &record.m_backgroundImages,
      &record.m_backgroundSounds,
      &record.m_popupWindows,
      &record.m_autoRefreshes,
      &record.m_javaApplets,
      &record.m_javaScripts,
      &record.m_vbScripts,
  };
  // The index shows in the highest and the lowest byte, as in 0x03000002 for index 2, so swapped
  // fields and reversed bytes both show up.
  for (int i = 0; i < 17; ++i) *fields[i] = 0x01000000 * (i + 1) + i;

  std::string expected = Le32(1) + Le32(0x11223344) + Le32(1);
  for (int i = 0; i < 17; ++i) expected += Le32(0x01000000u * (i + 1) + i);
  EXPECT_EQ(record.ToBytes(), expected);
  EXPECT_EQ(record.ToBytes().size(), 12u + 17u * 4u);

  // A reader takes any version and the values as they stand.
  std::string other = expected;
  // Changes the low byte of the version from 1 to 7.
  other[8] = 7;
  auto read = testsupport::RecordByName("CPerformance", other, 5);
  ASSERT_NE(read, nullptr);
  auto* performance = dynamic_cast<CPerformance*>(read.get());
  ASSERT_NE(performance, nullptr);
  EXPECT_EQ(performance->GetObjectId(), 5u);
  EXPECT_EQ(performance->m_vbScripts, record.m_vbScripts);
  EXPECT_EQ(performance->m_freeDiskMegabytes, record.m_freeDiskMegabytes);
  // Compared from offset 12 on, because the id is now 5 and the version given was not the usual
  // one.
  EXPECT_EQ(performance->ToBytes().substr(12), expected.substr(12));
}

TEST(PerformanceRecordTest, ANewRecordIsAllZero) {
  EXPECT_EQ(CPerformance().ToBytes(), Le32(1) + Le32(0) + Le32(1) + std::string(17 * 4, '\0'));
  // Sixteen values instead of seventeen: a short record throws and is not filled up with zeros.
  EXPECT_THROW(CPerformance().FromBytes(Le32(1) + Le32(0) + Le32(1) + std::string(16 * 4, '\0')),
               tz::ArchiveError);
}

}  // namespace
