// The started engine filters the pages it passes as its filter sites say, with the sites and
// the ad database set by a manager: on a site whose options are on (through the default
// site) ads, automatic refresh, pop-up calls and JavaScript go and are counted, and the
// blank fill keeps each body as long as its Content-Length; a site whose options are off gets
// every page unchanged.
#include <poll.h>

#include <atomic>
#include <map>
#include <thread>

#include "engine/control/settings/EngineStatistics.h"
#include "engine/proxy/records/AdSite.h"
#include "engine/proxy/records/FilterSite.h"
#include "tests/engine/control/protocol/OriginServer.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"

namespace {

using namespace protocoltest;

// An origin on 127.0.0.1 that answers "GET /<name> ..." with pages[name] as an HTML page
// with its length, then closes.
class PageOrigin : public LoopbackOrigin {
 public:
  explicit PageOrigin(std::map<std::string, std::string> pages)
      : LoopbackOrigin([pages = std::move(pages)](const std::string& request) {
          const size_t space = request.find(' ', 5);
          const auto page = request.rfind("GET /", 0) == 0 && space != std::string::npos
                                ? pages.find(request.substr(5, space - 5))
                                : pages.end();
          return page == pages.end() ? std::string() : Page(page->second);
        }) {}
  static std::string Response(const std::string& body) { return Page(body); }
};

struct PageCase {
  const char* name;
  std::string body;
  std::string filtered;  // before the blank fill
  FilterCounter counter;
};

const PageCase kPageCases[] = {
    {"adlink", R"(<p>a <a href="http://ads.example/click"><img src="http://ads.example/b.gif"></a> b</p>)",
     "<p>a  b</p>", FilterCounter::kAds},
    {"refresh", R"(<head><meta http-equiv="Refresh" content="5; url=/next"><title>t</title></head>)",
     "<head><title>t</title></head>", FilterCounter::kAutoRefreshes},
    {"popup", R"(<script>var w = window.open("http://pop.example/", "w", "width=9");</script>)",
     "<script>var w = new Object();</script>", FilterCounter::kPopupWindows},
    {"script", R"(<p>x<script language="JavaScript">document.title = "y";</script></p>)", "<p>x</p>",
     FilterCounter::kJavaScript},
};

CFilterSite SiteWith(const std::string& host, int32_t option) {
  CFilterSite site;
  site.m_host = host;
  site.m_options.fill(option);
  return site;
}

class ProxyHtmlFilterTest : public ProtocolTest {
 protected:
  static CEngineProxyPart& Part() { return *static_cast<CEngineProxyPart*>(App().GetProxyPart()); }

  // Sends a record the way a manager does and waits for the engine's announcement of it.
  static void Send(RawManager& manager, int code, const char* className, const CTzObject& record) {
    manager.SendPayload(ObjectMessage(code, 0, '+', className, record.ToBytes()));
    ASSERT_EQ(manager.Read(1).size(), 1u) << "request " << code << " was not announced";
  }
};

TEST_F(ProxyHtmlFilterTest, PagesAreFilteredAsTheirSitesOptionsSay) {
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + kSetupSection,
                                      "AcceptIP", "127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto manager = LoggedIn();
  CAdSite ads;
  ads.m_host = "ads.example";
  ads.m_urlSubstrings = {"/"};
  ASSERT_NO_FATAL_FAILURE(Send(*manager, 62, "CAdSite", ads));
  // Every option on by default; one site takes the default, one turns everything off.
  ASSERT_NO_FATAL_FAILURE(Send(*manager, 60, "CFilterSite", SiteWith("", kOptionOn)));
  ASSERT_NO_FATAL_FAILURE(Send(*manager, 56, "CFilterSite", SiteWith("Filtered.Example", kOptionUseDefault)));
  ASSERT_NO_FATAL_FAILURE(Send(*manager, 56, "CFilterSite", SiteWith("plain.example", kOptionOff)));
  Part().GetDnsCache()->AddEntry("filtered.example", "127.0.0.1");
  Part().GetDnsCache()->AddEntry("plain.example", "127.0.0.1");

  std::map<std::string, std::string> pages;
  for (const PageCase& c : kPageCases) pages[c.name] = c.body;
  PageOrigin origin(pages);
  ASSERT_TRUE(origin.Ok());
  auto fetch = [&](const std::string& host, const std::string& name) {
    const std::string target = host + ":" + std::to_string(origin.Port());
    return FetchThroughProxy(
        m_proxyPort, "GET http://" + target + "/" + name + " HTTP/1.0\r\nHost: " + target + "\r\n\r\n");
  };

  for (const PageCase& c : kPageCases) {
    SCOPED_TRACE(c.name);
    const CEngineStatistics& statistics = App().Statistics();
    const uint64_t before = statistics.GetFiltered(c.counter);
    const std::string expected = PageOrigin::Response(c.body);
    const std::string header = expected.substr(0, expected.size() - c.body.size());
    const std::string got = fetch("filtered.example", c.name);
    ASSERT_EQ(got.substr(0, header.size()), header);
    EXPECT_EQ(got.substr(header.size()), c.filtered + std::string(c.body.size() - c.filtered.size(), ' '));
    EXPECT_EQ(statistics.GetFiltered(c.counter), before + 1);

    EXPECT_EQ(fetch("plain.example", c.name), expected);
    EXPECT_EQ(statistics.GetFiltered(c.counter), before + 1) << "an unchanged page was counted";
  }

  // Filtering switched off by the manager: the filtered site's pages pass unchanged too.
  // The page now comes from the cache, which kept the body as the origin sent it: the
  // filter works only on the way to the browser.
  manager->SendText("35 EnableFiltering 10");
  manager->SendText("34 1EnableFiltering");
  ASSERT_EQ(manager->Read(1).size(), 1u);
  const std::string again = fetch("filtered.example", kPageCases[0].name);
  EXPECT_NE(again.find("\r\nAge: "), std::string::npos) << "not the cached copy";
  EXPECT_EQ(again.substr(again.find("\r\n\r\n") + 4), kPageCases[0].body);
}

}  // namespace
