/*
 * Checks the filter, filter site and ad site records. Their bytes are compared with layouts built
 * by hand, then each record is rebuilt from its class name and bytes and must serialize to the
 * same bytes again. The remaining tests cover behaviour: how a site's options are merged with the
 * defaults, and how an ad site's substrings match a text.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/proxy/records/AdSite.h"
#include "engine/proxy/records/Filter.h"
#include "engine/proxy/records/FilterSite.h"
#include "tests/engine/proxy/records/FilterBytes.h"
#include "tests/support/RecordByName.h"

namespace {

TEST(FilterRecordsTest, BytesFollowTheRecordLayouts) {
  CFilter filter("*.zip");
  filter.SetObjectId(7);
  EXPECT_EQ(filter.ToBytes(), Bytes().Base(7).U32(1).Text("*.zip").Get());

  CFilterSite site;
  site.SetObjectId(8);
  site.m_host = "www.example.com";
  site.m_description = "news";
  // The values cycle through 0, 1 and 2, so neighbouring options differ and a swap of two of them
  // would show in the bytes.
  for (size_t i = 0; i < kFilterSiteOptionCount; ++i) site.m_options[i] = static_cast<int32_t>(i % 3);
  Bytes siteBytes;
  siteBytes.Base(8).U32(1).Text("www.example.com").Text("news");
  for (size_t i = 0; i < kFilterSiteOptionCount; ++i) siteBytes.U32(static_cast<uint32_t>(i % 3));
  EXPECT_EQ(site.ToBytes(), siteBytes.Get());

  CAdSite ad;
  ad.SetObjectId(9);
  ad.m_host = ".ads.example";
  ad.m_description = "banners";
  ad.m_skipGlobals = true;
  ad.m_urlSubstrings = {"/banner", "click"};
  // After the texts come two flags, of which m_skipGlobals is the 1, then the number of
  // substrings, 2, and the substrings in their order.
  EXPECT_EQ(ad.ToBytes(), Bytes()
                              .Base(9)
                              .U32(1)
                              .Text(".ads.example")
                              .Text("banners")
                              .U32(1)
                              .U32(0)
                              .U32(2)
                              .Text("/banner")
                              .Text("click")
                              .Get());
}

TEST(FilterRecordsTest, RecordsReadBackByClassName) {
  CAdSite ad;
  ad.m_host = "x";
  ad.m_subHttp = true;
  ad.m_urlSubstrings = {"a"};
  for (const auto& [name, bytes] : {std::pair<const char*, std::string>{"CFilter", CFilter("p").ToBytes()},
                                    {"CFilterSite", CFilterSite().ToBytes()},
                                    {"CAdSite", ad.ToBytes()}}) {
    std::unique_ptr<CTzObject> record = testsupport::RecordByName(name, bytes, 42);
    ASSERT_NE(record, nullptr) << name;
    EXPECT_STREQ(record->GetClassName(), name);
    // The id handed in wins over the one in the bytes, which is 0 because none of the source
    // records was given an id.
    EXPECT_EQ(record->GetObjectId(), 42u);
    // Everything but the id came through.
    record->SetObjectId(0);
    EXPECT_EQ(record->ToBytes(), bytes) << name;
  }
}

TEST(FilterRecordsTest, ANewFilterSiteUsesTheDefaultForEveryOption) {
  const CFilterSite site;
  for (int32_t option : site.m_options) EXPECT_EQ(option, kOptionUseDefault);
}

TEST(FilterRecordsTest, MergeTakesTheDefaultOnlyWhereTheSiteSaysSo) {
  struct Case {
    int32_t site;
    int32_t fallback;
    int32_t merged;
  };
  const Case cases[] = {
      {kOptionUseDefault, kOptionOn, kOptionOn},
      {kOptionUseDefault, kOptionOff, kOptionOff},
      {kOptionOff, kOptionOn, kOptionOff},
      {kOptionOn, kOptionOff, kOptionOn},
      // A default that itself says "use the default" stays so; no rule takes it as on.
      {kOptionUseDefault, kOptionUseDefault, kOptionUseDefault},
  };
  for (const Case& c : cases) {
    CFilterSite site;
    site.SetObjectId(5);
    site.m_host = "h";
    site.m_description = "d";
    // One value fills all the options, so the loop below checks the merge for each option, not
    // just for one.
    site.m_options.fill(c.site);
    CFilterSite fallback;
    fallback.m_options.fill(c.fallback);
    CFilterSite out;
    // The output record may hold old data: the merge has to overwrite it with the site's own id,
    // host and description, while the fallback supplies options only.
    out.m_host = "stale";
    site.MergeWithDefault(fallback, out);
    EXPECT_EQ(out.GetObjectId(), 5u);
    EXPECT_EQ(out.m_host, "h");
    EXPECT_EQ(out.m_description, "d");
    for (int32_t option : out.m_options) EXPECT_EQ(option, c.merged) << c.site << " over " << c.fallback;
    // Only kOptionOn counts as on, so a merged value that is still kOptionUseDefault reads as not
    // on.
    EXPECT_EQ(out.IsOn(kOptionPopupWindows), c.merged == kOptionOn);
  }
}

TEST(FilterRecordsTest, AdSiteSubstringsMatchAnywhereIgnoringCase) {
  CAdSite ad;
  // The empty entry must be ignored. An ordinary substring search finds an empty text everywhere,
  // which would make the logo row match.
  ad.m_urlSubstrings = {"/Banner", "doubleclick", ""};
  struct Case {
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"http://x/BANNER/1.gif", true},
      {"/img/banners", true},
      {"ad.DoubleClick.net", true},
      {"http://x/logo.gif", false},
      {"", false},
  };
  // In /img/banners, the part /banner equals the first entry once case is ignored; what follows it
  // does not matter.
  for (const Case& c : cases) EXPECT_EQ(ad.MatchesUrl(c.text), c.match) << c.text;
  // A record without substrings matches nothing, rather than everything.
  EXPECT_FALSE(CAdSite().MatchesUrl("anything"));
}

}  // namespace
