#include <gtest/gtest.h>

#include "common/records/DataFile.h"
#include "engine/seams/EngineStrings.h"
#include "platform/core/StringTable.h"

namespace {

// The data files report their recovery with the engine's own table, so its texts of those
// ids must be the ones the shared code was written against.
TEST(EngineDataFileStringsTest, TheEngineTableCarriesTheRecoveryTexts) {
  tz::ClearStrings();
  engine_strings::Register();
  for (const tz::StringEntry& entry : kDataFileStrings)
    EXPECT_EQ(tz::LoadString(entry.id), entry.text) << entry.id;
  EXPECT_EQ(engine_strings::kBadArchiveRenamed, kIdsBadArchiveRenamed);
  EXPECT_EQ(engine_strings::kUsingBackupArchive, kIdsUsingBackupArchive);
}

}  // namespace
