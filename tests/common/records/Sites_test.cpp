/*
 * Checks the stored form of a list of sites with child lists, and what reading it accepts. A top
 * list writes its version, its sites, its children and then its own four fields, while a child
 * writes only a version and those fields. The tests build lists through AddSite and AddChild,
 * which take ownership, and read them back with FromBytes.
 */
#include "common/records/Sites.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/archive/Archive.h"

using namespace std::string_literals;

namespace {

// The id is what FindSite looks a site up by, so sites in one test get different ones.
std::unique_ptr<CSite> MakeSite(const std::string& address, bool banned, bool containsText, uint32_t id) {
  auto site = std::make_unique<CSite>();
  site->SetObjectId(id);
  site->m_name = "n";
  site->m_address = address;
  site->m_banned = banned;
  site->m_containsText = containsText;
  return site;
}

}  // namespace

TEST(SitesTest, TheWholeFormOfATopListWithAChild) {
  CSites top;
  top.AddSite(MakeSite("casino", true, true, 5));
  auto child = std::make_unique<CSites>(true);
  child->m_name = "Kids";
  child->m_parent = 77;
  child->m_enabled = false;
  child->AddSite(MakeSite("never.written", true, false, 6));  // a child's sites are not in the form
  top.AddChild(std::move(child));

  tz::Archive expected;
  expected.WriteUInt32(2);
  expected.WriteUInt32(1);
  top.FindSite(5)->Serialize(expected);
  expected.WriteUInt32(1);
  expected.WriteBytes(
      "\x02\0\0\0"s                                        // the child: version,
      "\x01\0\0\0"s                                        // child flag,
      "\0\0\0\0"s                                          // enabled,
      "\x4d\0\0\0"s                                        // parent word,
      "\x04Kids"s);                                        // name
  // Child flag 0, enabled 1, parent 0 and an empty name, which is a single length byte: 4 + 4 + 4
  // + 1 = 13 bytes.
  expected.WriteBytes("\0\0\0\0\x01\0\0\0\0\0\0\0\x00"s);  // the top list's own four fields
  EXPECT_EQ(top.ToBytes(), expected.GetBytes());

  CSites read;
  read.FromBytes(top.ToBytes());
  ASSERT_EQ(read.GetSiteCount(), 1u);
  EXPECT_EQ(read.FindSite(5)->m_address, "casino");
  ASSERT_EQ(read.GetChildCount(), 1u);
  EXPECT_TRUE(read.GetChild(0)->IsChild());
  EXPECT_EQ(read.GetChild(0)->m_name, "Kids");
  EXPECT_EQ(read.GetChild(0)->m_parent, 77u);
  EXPECT_FALSE(read.GetChild(0)->m_enabled);
  EXPECT_EQ(read.GetChild(0)->GetSiteCount(), 0u);
  // Matching has to work on a list filled from bytes, not just on one filled through AddSite.
  EXPECT_TRUE(read.MatchBannedUrl("http://casino.example/"));
  EXPECT_EQ(read.ToBytes(), top.ToBytes());
}

TEST(SitesTest, VersionOneHoldsTheSitesAlone) {
  tz::Archive ar;
  ar.WriteUInt32(1);
  ar.WriteUInt32(2);
  MakeSite("a.example", true, false, 1)->Serialize(ar);
  MakeSite("b.example", true, false, 2)->Serialize(ar);
  CSites read;
  // Version 1 has no trailing fields, so reading it must leave this name as it was.
  read.m_name = "kept";
  read.FromBytes(ar.GetBytes());
  EXPECT_EQ(read.GetSiteCount(), 2u);
  EXPECT_EQ(read.GetChildCount(), 0u);
  EXPECT_TRUE(read.m_enabled);
  EXPECT_EQ(read.m_name, "kept");
  EXPECT_FALSE(read.IsChild());
}

TEST(SitesTest, ATopListStaysATopListWhateverItsBytesSay) {
  CSites top;
  top.AddSite(MakeSite("casino", true, true, 5));
  std::string bytes = top.ToBytes();
  // The child flag is the first of the four trailing fields.
  bytes[bytes.size() - 13] = '\x01';
  CSites read;
  read.FromBytes(bytes);
  EXPECT_FALSE(read.IsChild());
  // Had the flag been taken over, the list would be written in the child form, which holds no
  // sites, and this count would be 0.
  CSites again;
  again.FromBytes(read.ToBytes());
  EXPECT_EQ(again.GetSiteCount(), 1u);
}

TEST(SitesTest, CountsBeyondTheBytesAreRefused) {
  // The first input claims 0x7fffffff sites; the second has no sites and claims as many children.
  // Neither has bytes to back the count.
  for (const std::string& bytes : {"\x02\0\0\0\xff\xff\xff\x7f"s, "\x02\0\0\0\0\0\0\0\xff\xff\xff\x7f"s}) {
    CSites read;
    EXPECT_THROW(read.FromBytes(bytes), tz::ArchiveError);
  }
}
