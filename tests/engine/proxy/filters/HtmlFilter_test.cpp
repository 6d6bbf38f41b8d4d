/*
 * Runs the HTML filter over short pages, whole and cut into buffers, and compares the bytes that
 * leave it with the expected page. The tests go through a world object that owns the lists,
 * counters and filter. Each response needs one state object, passed to the calls in buffer order,
 * because text of an undecided element waits there until a later buffer settles it. Output is
 * complete only after the state's end of response has been appended, since that holds any text
 * still waiting and the blanks that replace removed bytes. The rule table serves two tests, one
 * for the rules and one for the cuts. Further tests cover option lookup by host, limits on held
 * text, the static text helpers and edits during filtering.
 */
#include "engine/proxy/filters/HtmlFilter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/proxy/filters/HtmlFilterTestSupport.h"

namespace {

// As a chunk size this gives a single buffer: substr stops at the end of the page, and adding npos
// to position 0 ends the loop in Run.
constexpr size_t kWhole = std::string::npos;

// One page with the options switched on for it and the result. The count is both the expected
// value of the named counter and the total over all counters, so a row cannot expect hits on two
// different counters.
struct RuleCase {
  const char* what;
  std::vector<FilterSiteOption> on;
  std::string page;
  std::string filtered;  // before the blank fill
  FilterCounter counter;
  uint64_t count;
};

// Counts are per removal, not per ad link: in the first row the ad image lies inside the ad anchor
// and goes with it, so the count is 1. Rows with count 0 expect the page back unchanged. The row
// with zero bytes gives its lengths explicitly, because a string built from a plain literal would
// stop at the first zero: 24 bytes go in, the 19 of the meta tag go out, and 5 remain.
const RuleCase kRuleCases[] = {
    {"an ad anchor goes with its content through </a>",
     {kOptionAdvertisements},
     R"~(<p>Hi <a href="http://ads.example/click?id=1"><img src="http://ads.example/b.gif"></a> bye</p>)~",
     "<p>Hi  bye</p>",
     FilterCounter::kAds,
     1},
    {"a table cell's end before </a> keeps all but the opening tag",
     {kOptionAdvertisements},
     R"~(<td><a href="http://ads.example/c">x</td><td>y</a></td>)~",
     "<td>x</td><td>y</a></td>",
     FilterCounter::kAds,
     1},
    {"links elsewhere stay",
     {kOptionAdvertisements},
     R"~(<a href="http://www.example.com/next.html">next</a><img src="/logo.gif">)~",
     R"~(<a href="http://www.example.com/next.html">next</a><img src="/logo.gif">)~",
     FilterCounter::kAds,
     0},
    {"ad images, frames, layers and forms go",
     {kOptionAdvertisements},
     R"~(a<img src="http://ads.example/1.gif" width=1>b<iframe src="http://ads.example/f"></iframe>c)~"
     R"~(<layer src="http://ads.example/l">L</layer>d<form action="http://ads.example/go"><input></form>e)~",
     "abcde",
     FilterCounter::kAds,
     4},
    {"a script that names an ad source anywhere goes as an ad",
     {kOptionAdvertisements},
     R"~(<script>document.write('<img src="http://ads.example/1.gif">');</script>!)~",
     "!",
     FilterCounter::kAds,
     1},
    {"an ad script goes",
     {kOptionAdvertisements},
     R"~(<script src="http://ads.example/ad.js"></script>!)~",
     "!",
     FilterCounter::kAds,
     1},
    {"every meta with http-equiv goes",
     {kOptionAutoRefresh},
     R"~(<head><meta http-equiv="refresh" content="5;url=/x"><meta name="k" content="v">)~"
     R"~(<META HTTP-EQUIV=Expires content=0></head>)~",
     R"~(<head><meta name="k" content="v"></head>)~",
     FilterCounter::kAutoRefreshes,
     2},
    {"window.open(...) becomes new Object() and the script stays",
     {kOptionPopupWindows},
     R"~(<script>function f() { window.open('http://x/pop.html', 'w', 'width=(1)'); }</script>)~",
     R"~(<script>function f() { new Object(); }</script>)~",
     FilterCounter::kPopupWindows,
     1},
    {"a long enough open(...) call is rewritten too, a short one is not",
     {kOptionPopupWindows},
     R"~(<script>a = open('http://x/p'); b = open(u);</script>)~",
     R"~(<script>a = new Object(); b = open(u);</script>)~",
     FilterCounter::kPopupWindows,
     1},
    {"a JavaScript block goes whole, whatever the case of its language",
     {kOptionJavaScript},
     R"~(<p><script language="JavaScript">alert("<b>")</script><SCRIPT LANGUAGE="javascript1.2">x()</SCRIPT></p>)~",
     "<p></p>",
     FilterCounter::kJavaScript,
     2},
    {"another script language loses only its attribute, in its own case",
     {kOptionJavaScript},
     R"~(<SCRIPT LANGUAGE="Tcl">Puts X</SCRIPT>)~",
     R"~(<SCRIPT >Puts X</SCRIPT>)~",
     FilterCounter::kJavaScript,
     1},
    {"VBScript alone removes VBScript blocks and leaves JavaScript",
     {kOptionVbScript},
     R"~(<script language="VBScript">MsgBox 1</script><script language="JavaScript">x()</script>)~",
     R"~(<script language="JavaScript">x()</script>)~",
     FilterCounter::kVbScript,
     1},
    {"event handlers go; an unquoted onload keeps the closing >",
     {kOptionJavaScript},
     R"~(<body onload=init()><a href="/x" onMouseover="s('x')" onMouseout="s('')">x</a>)~",
     R"~(<body ><a href="/x" >x</a>)~",
     FilterCounter::kJavaScript,
     3},
    {"a quoted handler that holds a '>' goes whole",
     {kOptionJavaScript},
     R"~(<body onload="if (a>b) go()" text=red>)~",
     R"~(<body text=red>)~",
     FilterCounter::kJavaScript,
     1},
    {"a background image goes, quoted or not",
     {kOptionBackgroundImages},
     R"~(<body background=bg.gif><body background="bg.gif" text=black>)~",
     R"~(<body ><body text=black>)~",
     FilterCounter::kBackgroundImages,
     2},
    {"background sounds go",
     {kOptionBackgroundSound},
     R"~(<embed src="tune.mid" autostart=true><bgsound src="x.wav">.)~",
     ".",
     FilterCounter::kBackgroundSounds,
     2},
    {"applets go",
     {kOptionJavaApplets},
     R"~(<applet code="Clock.class" width=10><param name=a></applet>.)~",
     ".",
     FilterCounter::kJavaApplets,
     1},
    {"a tag inside a quoted script string is left alone",
     {kOptionAdvertisements},
     R"~(<p onclick="w( '<img src=http://ads.example/1.gif>' )">x</p>)~",
     R"~(<p onclick="w( '<img src=http://ads.example/1.gif>' )">x</p>)~",
     FilterCounter::kAds,
     0},
    {"options that are off remove nothing",
     {kOptionAnimations, kOptionCookies, kOptionReferrers},
     R"~(<meta http-equiv=refresh><script language=javascript>x</script><img src="http://ads.example/1">)~",
     R"~(<meta http-equiv=refresh><script language=javascript>x</script><img src="http://ads.example/1">)~",
     FilterCounter::kAds,
     0},
    {"zero bytes are text like any other",
     {kOptionAutoRefresh},
     std::string("a\0b<meta http-equiv=x>\0c", 24),
     std::string("a\0b\0c", 5),
     FilterCounter::kAutoRefreshes,
     1},
};

TEST(HtmlFilterTest, EachRuleRemovesWhatItsOptionSays) {
  // A new world for each row starts the counters at zero, which the exact counts below depend on.
  for (const RuleCase& c : kRuleCases) {
    HtmlFilterWorld world;
    world.SetOptions(c.on);
    // The filtered text must not be longer than the page, or the unsigned subtraction below would
    // wrap and ask for an enormous string.
    const std::string out = world.Run(c.page, kWhole);
    // The blank fill makes up for every byte taken out.
    EXPECT_EQ(out, c.filtered + std::string(c.page.size() - c.filtered.size(), ' ')) << c.what;
    EXPECT_EQ(world.Count(c.counter), c.count) << c.what;
    // Together with the check above, this shows that no counter other than the named one moved.
    EXPECT_EQ(world.CountAll(), c.count) << c.what;
  }
}

// The output of the uncut page is the reference here, so a wrong rule shows in the test above and
// a wrong hold across buffers shows in this one. The world is shared by all the cuts of a row, so
// its counters add up and are not checked.
TEST(HtmlFilterTest, BuffersOfAnySizeFilterLikeTheWholePage) {
  for (const RuleCase& c : kRuleCases) {
    HtmlFilterWorld world;
    world.SetOptions(c.on);
    const std::string whole = world.Run(c.page, kWhole);
    // Two buffers split at every position, then small buffers throughout.
    for (size_t split = 1; split < c.page.size(); ++split) {
      // Both halves share this state, and the next split needs a fresh one, or held text and owed
      // blanks would leak from one response into another.
      CHtmlFilterState state;
      std::string first = c.page.substr(0, split);
      std::string second = c.page.substr(split);
      world.m_filter.FilterHtmlTags("www.example.com", first, state);
      world.m_filter.FilterHtmlTags("www.example.com", second, state);
      EXPECT_EQ(first + second + state.TakeEndOfResponse(), whole) << c.what << ", split at " << split;
    }
    // With chunks of 1 every tag name, attribute and closing tag is cut between all of its bytes.
    // The other sizes move the cuts to different places in each row.
    for (size_t chunk : {1, 2, 3, 5, 8, 13})
      EXPECT_EQ(world.Run(c.page, chunk), whole) << c.what << ", chunks of " << chunk;
  }
}

TEST(HtmlFilterTest, OptionsFollowThePageHost) {
  HtmlFilterWorld world;
  world.SetOptions({kOptionJavaScript, kOptionAdvertisements});
  // This site overrides only JavaScript. Advertisements stay at kOptionUseDefault and so follow
  // the default site, where they are on. The host is stored in mixed case and looked up in lower
  // case below, so the match must ignore case.
  auto clean = std::make_unique<CFilterSite>();
  clean->m_host = "Trusted.Example";
  clean->m_options.fill(kOptionUseDefault);
  clean->m_options[kOptionJavaScript] = kOptionOff;
  world.m_sites.Add(std::move(clean));

  const std::string page =
      R"~(<script language="javascript">x()</script><img src="http://ads.example/a.gif">)~";
  const std::string kept = R"~(<script language="javascript">x()</script>)~";
  // On the listed host the script stays and the ad image goes. On the other host both go, which
  // leaves nothing but blanks as long as the page.
  EXPECT_EQ(world.Run(page, kWhole, "trusted.example"), kept + std::string(page.size() - kept.size(), ' '));
  EXPECT_EQ(world.Run(page, kWhole, "www.example.com"), std::string(page.size(), ' '));
}

TEST(HtmlFilterTest, AnUnclosedElementReachesTheBrowserWholeAtTheEnd) {
  HtmlFilterWorld world;
  world.SetOptions({kOptionJavaScript, kOptionAdvertisements});
  const std::string page = "<p>text</p><script language=\"javascript\">never(); closed <a href=\"/x\">";
  CHtmlFilterState state;
  std::string buffer = page;
  world.m_filter.FilterHtmlTags("www.example.com", buffer, state);
  EXPECT_EQ(buffer, "<p>text</p>");
  // The paragraph before the script is 11 bytes (3 + 4 + 4), so everything from offset 11 is held,
  // including the link inside the script.
  EXPECT_EQ(state.GetHeldText(), page.substr(11));
  // Nothing was removed, so the end of the response is the held text alone, without blanks. Taking
  // it also empties the state, as the next check shows.
  EXPECT_EQ(buffer + state.TakeEndOfResponse(), page);
  EXPECT_FALSE(state.HasHeldText());
  EXPECT_EQ(world.CountAll(), 0u);
}

TEST(HtmlFilterTest, APageWithoutAClosingTagStreamsWithBoundedMemory) {
  HtmlFilterWorld world;
  world.SetOptions({kOptionJavaScript, kOptionAdvertisements, kOptionPopupWindows, kOptionAutoRefresh});
  // The script is never closed, so a filter that waited for its end would hold all 5 MiB.
  std::string page = "<html><script language=\"javascript\">";
  while (page.size() < 5 * 1024 * 1024) page += "if (a < b) { c = d; } // <b>x</b>\n";
  constexpr size_t kChunk = 4096;

  CHtmlFilterState state;
  std::string out;
  size_t largestBuffer = 0;
  for (size_t at = 0; at < page.size(); at += kChunk) {
    std::string buffer = page.substr(at, kChunk);
    world.m_filter.FilterHtmlTags("www.example.com", buffer, state);
    // Checked after every buffer, because a check at the end alone would miss a peak in between.
    // The assertion stops at the first excess.
    ASSERT_LE(state.GetHeldText().size(), CHtmlFilter::kMaxHeldText) << "at " << at;
    largestBuffer = std::max(largestBuffer, buffer.size());
    out += buffer;
  }
  out += state.TakeEndOfResponse();
  // One call can pass on at most what was held before it plus the new chunk.
  EXPECT_LE(largestBuffer, CHtmlFilter::kMaxHeldText + kChunk);
  // Compared as a boolean so that a failure does not print two strings of 5 MiB.
  EXPECT_TRUE(out == page) << "the page did not pass unchanged";
}

TEST(HtmlFilterTest, HeldTextKeepsItsPlaceWhenFilteringIsSwitchedOff) {
  HtmlFilterWorld world;
  world.SetOptions({kOptionJavaScript});
  const std::string page = "before <script language=\"javascript\">x()</script> after";
  CHtmlFilterState state;
  // The cut falls inside the script tag: 7 bytes pass on, and the 13 bytes from "<script" to
  // "langu" are held.
  std::string first = page.substr(0, 20);
  world.m_filter.FilterHtmlTags("www.example.com", first, state);
  EXPECT_EQ(first, "before ");
  // The filter reads this flag through its callback, so the switch comes between two buffers of
  // the same response. The second call must still release the held 13 bytes ahead of its own text.
  world.m_enabled = false;
  std::string second = page.substr(20);
  world.m_filter.FilterHtmlTags("www.example.com", second, state);
  EXPECT_EQ(first + second + state.TakeEndOfResponse(), page);

  // A response that starts with filtering off passes unchanged too.
  EXPECT_EQ(world.Run(page, 7), page);
}

TEST(HtmlFilterTest, TheHeaderBeforeTheStartIsNotFiltered) {
  HtmlFilterWorld world;
  world.SetOptions({kOptionAutoRefresh});
  // The header holds a tag that the same rule would remove from a body, so filtering from offset 0
  // would change it.
  const std::string header = "HTTP/1.0 200 OK\r\nX-Note: <meta http-equiv=a>\r\n\r\n";
  const std::string body = "<meta http-equiv=b>body";
  // The body tag is 19 bytes long, hence the 19 blanks at the end. In the second run the first
  // buffer ends after "<me", so the tag is held across buffers while the header has already
  // passed.
  EXPECT_EQ(world.Run(header + body, kWhole, "www.example.com", header.size()),
            header + "body" + std::string(19, ' '));
  // The header comes whole in the first buffer, with the start of the body.
  EXPECT_EQ(world.Run(header + body, header.size() + 3, "www.example.com", header.size()),
            header + "body" + std::string(19, ' '));
}

TEST(HtmlFilterTest, AdLinksAreJudgedByTheirOwnHostThenByThePage) {
  HtmlFilterWorld world;
  // Given straight to IsAdLink, so no site lookup by host takes part. The world supplies only the
  // ad list.
  CFilterSite options;
  options.m_options.fill(kOptionOff);
  options.m_options[kOptionAdvertisements] = kOptionOn;
  struct Case {
    const char* pageHost;
    const char* value;
    bool ad;
  };
  // The second row needs the port dropped and the case ignored before the host can match. A
  // relative link has no host, so the page's host stands in, and the same path is an ad on one
  // page and not on the other.
  const Case cases[] = {
      {"www.example.com", "http://ads.example/b.gif", true},
      {"www.example.com", "http://ADS.example:8080/b.gif", true},
      {"www.example.com", "http://www.example.com/b.gif", false},
      {"ads.example", "/relative/b.gif", true},  // the page's own host decides
      {"www.example.com", "/relative/b.gif", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    const std::string value = c.value;
    EXPECT_EQ(world.m_filter.IsAdLink(options, c.pageHost, value, CHtmlFilter::GetLinkHost(value),
                                      CHtmlFilter::GetLinkPath(value)),
              c.ad)
        << c.pageHost << " " << c.value;
  }
  // Here kOptionUseDefault does not count as on: a link that was an ad in the first row is none
  // now.
  options.m_options[kOptionAdvertisements] = kOptionUseDefault;
  EXPECT_FALSE(world.m_filter.IsAdLink(options, "www.example.com", "http://ads.example/b.gif", "ads.example",
                                       "/b.gif"));
  // Switched on again so that the null ad list is the only reason left for the answer below.
  options.m_options[kOptionAdvertisements] = kOptionOn;
  const CHtmlFilter withoutAds(world.m_sites, nullptr, nullptr, {});
  EXPECT_FALSE(
      withoutAds.IsAdLink(options, "www.example.com", "http://ads.example/b.gif", "ads.example", "/b.gif"));
}

TEST(HtmlFilterTest, TextHelpers) {
  // The cursor is where the value starts and valueEnd is the index just past it, at the closing
  // quote, the blank or the '>'.
  struct ValueCase {
    const char* text;
    bool ok;
    const char* value;
    size_t cursor;
    size_t valueEnd;
  };
  // In the first row the value starts at 4, after the quote, and is cut at '#', yet valueEnd is
  // 12, the closing quote, so the whole attribute can still be skipped. Single quotes do not
  // delimit: they stay in the value. The last three rows fail for want of a closing quote, of a
  // leading '=' and of any end to the value.
  const ValueCase values[] = {
      {R"~( = "a b#frag">)~", true, "a b", 4, 12},
      {"=plain next>", true, "plain", 1, 6},
      {"=plain>", true, "plain", 1, 6},
      {"\t=\r\n'x'>", true, "'x'", 4, 7},
      {R"~(="unclosed>)~", false, "", 0, 0},
      {" x=1>", false, "", 0, 0},
      {"=endless", false, "", 0, 0},
  };
  for (const ValueCase& c : values) {
    size_t cursor = 0;
    size_t valueEnd = 0;
    // Starts out filled to show that a failed parse clears it. The positions are compared only
    // after a success.
    std::string value = "stale";
    EXPECT_EQ(CHtmlFilter::ParseAttributeValue(c.text, cursor, value, valueEnd), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    if (c.ok) {
      EXPECT_EQ(cursor, c.cursor) << c.text;
      EXPECT_EQ(valueEnd, c.valueEnd) << c.text;
    }
  }

  // The inner pair closes at 4 and the outer one at 6. The second argument is an inclusive limit:
  // 6 still finds the parenthesis, 5 does not, and a limit past the end of the text is allowed.
  EXPECT_EQ(CHtmlFilter::FindClosingParen("(a(b)c)d", 100), 6u);
  EXPECT_EQ(CHtmlFilter::FindClosingParen("(a(b)c)d", 6), 6u);
  EXPECT_EQ(CHtmlFilter::FindClosingParen("(a(b)c)d", 5), std::string::npos);
  EXPECT_EQ(CHtmlFilter::FindClosingParen("(a(b", 100), std::string::npos);

  // The position is that of the '<'. The quote at 4 still counts for the tag at 7, although a
  // space and a tab lie between them.
  EXPECT_FALSE(CHtmlFilter::IsOutsideQuotes("x = \" \t<a", 7));
  EXPECT_FALSE(CHtmlFilter::IsOutsideQuotes("'<a", 1));
  EXPECT_TRUE(CHtmlFilter::IsOutsideQuotes("x <a", 2));
  EXPECT_TRUE(CHtmlFilter::IsOutsideQuotes("<a", 0));
  EXPECT_FALSE(CHtmlFilter::IsOutsideQuotes("  <a", 2, '"'));  // the quote came in the buffer before

  struct LinkCase {
    const char* value;
    const char* host;
    const char* path;
  };
  // The host comes back in lower case without its port, and the path keeps its query. The last row
  // shows that an empty host does not imply an empty path.
  const LinkCase links[] = {
      {"http://Ads.Example:81/a/b?c", "ads.example", "/a/b?c"},
      {"http://ads.example", "ads.example", ""},
      {"/relative/path", "", ""},
      {"javascript:go('x', 'y')", "", "'y')"},
  };
  for (const LinkCase& c : links) {
    EXPECT_EQ(CHtmlFilter::GetLinkHost(c.value), c.host) << c.value;
    EXPECT_EQ(CHtmlFilter::GetLinkPath(c.value), c.path) << c.value;
  }
}

}  // namespace

namespace {

// Connection threads filter while the engine thread edits the lists they read; under the
// sanitizers a record freed during a lookup would show.
TEST(HtmlFilterTest, FilteringGoesOnWhileTheListsAreEdited) {
  HtmlFilterWorld world;
  world.SetOptions({kOptionAdvertisements, kOptionJavaScript});
  // The anchor and the script both go, so each run must give "ok" followed by blanks up to the
  // page's length.
  const std::string page =
      R"~(<a href="http://ads.example/c"><img src="x"></a><script language="javascript">x()</script>ok)~";
  // Written by four threads, hence atomic. They only set this flag, and the expectation is made
  // once, after they have ended.
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        const std::string out = world.Run(page, 16);
        if (out.size() != page.size() || out.compare(0, 2, "ok") != 0) wrong = true;
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    auto site = std::make_unique<CFilterSite>();
    // This is the host the threads filter for, so their lookups can find the very record that is
    // deleted below.
    site->m_host = "www.example.com";
    // Ownership moves into the list with the call, so the id is kept for the deletion rather than
    // the pointer.
    const uint32_t siteHandle = world.m_sites.Add(std::move(site))->GetObjectId();
    auto ad = std::make_unique<CAdSite>();
    // A host that does not occur in the page, so these edits must not change any result.
    ad->m_host = "other" + std::to_string(i) + ".example";
    const uint32_t adHandle = world.m_ads.Add(std::move(ad))->GetObjectId();
    world.m_sites.Delete(siteHandle);
    world.m_ads.Delete(adHandle);
  }
  // The threads use the page, the world and the flag by reference, so they must end before these
  // go out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(wrong);
}

}  // namespace
