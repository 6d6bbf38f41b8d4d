// What a prefetch thread decides about a link: the page's facts, the request it fetches the
// link with (or why it does not), and whether the cache's copy makes the fetch needless.
#include "engine/proxy/prefetch/PrefetchDecision.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using prefetch_decision::Link;
using prefetch_decision::Page;
using prefetch_decision::Skip;

// A page a browser at 10.0.0.5 read from a.example, as the connection hands it on.
Page UserPage(const std::string& extraFields = std::string()) {
  // Each extra field has to bring its own line end, since the last one added here is the blank
  // line that closes the header.
  CHttpHeader request(
      "GET http://a.example/dir/page.html HTTP/1.0\r\nHost: a.example\r\n"
      "User-Agent: UA/1\r\nAccept: */*\r\n" +
      extraFields + "\r\n");
  // Neither address is part of the header text, so both are set by hand, on the request for the
  // client and on the response for the server.
  request.m_clientAddress = "10.0.0.5";
  CHttpHeader response("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n");
  response.m_serverAddress = "192.0.2.7";
  return prefetch_decision::PageOf(request, response);
}

// Takes a user's page and changes only the precache fields, so a differing result in the tables
// below comes from them. The depth is text, as in the header field it stands for.
Page PrefetchedPage(const char* depth) {
  Page page = UserPage();
  page.hasPrecacheDepth = true;
  page.precacheDepth = depth;
  page.precacheClient = "10.0.0.5";
  return page;
}

TEST(PrefetchDecisionTest, ThePagesFacts) {
  const Page user = UserPage("Cookie: id=1\r\n");
  EXPECT_EQ(user.host, "a.example");
  EXPECT_EQ(user.path, "/dir/page.html");
  EXPECT_EQ(user.scheme, "http://");
  EXPECT_EQ(user.port, 80);
  EXPECT_EQ(user.pageServer, "192.0.2.7");
  EXPECT_EQ(user.Client(), "10.0.0.5");
  EXPECT_TRUE(user.UserPage());
  EXPECT_TRUE(user.request.m_hasCookie);
  EXPECT_EQ(user.request.m_currentChunk.size(), 0u);

  // The Tz- fields reach the header's members because it is parsed with kRead. The request line
  // has no host or port here, so 8080 has to come from the Host field.
  CHttpHeader found(
      "GET /x.html HTTP/1.0\r\nHost: a.example:8080\r\nTz-Precache-Depth: 2\r\n"
      "Tz-Precache-Client: 10.0.0.9\r\nTz-Precache-MaxDepth: 3\r\nTz-Scheduler-Item: 12\r\n\r\n",
      CHttpHeader::PrivateFields::kRead);
  found.m_clientAddress = "127.0.0.1";
  const Page scheduled = prefetch_decision::PageOf(found, CHttpHeader());
  EXPECT_EQ(scheduled.port, 8080);
  EXPECT_TRUE(scheduled.scheduled);
  EXPECT_FALSE(scheduled.UserPage());
  EXPECT_EQ(scheduled.schedulerItem, 12u);
  EXPECT_EQ(scheduled.Client(), "10.0.0.9") << "the fetcher's client, not the engine's own address";

  const Page url =
      prefetch_decision::UrlPage("http://b.example", true, 4, 1, 0, std::string(), std::string(), 1700000000);
  EXPECT_EQ(url.host, "b.example");
  EXPECT_EQ(url.request.m_path, "/") << "the URL's path is its only link";
  EXPECT_TRUE(url.path.empty());
  EXPECT_EQ(url.Client(), "0.0.0.1");
  EXPECT_EQ(url.request.m_userAgent,
            "Mozilla/4.0 (compatible; MSIE 4.01; Windows NT; Windows 95; Windows 98)");
  EXPECT_TRUE(url.hasScheduleTime);
  EXPECT_EQ(url.scheduleTime, 1700000000);
  EXPECT_EQ(url.kind, 1);

  // A page that is not scheduled drops the time it was given and gets no user agent, but keeps the
  // client and server addresses passed in.
  const Page redirect = prefetch_decision::UrlPage("http://b.example/moved.html", false, 0, 0, 2, "10.0.0.5",
                                                   "192.0.2.7", 1700000000);
  EXPECT_FALSE(redirect.scheduled);
  EXPECT_FALSE(redirect.hasScheduleTime);
  EXPECT_TRUE(redirect.request.m_userAgent.empty());
  EXPECT_EQ(redirect.Client(), "10.0.0.5");
  EXPECT_EQ(redirect.pageServer, "192.0.2.7");
  EXPECT_EQ(redirect.hops, 2);

  EXPECT_EQ(Page().Client(), "") << "a thread without a page fetches for no client";
}

TEST(PrefetchDecisionTest, DepthsOfThePagesLinks) {
  // Numbers are held between -1 and 1000000, spaces around them are ignored, and text that is no
  // number gives 0. So \"-5\" becomes -1 and \"99999999\" becomes 1000000, which leaves ample room
  // to add one to a depth without overflow.
  EXPECT_EQ(prefetch_decision::FieldNumber(""), 0);
  EXPECT_EQ(prefetch_decision::FieldNumber(" 7 "), 7);
  EXPECT_EQ(prefetch_decision::FieldNumber("-5"), -1);
  EXPECT_EQ(prefetch_decision::FieldNumber("99999999"), 1000000);
  EXPECT_EQ(prefetch_decision::FieldNumber("x"), 0);

  // Links lie one level below their page: a user's page gives 1 and a page of depth 2 gives 3.
  // That 3 is beyond the limit of 2 but is still reported as it is; refusing the link is left to
  // PlanFetch.
  const struct {
    const char* name;
    Page page;
    int32_t linkDepth;
    int32_t maxDepth;
  } cases[] = {
      {"a user's page", UserPage(), 1, 2},
      {"a page found by prefetching", PrefetchedPage("2"), 3, 2},
      {"a scheduled page keeps its own limit",
       [] {
         // The page's own limit of 5 replaces the 2 passed to ScanFactsOf, while the link depth is
         // still counted from the page, 1 + 1 = 2.
         Page page = PrefetchedPage("1");
         page.scheduled = true;
         page.precacheMaxDepth = "5";
         return page;
       }(),
       2, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const prefetch_links::ScanFacts facts = prefetch_decision::ScanFactsOf(c.page, 2, true);
    EXPECT_EQ(facts.userPage, c.page.UserPage());
    EXPECT_EQ(facts.linkDepth, c.linkDepth);
    EXPECT_EQ(facts.maxDepth, c.maxDepth);
    EXPECT_TRUE(facts.textOnly);
  }
}

// An anchor lies one level below its page, while an image or frame keeps the page's depth. With
// the limit of 1 passed below, a user's anchor at depth 1 is fetched, an anchor on a prefetched
// page of depth 1 comes to 2 and is too deep, and an image on that same page stays at 1 and is
// fetched.
TEST(PrefetchDecisionTest, TheRequestALinkIsFetchedWith) {
  // Relative to /dir/page.html this becomes /dir/one.html, whereas the links that start with a
  // slash replace the whole path.
  const Link anchor{"one.html"};
  // The first flag marks a part of the page and the second embedded content. Text only skips the
  // image, which has just the first, but not the frame, which has both.
  const Link image{"/i.gif", true, false};
  const Link frame{"/f.html", true, true};
  const struct {
    const char* name;
    std::function<Page()> page;
    Link link;
    bool textOnly;
    Skip skip;
    // Compared as a whole, so a change in the order of the fields fails the case as much as a
    // missing field does.
    const char* request;  // the whole text; "" when skipped
    int32_t maxDepth;
  } cases[] = {
      {"a user's anchor", [] { return UserPage(); }, anchor, false, Skip::kNone,
       "GET http://a.example/dir/one.html HTTP/1.0\r\nReferer: http://a.example/dir/page.html\r\n"
       "Proxy-Connection: Keep-Alive\r\nTz-Precache-Depth: 1\r\nTz-Precache-Client: 10.0.0.5\r\n"
       "Host: a.example\r\nUser-Agent: UA/1\r\nAccept: */*\r\n\r\n",
       1},
      {"the browser's cookie and languages go along",
       [] { return UserPage("Cookie: id=1\r\nAccept-Language: en\r\nAccept-Charset: utf-8\r\n"); }, anchor,
       false, Skip::kNone,
       "GET http://a.example/dir/one.html HTTP/1.0\r\nReferer: http://a.example/dir/page.html\r\n"
       "Proxy-Connection: Keep-Alive\r\nTz-Precache-Depth: 1\r\nTz-Precache-Client: 10.0.0.5\r\n"
       "Host: a.example\r\nUser-Agent: UA/1\r\nCookie: id=1\r\nAccept: */*\r\nAccept-Language: en\r\n"
       "Accept-Charset: utf-8\r\n\r\n",
       1},
      {"another port is named in the URL and its own field",
       [] {
         Page page = UserPage();
         // The port shows up in the URL, the referer and a Port field, while the Host field keeps
         // the bare name.
         page.port = 8080;
         return page;
       },
       Link{"/p.html"}, false, Skip::kNone,
       "GET http://a.example:8080/p.html HTTP/1.0\r\nReferer: http://a.example:8080/dir/page.html\r\n"
       "Proxy-Connection: Keep-Alive\r\nTz-Precache-Depth: 1\r\nTz-Precache-Client: 10.0.0.5\r\n"
       "Host: a.example\r\nPort: 8080\r\nUser-Agent: UA/1\r\nAccept: */*\r\n\r\n",
       1},
      {"a user's page's parts come with it", [] { return UserPage(); }, image, false,
       Skip::kUserPageComponent, "", 0},
      {"the page itself", [] { return UserPage(); }, Link{"page.html"}, false, Skip::kPageItself, "", 1},
      {"... also as an absolute URL of its server", [] { return UserPage(); },
       Link{"http://a.example/dir/./page.html"}, false, Skip::kPageItself, "", 1},
      {"a prefetched page's anchor beyond the depth", [] { return PrefetchedPage("1"); }, anchor, false,
       Skip::kTooDeep, "", 1},
      {"a prefetched page's image keeps its depth", [] { return PrefetchedPage("1"); }, image, false,
       Skip::kNone,
       "GET http://a.example/i.gif HTTP/1.0\r\nReferer: http://a.example/dir/page.html\r\n"
       "Proxy-Connection: Keep-Alive\r\nTz-Precache-Depth: 1\r\nTz-Precache-Client: 10.0.0.5\r\n"
       "Host: a.example\r\nUser-Agent: UA/1\r\nAccept: */*\r\n\r\n",
       1},
      {"... but not with text only", [] { return PrefetchedPage("1"); }, image, true, Skip::kTextOnly, "", 0},
      {"embedded content comes with text only too", [] { return PrefetchedPage("1"); }, frame, true,
       Skip::kNone,
       "GET http://a.example/f.html HTTP/1.0\r\nReferer: http://a.example/dir/page.html\r\n"
       "Proxy-Connection: Keep-Alive\r\nTz-Precache-Depth: 1\r\nTz-Precache-Client: 10.0.0.5\r\n"
       "Host: a.example\r\nUser-Agent: UA/1\r\nAccept: */*\r\n\r\n",
       1},
      {"a scheduled page names its limit, item and time",
       [] {
         Page page = PrefetchedPage("2");
         page.scheduled = true;
         // The scheduled page's limit counts instead of the 1 passed to PlanFetch: its anchor
         // comes to 2 + 1 = 3, which is just within 3.
         page.precacheMaxDepth = "3";
         page.precacheClient = "0";
         page.clientAddress = "0.0.0.1";
         page.schedulerItem = 9;
         page.hasScheduleTime = true;
         page.scheduleTime = 1700000000;
         return page;
       },
       anchor, false, Skip::kNone,
       "GET http://a.example/dir/one.html HTTP/1.0\r\nReferer: http://a.example/dir/page.html\r\n"
       "Proxy-Connection: Keep-Alive\r\nTz-Precache-Depth: 3\r\nTz-Precache-MaxDepth: 3\r\n"
       "Tz-Scheduler-Item: 9\r\nTz-Precache-Client: 0.0.0.1\r\nTz-Schedule-Time: 1700000000\r\n"
       "Host: a.example\r\nUser-Agent: UA/1\r\nAccept: */*\r\n\r\n",
       3},
      {"a URL has no referer and its link's own limit",
       [] {
         // The URL's own address is its link, one level down at depth 1. The link's limit of 0
         // refuses it, although PlanFetch is passed a limit of 1.
         return prefetch_decision::UrlPage("http://b.example/start.html", true, 0, 0, 0, std::string(),
                                           std::string(), 1700000000);
       },
       Link{"/start.html", false, false, 0}, false, Skip::kTooDeep, "", 0},
      {"... which a depth of 1 lets through",
       [] {
         // The same page with a link limit of 1 passes, as depth 1 is not beyond it. The limit is
         // also sent as Tz-Precache-MaxDepth, and no Referer is sent because a URL page has no
         // path of its own.
         return prefetch_decision::UrlPage("http://b.example/start.html", true, 0, 0, 0, std::string(),
                                           std::string(), 1700000000);
       },
       Link{"/start.html", false, false, 1}, false, Skip::kNone,
       "GET http://b.example/start.html HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nTz-Precache-Depth: 1\r\n"
       "Tz-Precache-MaxDepth: 1\r\nTz-Precache-Client: 0.0.0.1\r\nTz-Schedule-Time: 1700000000\r\n"
       "Host: b.example\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 4.01; Windows NT; Windows 95; Windows "
       "98)"
       "\r\n\r\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const prefetch_decision::FetchPlan plan = prefetch_decision::PlanFetch(c.page(), c.link, 1, c.textOnly);
    EXPECT_EQ(plan.skip, c.skip);
    // A skipped link has no request to check, so its case ends with the reason; the request and
    // limit in its row are not compared.
    if (c.skip != Skip::kNone) continue;
    EXPECT_EQ(plan.request, c.request);
    EXPECT_EQ(plan.maxDepth, c.maxDepth);
    // Reads the request back, with kRead so that the depth field is filled in. This ties the
    // plan's separate URL and depth to the text that is really sent, so they cannot drift apart.
    const CHttpHeader parsed(plan.request, CHttpHeader::PrivateFields::kRead);
    EXPECT_EQ(parsed.GetUrl(), plan.url) << "the URL is the one the request asks for";
    EXPECT_EQ(parsed.m_precacheDepth, std::to_string(plan.depth));
  }
}

TEST(PrefetchDecisionTest, ACachedCopyThatMakesTheFetchNeedless) {
  // A fixed time instead of the clock makes the ages exact to the second, which the cases at the
  // very limit need.
  constexpr int64_t kNow = 1700000000;
  const Page scheduled = [] {
    Page page = PrefetchedPage("1");
    page.scheduled = true;
    page.precacheMaxDepth = "2";
    page.hasScheduleTime = true;
    // Puts the scheduled time 100 seconds back, so that copies stored just before it, at it and
    // after it can be told apart.
    page.scheduleTime = kNow - 100;
    return page;
  }();
  const struct {
    const char* name;
    Page page;
    // When the copy was stored, in seconds like kNow. With the 20 minutes passed below, an age of
    // 1199 seconds is still fresh and one of 1200 no longer is.
    int64_t stored;
    CompareMode mode;
    // True means that the copy will do and nothing is fetched.
    bool fresh;
  } cases[] = {
      {"a user's page's links are fetched even when cached", UserPage(), kNow, kCompareNever, false},
      {"never compared", PrefetchedPage("1"), kNow - 86400 * 30, kCompareNever, true},
      {"compared at every use", PrefetchedPage("1"), kNow, kCompareEveryUse, false},
      {"after minutes, younger", PrefetchedPage("1"), kNow - 20 * 60 + 1, kCompareAfterMinutes, true},
      {"after minutes, just as old", PrefetchedPage("1"), kNow - 20 * 60, kCompareAfterMinutes, false},
      {"after minutes, older", PrefetchedPage("1"), kNow - 30 * 60, kCompareAfterMinutes, false},
      {"another mode acts as never", PrefetchedPage("1"), kNow - 86400, static_cast<CompareMode>(7), true},
      {"a scheduled fetch, a copy from before its time", scheduled, kNow - 101, kCompareNever, false},
      {"a scheduled fetch, a copy from its time", scheduled, kNow - 100, kCompareNever, true},
      {"a scheduled fetch, after minutes still counts", scheduled, kNow - 50, kCompareAfterMinutes, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Links of a user's page are fetched without asking the cache, which is why even a copy stored
    // this very second is not fresh in the first case.
    EXPECT_EQ(prefetch_decision::AsksCache(c.page), !c.page.UserPage());
    // For a scheduled page the copy must first be no older than the scheduled time: one stored at
    // kNow - 101 fails and one at kNow - 100 passes. The compare mode still applies after that,
    // and the copy that is 50 seconds old passes both.
    EXPECT_EQ(prefetch_decision::IsCopyFresh(c.page, c.stored, c.mode, 20, kNow), c.fresh);
  }
}

}  // namespace
