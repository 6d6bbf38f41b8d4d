/*
 * Covers the registered string table and the replaceable message box handler. Both are
 * process-wide state, so each test clears what it set.
 */
#include "platform/core/StringTable.h"
#include "platform/core/MessageBox.h"

#include <gtest/gtest.h>

namespace {

TEST(StringTable, RegisteredTextsLoadAndUnknownIdsAreEmpty) {
  tz::ClearStrings();
  static const tz::StringEntry entries[] = {{7, "Seven"}, {9, "Nine"}};
  tz::RegisterStrings(entries);
  EXPECT_EQ(tz::LoadString(7), "Seven");
  EXPECT_EQ(tz::LoadString(9), "Nine");
  EXPECT_EQ(tz::LoadString(8), "");
  EXPECT_TRUE(tz::HasString(9));
  EXPECT_FALSE(tz::HasString(8));
  tz::ClearStrings();
  EXPECT_EQ(tz::LoadString(7), "");
}

TEST(MessageBox, HandlerSeesEveryBoxAndItsAnswerIsReturned) {
  std::string seen;
  unsigned seenType = 0;
  // The handler captures locals by reference, so it must be removed before this test returns.
  tz::SetMessageBoxHandler([&](const std::string& text, const std::string& caption, unsigned type) {
    seen = caption + ":" + text;
    seenType = type;
    return static_cast<int>(tz::kIdNo);
  });
  EXPECT_EQ(tz::ShowMessageBox("Quit?", "Engine", tz::kMbYesNo), tz::kIdNo);
  EXPECT_EQ(seen, "Engine:Quit?");
  EXPECT_EQ(seenType, static_cast<unsigned>(tz::kMbYesNo));
  tz::SetMessageBoxHandler(nullptr);
  // With no handler set, a yes/no box answers Yes, unlike the No given above.
  EXPECT_EQ(tz::ShowMessageBox("x", "y", tz::kMbYesNo), tz::kIdYes);
}

}  // namespace
