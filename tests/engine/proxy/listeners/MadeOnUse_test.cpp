/*
 * Checks that a CMadeOnUse member reads as a default Record through const access, comes into being
 * at the first non-const access and then stays at one address.
 */
#include "engine/proxy/listeners/MadeOnUse.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

struct Record {
  std::string name = "fresh";
  int count = 0;
};

struct Holder {
  CMadeOnUse<Record> record;
  // Because the method is const, record-> takes the const access here, so calling it on an
  // untouched holder leaves IsMade() false.
  int CountRead() const { return record->count; }
};

TEST(MadeOnUse, ReadingBeforeTheFirstWriteSeesAFreshOneAndMakesNothing) {
  Holder holder;
  EXPECT_EQ(holder.CountRead(), 0);
  EXPECT_EQ((*std::as_const(holder.record)).name, "fresh");
  EXPECT_FALSE(holder.record.IsMade());

  holder.record->count = 3;
  ASSERT_TRUE(holder.record.IsMade());
  const Record* made = &*holder.record;
  (*holder.record).name = "written";
  EXPECT_EQ(holder.CountRead(), 3);
  EXPECT_EQ(std::as_const(holder.record)->name, "written");
  EXPECT_EQ(&*std::as_const(holder.record), made) << "made once, in one place";

  // Another holder still reads a fresh one: the shared stand-in was never written.
  Holder other;
  EXPECT_EQ(std::as_const(other.record)->name, "fresh");
  EXPECT_EQ(other.CountRead(), 0);
}

}  // namespace
