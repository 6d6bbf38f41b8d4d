// What a page links to: the link table's rules, the scan of a text for one rule's values,
// where a value leads and the path a link names, each over a table of cases.
#include "engine/proxy/prefetch/PrefetchLinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using prefetch_links::CTagScan;
using prefetch_links::kRules;
using prefetch_links::ScanFacts;

// Every value one rule's scan yields, in order.
std::vector<std::string> Values(const std::string& text, size_t rule) {
  // Collects what the rule at index rule finds in text; an empty result means the scan ended
  // without a usable value.
  std::vector<std::string> values;
  CTagScan scan(text, kRules[rule]);
  std::string value;
  // The cap of 100 tags is far above what the tables' texts hold, so a scan that failed to move
  // forward would end in a failed comparison instead of a hang.
  for (int tags = 0; tags < 100 && scan.NextTag(); ++tags) {
    const CTagScan::Read read = scan.ReadValue(&value);
    // kEnd stops the whole scan, while any result other than kEnd and kValue adds nothing and lets
    // the loop go on to the next tag.
    if (read == CTagScan::Read::kEnd) break;
    if (read == CTagScan::Read::kValue) values.push_back(value);
  }
  return values;
}

TEST(PrefetchLinksTest, RulesAPageIsScannedForAndTheirOrder) {
  for (size_t step = 0; step < kRules.size(); ++step) {
    // With the eight rules, step 0 gives rule 0 (a) for a user's page and rule 7 (link) for
    // another page; the last step gives the reverse.
    EXPECT_EQ(prefetch_links::RuleAt(step, true), step) << "a user's page starts with its anchors";
    EXPECT_EQ(prefetch_links::RuleAt(step, false), kRules.size() - 1 - step)
        << "other pages with their parts";
  }

  // One character per rule: a, img, body, frame, iframe, ilayer, layer, link.
  const struct {
    const char* name;
    // A row names only the facts it changes and relies on the defaults of ScanFacts for the rest,
    // so a changed default shifts the meaning of several rows. The depth limit is inclusive: depth
    // 3 of 3 still takes anchors, depth 2 of 1 does not.
    ScanFacts facts;
    const char* scanned;
  } cases[] = {
      {"a user's page: anchors, and the parts whose servers it records", {}, "10001111"},
      {"a user's page with text only", {.textOnly = true}, "10001111"},
      {"a user's page beyond the depth", {.linkDepth = 2, .maxDepth = 1}, "00001111"},
      {"a page found by prefetching", {.userPage = false}, "11111111"},
      {"... with text only: no images, no backgrounds", {.userPage = false, .textOnly = true}, "10011111"},
      {"... beyond the depth: only its parts",
       {.userPage = false, .linkDepth = 2, .maxDepth = 1},
       "01101111"},
      {"... beyond the depth with text only",
       {.userPage = false, .linkDepth = 2, .maxDepth = 1, .textOnly = true},
       "00001111"},
      {"a deeper limit takes the anchors again",
       {.userPage = false, .linkDepth = 3, .maxDepth = 3},
       "11111111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string scanned;
    // The position in the string is the rule's index, so a mismatch shows which rule differs. For
    // example, 10011111 means that img and body are left out and the other six are scanned.
    for (const auto& rule : kRules) scanned += prefetch_links::ScansRule(rule, c.facts) ? '1' : '0';
    EXPECT_EQ(scanned, c.scanned);
  }
}

TEST(PrefetchLinksTest, TheScanFindsEachTagsValue) {
  const struct {
    const char* name;
    const char* text;
    // An index into kRules, in the order listed in the test above: 0 is a, 1 img, 2 body, 3 frame
    // and 7 link. Reordering the table means changing these numbers too.
    size_t rule;
    std::vector<std::string> values;
  } cases[] = {
      {"quoted and bare values",
       "<a href=\"/one.html\">1</a> <a href=/two.html>2</a>",
       0,
       {"/one.html", "/two.html"}},
      {"tags and attributes in any case", "<A HREF=\"/Upper.html\">", 0, {"/Upper.html"}},
      {"a longer tag name is another tag",
       "<abbr href=\"/no\"><area href=\"/no\"><a href=\"/yes\">",
       0,
       {"/yes"}},
      {"a frameset is not a frame", "<frameset src=\"/no\"><frame src=\"/f.html\">", 3, {"/f.html"}},
      {"a tag without the attribute is passed", "<a name=\"top\"><a href=\"/q\">", 0, {"/q"}},
      {"an empty value is passed", "<a href=\"\"><a href=\"/after\">", 0, {"/after"}},
      {"line ends inside a value are dropped", "<a href=\"/a\r\nb\n.html\">", 0, {"/ab.html"}},
      {"the fragment is cut", "<a href=\"/page.html#part\">", 0, {"/page.html"}},
      {"a \">\" inside quotes belongs to the value", "<a href=\"/a>b\"><a href=\"/c\">", 0, {"/a>b", "/c"}},
      {"a tag no \">\" closes ends the scan", "<a href=\"/x\"", 0, {}},
      {"... and nothing after it is read", "<a href=\"/x\" <a href=\"/y\"", 0, {}},
      {"another rule's attribute", "<img src=\"/i.gif\"><img href=\"/no.gif\">", 1, {"/i.gif"}},
      {"a body background", "<body bgcolor=white background=\"/bg.gif\">", 2, {"/bg.gif"}},
      {"a style sheet", "<link rel=stylesheet href=\"/s.css\">", 7, {"/s.css"}},
      {"no tag at all", "plain text", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the unclosed case with two anchors, no closing bracket follows either one, so even the
    // complete-looking /x is not yielded and the expected list is empty.
    EXPECT_EQ(Values(c.text, c.rule), c.values);
  }
}

TEST(PrefetchLinksTest, WhereAValueLeads) {
  const struct {
    const char* value;
    // True not only for a different host: the ftp row has the page's own host but another scheme,
    // and mailto and javascript values name no server at all. A URL that stops after the host
    // counts as well.
    bool otherServer;
    // Comes back in lower case, which is why A.Example still compares equal to the page's host. It
    // stays empty for a relative value, and so does the path: the caller has to resolve the value
    // itself.
    const char* host;
    const char* path;
  } cases[] = {
      {"/x.html", false, "", ""},
      {"x.html", false, "", ""},
      {"http://a.example/x.html", false, "a.example", "/x.html"},
      {"http://A.Example/x.html", false, "a.example", "/x.html"},
      {"HTTP://a.example/x.html", false, "a.example", "/x.html"},
      {"http://b.example/x.html", true, "b.example", "/x.html"},
      {"http://a.example", true, "a.example", ""},
      {"mailto:me@a.example", true, "", ""},
      {"/send?to=MAILTO:me", true, "", ""},
      {"javascript:go()", true, "", ""},
      {"ftp://a.example/x", true, "a.example", "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The second argument is the host of the page the value was found on, the same for every row.
    const prefetch_links::LinkTarget target = prefetch_links::Classify(c.value, "a.example");
    EXPECT_EQ(target.otherServer, c.otherServer);
    EXPECT_EQ(target.host, c.host);
    EXPECT_EQ(target.path, c.path);
  }

  // Scanning a rule and queueing its values are separate decisions. On a user's page the iframe
  // rule is scanned, as the 10001111 row shows, yet its values do not qualify here.
  EXPECT_TRUE(prefetch_links::Qualifies(kRules[0], true, "/a.html")) << "a user's anchors";
  EXPECT_FALSE(prefetch_links::Qualifies(kRules[3], true, "/f.html")) << "a user's frames are not queued";
  EXPECT_FALSE(prefetch_links::Qualifies(kRules[4], true, "/i.html")) << "nor the parts it records";
  EXPECT_TRUE(prefetch_links::Qualifies(kRules[1], false, "/i.gif")) << "a prefetched page's images";
  // A square bracket refuses a value even where the rule itself qualifies: a pair on a prefetched
  // page, and a lone closing one on a user's page.
  EXPECT_FALSE(prefetch_links::Qualifies(kRules[0], false, "/a[1].html"));
  EXPECT_FALSE(prefetch_links::Qualifies(kRules[0], true, "/a]"));
}

TEST(PrefetchLinksTest, ThePathALinkNames) {
  const struct {
    const char* pagePath;
    const char* link;
    // A relative link replaces what follows the last slash of the page's path. Steps of one dot
    // are removed, but two dots stay in the result, so the path is not fully normalized. An empty
    // page path adds nothing in front of the link.
    const char* path;
  } cases[] = {
      {"/dir/page.html", "/abs.html", "/abs.html"},
      {"/dir/page.html", "one.html", "/dir/one.html"},
      {"/dir/", "one.html", "/dir/one.html"},
      {"/dir/page.html", "../up.html", "/dir/../up.html"},
      {"/dir/page.html", "./b/./c.html", "/dir/b/c.html"},
      {"/", "/././x", "/x"},
      {"/dir/page.html", "http://a.example/x/y.html", "/x/y.html"},
      {"/dir/page.html", "/http://a.example", "/"},
      {"", "x.html", "x.html"},
      {"", "/x.html", "/x.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pagePath) + " + " + c.link);
    // For /dir/page.html and ./b/./c.html, the directory /dir/ is kept, both one-dot steps drop
    // out, and /dir/b/c.html remains.
    EXPECT_EQ(prefetch_links::ResolvePath(c.pagePath, c.link), c.path);
  }

  EXPECT_EQ(prefetch_links::PathOf("http://a.example/b/c?d"), "/b/c?d");
  // A URL without a path gives a slash here, whereas Classify leaves the path of the same URL
  // empty. Text without a scheme comes back unchanged, and a query stays part of the path.
  EXPECT_EQ(prefetch_links::PathOf("http://a.example"), "/");
  EXPECT_EQ(prefetch_links::PathOf("/rel"), "/rel");
  EXPECT_EQ(prefetch_links::PathOf("rel"), "rel");

  // Exactly four parts are required, and they must be numeric: a.b.c.d has the right number of
  // dots and is still refused.
  EXPECT_TRUE(prefetch_links::IsDotted("10.0.0.1"));
  EXPECT_FALSE(prefetch_links::IsDotted("10.0.0"));
  EXPECT_FALSE(prefetch_links::IsDotted("1.2.3.4.5"));
  EXPECT_FALSE(prefetch_links::IsDotted("a.b.c.d"));
}

}  // namespace
