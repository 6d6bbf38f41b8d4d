// One name per server: the host:port key, and the cache, the shared-fetch join key, the
// request's URL and the prefetcher's URLs naming a server alike through it.
#include "engine/proxy/records/HostPortKey.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/proxy/cache/HttpCache.h"
#include "engine/proxy/prefetch/PrefetchDecision.h"
#include "engine/proxy/records/HttpHeader.h"
#include "engine/proxy/requests/HttpRequestList.h"

namespace {

TEST(HostPortKeyTest, TheKeyOfAHostAndPort) {
  const struct {
    const char* host;
    int32_t port;
    const char* key;
  } cases[] = {
      {"a.example", 80, "a.example"},
      {"a.example", 8080, "a.example:8080"},
      {"a.example", 1, "a.example:1"},
      {"a.example", 65535, "a.example:65535"},
      {"a.example", 0, "a.example:0"},  // a port that did not read
      {"", 81, ":81"},
      {"10.0.0.1", 443, "10.0.0.1:443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(HostPortKey(c.host, c.port), c.key);
    std::string appended = "http://";
    AppendHostPort(appended, c.host, c.port);
    EXPECT_EQ(appended, std::string("http://") + c.key) << "appended after what the caller has";
    EXPECT_LE(appended.size() - 7, HostPortKeySize(c.host));
  }
  EXPECT_EQ(HostPortKey("h", -2147483647 - 1), "h:-2147483648");
  EXPECT_LE(HostPortKey("h", -2147483647 - 1).size(), HostPortKeySize("h"));
}

TEST(HostPortKeyTest, TheCacheTheJoinKeyAndThePrefetcherNameAServerAlike) {
  const struct {
    const char* request;
    const char* key;
  } cases[] = {
      {"GET http://a.example/p.html HTTP/1.0\r\n\r\n", "a.example"},
      {"GET http://a.example:8080/p.html HTTP/1.0\r\n\r\n", "a.example:8080"},
      {"GET /p.html HTTP/1.0\r\nHost: a.example:81\r\n\r\n", "a.example:81"},
      {"GET /p.html HTTP/1.0\r\nHost: a.example\r\nPort: 8000\r\n\r\n", "a.example:8000"},
      {"GET http://a.example:80/p.html HTTP/1.0\r\n\r\n", "a.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const CHttpHeader request(c.request);
    const std::string server = "http://" + std::string(c.key);
    EXPECT_EQ(CHttpCache::HostKey(request), c.key);
    EXPECT_EQ(CHttpRequestList::MakeKey(request), server + "/p.html");
    EXPECT_EQ(request.GetUrl(), server + "/p.html");
    const prefetch_decision::Page page = prefetch_decision::PageOf(request, CHttpHeader());
    const prefetch_decision::FetchPlan plan = prefetch_decision::PlanFetch(page, {"q.html"}, 1, false);
    EXPECT_EQ(plan.url, server + "/q.html");
  }

  // The join key folds the host's case; a host as the parser leaves it is lower-case already.
  CHttpHeader mixed("GET http://a.example:8080/p.html HTTP/1.0\r\n\r\n");
  mixed.m_host = "A.Example";
  EXPECT_EQ(CHttpRequestList::MakeKey(mixed), "http://a.example:8080/p.html");
  EXPECT_EQ(CHttpCache::HostKey(mixed), "A.Example:8080");
}

}  // namespace
