/*
 * Checks how a site is stored, how records of versions 1 to 7 are read, and how its flags decide
 * its kind. The current form is compared with literal bytes, while older forms are put together by
 * OldSite and loaded through FromBytes. The kind depends on the flags and the address alone, so
 * those cases set fields directly and need no bytes.
 */
#include "common/records/Site.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/archive/Archive.h"

using namespace std::string_literals;

namespace {

// A site as an older engine wrote it: the base part, `version`, the three texts and the
// flags that version had.
std::string OldSite(uint32_t version, std::initializer_list<uint32_t> numbers) {
  tz::Archive ar;
  ar.WriteUInt32(1);
  ar.WriteUInt32(9);
  ar.WriteUInt32(version);
  ar.WriteString("Name");
  ar.WriteString("Description");
  ar.WriteString("casino.example");
  // Flags and the owning list id are stored alike as 32-bit words, so one list of numbers serves
  // for both.
  for (uint32_t number : numbers) ar.WriteUInt32(number);
  return ar.GetBytes();
}

}  // namespace

TEST(SiteTest, BytesOfTheCurrentVersion) {
  CSite site;
  site.SetObjectId(0x11223344);
  site.m_name = "N";
  site.m_description = "";
  site.m_address = "ab";
  site.m_approved = true;
  site.m_dontCache = true;
  site.m_ignoreCase = true;
  site.m_owningListId = 0x0A0B0C0D;
  // After the base part, version 7 and the three length-prefixed texts come six flags of four
  // bytes and the list id, low byte first. The literal is split around "ab" because those letters
  // are hex digits and would be read as part of the \x02 escape.
  EXPECT_EQ(site.ToBytes(),
            "\x01\0\0\0\x44\x33\x22\x11\x07\0\0\0"s
            "\x01N\x00\x02"
            "ab"
            "\x01\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\x0d\x0c\x0b\x0a"s);
  CSite copy(site);
  EXPECT_EQ(copy.ToBytes(), site.ToBytes());
  EXPECT_EQ(copy.GetObjectId(), 0x11223344u);
}

TEST(SiteTest, OlderVersionsReadWithTheirDefaults) {
  struct Case {
    uint32_t version;
    std::initializer_list<uint32_t> numbers;
    bool approved, banned, dontCache, exceptionUrl, ignoreCase, containsText;
    uint32_t owner;
  };
  // Version 2 stores only the approved flag, and banned is taken as its opposite. From version 3
  // on banned is stored by itself, so both can be set or both clear. Version 4 adds dontCache, 5
  // exceptionUrl, 6 ignoreCase and containsText, and 7 the owner.
  const Case cases[] = {
      {1, {}, false, true, false, false, false, false, 0},  // version 1: a banned site
      {2, {0}, false, true, false, false, false, false, 0},
      {2, {1}, true, false, false, false, false, false, 0},
      {3, {1, 1}, true, true, false, false, false, false, 0},
      {3, {0, 0}, false, false, false, false, false, false, 0},
      {4, {0, 0, 1}, false, false, true, false, false, false, 0},
      {5, {1, 0, 0, 1}, true, false, false, true, false, false, 0},
      {6, {0, 1, 0, 0, 1, 1}, false, true, false, false, true, true, 0},
      {7, {0, 1, 0, 0, 0, 1, 42}, false, true, false, false, false, true, 42},
  };
  for (const Case& c : cases) {
    CSite site;
    site.FromBytes(OldSite(c.version, c.numbers));
    SCOPED_TRACE(c.version);
    EXPECT_EQ(site.GetObjectId(), 9u);
    EXPECT_EQ(site.m_name, "Name");
    EXPECT_EQ(site.m_description, "Description");
    EXPECT_EQ(site.m_address, "casino.example");
    EXPECT_EQ(site.m_approved, c.approved);
    EXPECT_EQ(site.m_banned, c.banned);
    EXPECT_EQ(site.m_dontCache, c.dontCache);
    EXPECT_EQ(site.m_exceptionUrl, c.exceptionUrl);
    EXPECT_EQ(site.m_ignoreCase, c.ignoreCase);
    EXPECT_EQ(site.m_containsText, c.containsText);
    EXPECT_EQ(site.m_owningListId, c.owner);
  }
}

TEST(SiteTest, KindTable) {
  struct Case {
    bool approved, banned, dontCache, exceptionUrl, containsText;
    const char* address;
    CSite::Kind kind;
  };
  using K = CSite::Kind;
  // The flags are tried in the order banned, approved, dontCache. What makes a pattern differs:
  // containsText for a banned site, exceptionUrl for an approved one. An exceptionUrl with none of
  // the three set gives no kind.
  const Case cases[] = {
      {false, true, false, false, true, "casino", K::kBannedPattern},
      {true, true, true, true, true, "casino", K::kBannedPattern},  // banned is decided first
      {false, true, false, true, false, "host", K::kBannedHost},
      {true, true, false, false, false, "host", K::kBannedHost},
      {true, false, true, true, false, "http://*", K::kApprovedPattern},
      {true, false, true, false, true, "host", K::kApprovedHost},
      {false, false, true, true, true, "host", K::kDontCacheHost},
      {false, false, false, true, true, "host", K::kNone},
      {false, true, false, false, true, "", K::kNone},  // an empty text would be in every URL
      {false, false, true, false, false, "", K::kNone},
  };
  for (const Case& c : cases) {
    CSite site;
    site.m_approved = c.approved;
    site.m_banned = c.banned;
    site.m_dontCache = c.dontCache;
    site.m_exceptionUrl = c.exceptionUrl;
    site.m_containsText = c.containsText;
    site.m_address = c.address;
    EXPECT_EQ(site.GetKind(), c.kind) << c.approved << c.banned << c.dontCache << c.exceptionUrl
                                      << c.containsText << " '" << c.address << "'";
  }
}
