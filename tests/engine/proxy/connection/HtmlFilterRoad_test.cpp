// Text responses on the request road pass the browser socket's HTML filter, however the
// origin's writes cut them: held-back elements are joined to what follows, an element that
// never ends reaches the browser whole, and the blank fill makes up what was removed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ConnectionTestSupport.h"
#include "engine/proxy/filters/HtmlFilterProvider.h"
#include "engine/proxy/listeners/HttpListenSocket.h"
#include "tests/engine/proxy/filters/HtmlFilterTestSupport.h"

namespace {

using namespace connection_test;

// The test's own filter sites and ad sites ("ads.example" is an ad host), behind the
// provider interface the engine implements.
class WorldFilter : public CHtmlFilterProvider {
 public:
  explicit WorldFilter(HtmlFilterWorld& world) : m_world(world) {}
  bool IsFilteringOn() override { return m_world.m_filter.IsEnabled(); }
  bool FilterHtmlTags(std::string_view host, std::string& buffer, CHtmlFilterState& state,
                      size_t start) override {
    m_world.m_filter.FilterHtmlTags(host, buffer, state, start);
    return true;
  }

 private:
  HtmlFilterWorld& m_world;
};

class FilterContext : public TestContext {
 public:
  CHtmlFilterProvider* HtmlFilter() override { return &m_provider; }

  HtmlFilterWorld m_world;
  WorldFilter m_provider{m_world};
};

constexpr char kAdLink[] =
    R"(<p>a <a href="http://ads.example/c"><img src="http://ads.example/b.gif"></a> b</p>)";
constexpr char kAdLinkFiltered[] = "<p>a  b</p>";
constexpr char kUnclosed[] = R"(<p>x</p><script language="JavaScript">alert(1); // and no end)";

struct RoadCase {
  const char* what;
  const char* contentType;
  std::string body;
  // The origin's first write ends right before this text of the response; empty: one write.
  std::string splitBefore;
  std::string filtered;  // the body as the browser gets it, before the blank fill
};

void PrintTo(const RoadCase& c, std::ostream* out) {
  *out << c.what;
}

const RoadCase kRoadCases[] = {
    {"one write", "text/html", kAdLink, "", kAdLinkFiltered},
    {"a write that ends inside the anchor tag", "text/html", kAdLink, "ads.example/c", kAdLinkFiltered},
    {"a write that ends before the anchor's end", "text/html", kAdLink, "</a>", kAdLinkFiltered},
    {"a write that ends inside the header block", "text/html", kAdLink, "Length:", kAdLinkFiltered},
    {"plain text is text", "text/plain", kAdLink, "", kAdLinkFiltered},
    {"an element that never ends", "text/html", kUnclosed, "alert", kUnclosed},
    {"an image is not text", "image/gif", kAdLink, "", kAdLink},
    {"a compressed page's bytes are not its text", "text/html\r\nContent-Encoding: gzip", kAdLink, "",
     kAdLink},
};

class HtmlFilterRoad : public ListeningProxy<FilterContext, ::testing::TestWithParam<RoadCase>> {
 protected:
  void SetUp() override {
    m_context.m_world.SetOptions({kOptionAdvertisements, kOptionJavaScript});
    ListeningProxy::SetUp();
  }
};

TEST_P(HtmlFilterRoad, TheBrowserGetsTheFilteredBodyFilledUpToItsLength) {
  const RoadCase& c = GetParam();
  const std::string header = std::string("HTTP/1.0 200 OK\r\nContent-Type: ") + c.contentType +
                             "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n";
  const std::string response = header + c.body;
  const size_t split = c.splitBefore.empty() ? response.size() : response.find(c.splitBefore);
  ASSERT_NE(split, std::string::npos);
  TestServer origin([&](int fd) {
    ReadRequest(fd);
    SendAll(fd, response.substr(0, split));
    // Long enough that the proxy reads the first write on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SendAll(fd, response.substr(split));
  });
  ASSERT_TRUE(origin.Ok());

  const std::string got = RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    EXPECT_TRUE(
        browser.Send("GET http://origin.test:" + std::to_string(origin.Port()) + "/page HTTP/1.0\r\n\r\n"));
    return browser.ReadToEnd();
  });
  ASSERT_EQ(got.substr(0, header.size()), header);
  const std::string body = got.substr(header.size());
  EXPECT_EQ(body.size(), c.body.size()) << "the browser's body is not as long as Content-Length said";
  EXPECT_EQ(body, c.filtered + std::string(c.body.size() - c.filtered.size(), ' '));
}

INSTANTIATE_TEST_SUITE_P(Writes, HtmlFilterRoad, ::testing::ValuesIn(kRoadCases));

// A filtered page's end (the blank fill) goes out with the close: only a body the filter
// does not touch keeps a browser's connection.
TEST_F(HtmlFilterRoad, AFilteredPageEndsWithTheCloseThoughTheBrowserAskedToKeepItsConnection) {
  for (const char* type : {"text/html", "image/gif"}) {
    SCOPED_TRACE(type);
    const std::string body = kAdLink;
    const std::string response = std::string("HTTP/1.0 200 OK\r\nContent-Type: ") + type +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    Origin origin(response);
    ASSERT_TRUE(origin.Ok());
    const bool kept = std::string(type) != "text/html";
    const std::string got = RunBrowser([&] {
      Browser browser;
      EXPECT_TRUE(browser.Connect(m_port));
      EXPECT_TRUE(browser.Send("GET http://origin.test:" + std::to_string(origin.Port()) +
                               "/page HTTP/1.1\r\nHost: origin.test\r\n\r\n"));
      if (!kept) return browser.ReadToEnd();
      // The answer and the one line the engine adds; the connection stays open after it.
      return browser.Read(response.size() + std::string("Connection: keep-alive\r\n").size());
    });
    const size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << got;
    EXPECT_EQ(got.substr(end + 4).size(), body.size());
    EXPECT_EQ(got.find("Connection: keep-alive") != std::string::npos, kept) << got;
  }
}

TEST_F(HtmlFilterRoad, AnInternalFetchThatIsNotStoredGetsThePageAsItIs) {
  const std::string response = std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n") + kAdLink;
  Origin origin(response);
  ASSERT_TRUE(origin.Ok());
  const std::string got = RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port, "127.0.0.1", &m_host.InternalPeers()));
    EXPECT_TRUE(browser.Send("GET http://origin.test:" + std::to_string(origin.Port()) +
                             "/page HTTP/1.0\r\nTz-Dont-Store-to-Cache: 1\r\n\r\n"));
    return browser.ReadToEnd();
  });
  EXPECT_EQ(got, response);
}

}  // namespace
