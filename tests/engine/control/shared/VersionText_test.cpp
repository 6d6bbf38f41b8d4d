/*
 * Checks that version text is brought into dotted form, that the reported version matches the
 * build's constant, and how FormatText substitutes its arguments.
 */
#include "engine/control/shared/VersionText.h"

#include <gtest/gtest.h>

#include "TzVersion.h"
#include "engine/control/shared/TextFormat.h"

namespace {

TEST(VersionTextTest, ResourceFormIsNormalised) {
  EXPECT_EQ(NormaliseVersionText("2, 0, 1, 0"), "2.0.1.0");
  // Spaces on either side of a comma are dropped.
  EXPECT_EQ(NormaliseVersionText("3,1, 4 ,1"), "3.1.4.1");
  EXPECT_EQ(NormaliseVersionText(""), "N/A");
  EXPECT_EQ(NormaliseVersionText("  "), "N/A");
}

TEST(VersionTextTest, EveryDeliverableReportsTheProjectVersion) {
  EXPECT_EQ(GetVersionText(), TZ_VERSION_TEXT);
}

TEST(VersionTextTest, FormatTextFillsOnlyWhatItIsGiven) {
  EXPECT_EQ(FormatText("Bad archive renamed from \"%s\" to \"%s\".", {"a", "b"}),
            "Bad archive renamed from \"a\" to \"b\".");
  EXPECT_EQ(FormatText("Listening on port %d.", {"913"}), "Listening on port 913.");
  // Arguments are never read as formats; missing ones are empty; other conversions stay.
  EXPECT_EQ(FormatText("%s|%s|%s", {"%s%n", "x"}), "%s%n|x|");
  // A doubled percent sign becomes one, and a lone one at the end is kept.
  EXPECT_EQ(FormatText("100%% %x %", {}), "100% %x %");
}

}  // namespace
