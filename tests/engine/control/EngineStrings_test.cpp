/*
 * Empties the string table, registers the engine's strings and checks that the listed ids exist
 * and two texts format in full.
 */
#include "engine/control/EngineStrings.h"

#include <gtest/gtest.h>

#include "engine/control/shared/DataFile.h"
#include "engine/control/shared/TextFormat.h"
#include "platform/core/StringTable.h"

namespace {

TEST(EngineStringsTest, TheErrorTableIncludesTheDataFileReports) {
  // Without this, texts registered earlier in the same process could satisfy the checks below.
  tz::ClearStrings();
  RegisterEngineStrings();
  for (uint32_t id : {102u, 103u, 104u, 105u, 106u, 107u, 108u, 109u, 118u})
    EXPECT_TRUE(tz::HasString(id)) << id;
  EXPECT_EQ(FormatText(tz::LoadString(kIdsBadArchiveRenamed), {"a", "a.Bad"}),
            "Bad archive renamed from \"a\" to \"a.Bad\".");
  EXPECT_EQ(FormatText(tz::LoadString(kIdsCannotConnectServerSocket), {"origin.example", "8080"}),
            "Unable to connect server socket to origin.example, port 8080.");
}

}  // namespace
