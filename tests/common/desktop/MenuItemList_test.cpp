/*
 * Checks the menu item descriptor first, then the list that stores copies of it. Item texts come
 * either from the item itself or, through its string id, from the program-wide string table. That
 * table is shared state, so the fixture clears and refills it before each test and clears it again
 * afterwards.
 */
#include "common/desktop/MenuItemList.h"

#include <gtest/gtest.h>

#include "platform/core/StringTable.h"

namespace {

class MenuItemListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tz::ClearStrings();
    static const tz::StringEntry entries[] = {{1036, "&Properties..."}, {1043, "&About..."}};
    tz::RegisterStrings(entries);
  }
  void TearDown() override { tz::ClearStrings(); }
};

TEST_F(MenuItemListTest, ItemFields) {
  const CMenuItemDesc blank;
  EXPECT_EQ(blank.GetCommandId(), 0);
  EXPECT_EQ(blank.GetStringId(), 0u);
  EXPECT_EQ(blank.GetFlags(), 0u);
  EXPECT_EQ(blank.GetText(), "");

  const CMenuItemDesc item(1036, 1036, CMenuItemDesc::kDefaultItemFlag | 8);
  EXPECT_EQ(item.GetCommandId(), 1036);
  EXPECT_EQ(item.GetStringId(), 1036u);
  // The default flag and the extra 8 are both kept.
  EXPECT_EQ(item.GetFlags(), 0x1008u);

  const CMenuItemDesc separator(CMenuItemDesc::kSeparator, 0, 0);
  EXPECT_EQ(separator.GetCommandId(), -1);
}

TEST_F(MenuItemListTest, TextFallsBackToTheStringTable) {
  CMenuItemDesc item(1043, 1043, 0);
  EXPECT_EQ(item.GetText(), "&About...");
  item.SetText("Own text");
  EXPECT_EQ(item.GetText(), "Own text");  // whatever the string id
  // An item built from a text has string id 0 and needs no table entry.
  const CMenuItemDesc own(7, std::string("&Connect"), 1);
  EXPECT_EQ(own.GetStringId(), 0u);
  EXPECT_EQ(own.GetText(), "&Connect");
  EXPECT_EQ(CMenuItemDesc(1, 999, 0).GetText(), "");  // no such string
}

TEST_F(MenuItemListTest, EntriesAreIndependentCopies) {
  CMenuItemList list;
  CMenuItemDesc item(1036, 1036, CMenuItemDesc::kDefaultItemFlag);
  EXPECT_EQ(list.AddItem(item), 0u);
  EXPECT_EQ(list.AddItem(item), 1u);
  // Changing the source after adding it must not reach the two stored entries.
  item.SetText("changed");
  item.SetFlags(0);
  item.SetCommandId(5);
  ASSERT_EQ(list.GetCount(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(list.GetAt(i).GetCommandId(), 1036);
    EXPECT_EQ(list.GetAt(i).GetFlags(), CMenuItemDesc::kDefaultItemFlag);
    EXPECT_EQ(list.GetAt(i).GetText(), "&Properties...");
  }
  EXPECT_NE(&list.GetAt(0), &list.GetAt(1));
  list.GetAt(0).SetText("first only");
  EXPECT_EQ(list.GetAt(1).GetText(), "&Properties...");
}

TEST_F(MenuItemListTest, RemovalKeepsInsertionOrder) {
  CMenuItemList list;
  for (int id = 1; id <= 4; ++id) list.AddItem(CMenuItemDesc(id, 0, 0));
  // Held across the removal of an earlier entry: the ids go from 1, 2, 3, 4 to 1, 3, 4, and this
  // pointer must then match index 1.
  const CMenuItemDesc* third = &list.GetAt(2);
  list.RemoveAt(1);
  ASSERT_EQ(list.GetCount(), 3u);
  EXPECT_EQ(&list.GetAt(1), third);  // entries keep their addresses
  list.RemoveHead();
  EXPECT_EQ(list.GetAt(0).GetCommandId(), 3);
  EXPECT_EQ(list.GetAt(1).GetCommandId(), 4);
  // Two entries are left, so index 2 is just past the end; it must throw and leave the list as it
  // was.
  EXPECT_THROW(list.RemoveAt(2), std::out_of_range);
  list.RemoveAll();
  EXPECT_TRUE(list.IsEmpty());
  list.RemoveHead();  // nothing to remove
  EXPECT_EQ(list.GetCount(), 0u);
}

}  // namespace
