/*
 * Checks an array of pointers kept in order by a key that a caller's function takes from the
 * element. Search does the binary search that insertion and removal build on, and Compare gives
 * the order of a key against one element. The array does not own its elements, so the entries in a
 * test must outlive it and stay at their addresses.
 */
#include "common/records/SortedObArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Entry {
  int32_t number = 0;
  const char* name = nullptr;
  std::string label;
  int64_t stored = 0;
};

CSortedObArray<Entry> ByTime() {
  return CSortedObArray<Entry>(SortKeyKind::kTime, [](const Entry& e) { return SortKey::Time(e.stored); });
}

std::vector<int64_t> Times(const CSortedObArray<Entry>& a) {
  std::vector<int64_t> out;
  for (int i = 0; i < a.GetSize(); ++i) out.push_back(a.GetAt(i)->stored);
  return out;
}

TEST(SortedObArray, SearchFollowsTheBinarySearch) {
  // Sized up front, since growing the vector later would move the entries the array points to.
  std::vector<Entry> entries(5);
  const int64_t times[] = {10, 20, 30, 40, 50};
  CSortedObArray<Entry> a = ByTime();
  for (int i = 0; i < 5; ++i) {
    entries[i].stored = times[i];
    a.InsertSorted(&entries[i]);
  }
  struct Case {
    int64_t key;
    int position;
    bool found;
  };
  const Case cases[] = {{5, 0, false},  {10, 0, true}, {15, 1, false}, {30, 2, true},
                        {35, 3, false}, {50, 4, true}, {55, 5, false}};
  // When the key is missing, the position is where it would be inserted: 35 follows 10, 20 and 30,
  // so it gets 3, and 55 gets 5, one past the end.
  for (const Case& c : cases) {
    const auto r = a.Search(SortKey::Time(c.key));
    EXPECT_EQ(r.position, c.position) << c.key;
    EXPECT_EQ(r.found, c.found) << c.key;
  }
  // The sign is that of the key against the element, so a smaller key gives -1. An index outside
  // the array gives 1 whatever the key is.
  EXPECT_EQ(a.Compare(0, SortKey::Time(5)), -1);
  EXPECT_EQ(a.Compare(0, SortKey::Time(10)), 0);
  EXPECT_EQ(a.Compare(0, SortKey::Time(11)), 1);
  EXPECT_EQ(a.Compare(5, SortKey::Time(0)), 1);   // outside the array
  EXPECT_EQ(a.Compare(-1, SortKey::Time(0)), 1);  //
  CSortedObArray<Entry> empty = ByTime();
  EXPECT_EQ(empty.Search(SortKey::Time(1)).position, 0);
  EXPECT_FALSE(empty.Search(SortKey::Time(1)).found);
}

TEST(SortedObArray, InsertKeepsOrderAndPutsEqualsBeforeTheOneMet) {
  std::vector<Entry> entries(7);
  const int64_t times[] = {30, 10, 20, 20, 40, 20, 10};
  CSortedObArray<Entry> a = ByTime();
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].stored = times[i];
    a.InsertSorted(&entries[i]);
  }
  EXPECT_EQ(Times(a), (std::vector<int64_t>{10, 10, 20, 20, 20, 30, 40}));
  // An insertion among equals goes at the position the search met.
  Entry extra{0, nullptr, "", 20};
  // Asked for before the insertion, because which of the three 20s is met depends on how the
  // search halves the array.
  const int met = a.Search(SortKey::Time(20)).position;
  ASSERT_EQ(a.InsertSorted(&extra), met);
  EXPECT_EQ(a.GetAt(met), &extra);
  EXPECT_EQ(a.GetAt(met + 1)->stored, 20);
}

TEST(SortedObArray, RemoveObjectTakesThatVeryObjectAmongEquals) {
  std::vector<Entry> entries(9);
  CSortedObArray<Entry> a = ByTime();
  for (size_t i = 0; i < entries.size(); ++i) {
    // Gives 5, then seven times 20, then 50, so the run of equals has a neighbour on both sides at
    // which a scan must stop.
    entries[i].stored = (i == 0) ? 5 : (i == 8 ? 50 : 20);
    a.InsertSorted(&entries[i]);
  }
  // Remove every equal one in an order that reaches both sides of the found position.
  const size_t order[] = {1, 7, 4, 3, 6, 2, 5};
  int size = a.GetSize();
  for (size_t i : order) {
    ASSERT_TRUE(a.RemoveObject(&entries[i])) << i;
    EXPECT_EQ(a.GetSize(), --size);
    // Compares addresses, as the keys could not tell the seven equal entries apart.
    for (int k = 0; k < a.GetSize(); ++k) EXPECT_NE(a.GetAt(k), &entries[i]);
    EXPECT_FALSE(a.RemoveObject(&entries[i])) << i;  // already gone
  }
  EXPECT_EQ(Times(a), (std::vector<int64_t>{5, 50}));
  // A stranger with an equal key is not removed in place of an element.
  Entry stranger{0, nullptr, "", 50};
  EXPECT_FALSE(a.RemoveObject(&stranger));
  EXPECT_EQ(a.GetSize(), 2);
}

TEST(SortedObArray, TextAndIntegerKindsCompareAsTheySay) {
  // One entry has a null name and one a byte above 0x7F, which would sort first if characters were
  // compared as signed.
  Entry b{2, "b", "b", 0}, a{1, "a", "a", 0}, upper{-5, "B", "B", 0}, longer{3, "ab", "ab", 0},
      high{4, "\xE9", "\xE9", 0}, none{0, nullptr, "", 0};
  CSortedObArray<Entry> byPointer(SortKeyKind::kTextPointer,
                                  [](const Entry& e) { return SortKey::TextPointer(e.name); });
  CSortedObArray<Entry> byText(SortKeyKind::kText, [](const Entry& e) { return SortKey::Text(e.label); });
  CSortedObArray<Entry> byNumber(SortKeyKind::kInteger,
                                 [](const Entry& e) { return SortKey::Integer(e.number); });
  for (Entry* e : {&b, &a, &upper, &longer, &high, &none}) {
    byPointer.InsertSorted(e);
    byText.InsertSorted(e);
    byNumber.InsertSorted(e);
  }
  // Unsigned bytes with case, shorter first: "" < "B" < "a" < "ab" < "b" < "\xE9".
  const std::vector<Entry*> textOrder = {&none, &upper, &a, &longer, &b, &high};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(byPointer.GetAt(i), textOrder[i]) << i;
    EXPECT_EQ(byText.GetAt(i), textOrder[i]) << i;
  }
  const std::vector<Entry*> numberOrder = {&upper, &none, &a, &b, &longer, &high};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(byNumber.GetAt(i), numberOrder[i]) << i;
  EXPECT_TRUE(byText.Search(SortKey::Text("ab")).found);
  EXPECT_FALSE(byText.Search(SortKey::Text("AB")).found);
}

}  // namespace
