#include "common/records/VersionText.h"

#include <gtest/gtest.h>

#include <string>

#include "TzVersion.h"
#include "common/records/TextFormat.h"

namespace {

TEST(VersionTextTest, ResourceFormIsNormalised) {
  // The project's own version in the form of a version resource.
  const std::string resourceForm = std::to_string(TZ_VERSION_MAJOR) + ", " +
                                   std::to_string(TZ_VERSION_MINOR) + ", " +
                                   std::to_string(TZ_VERSION_PATCH) + ", " + std::to_string(TZ_VERSION_TWEAK);
  EXPECT_EQ(NormaliseVersionText(resourceForm), TZ_VERSION_TEXT);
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
  EXPECT_EQ(FormatText("100%% %x %", {}), "100% %x %");
}

}  // namespace
