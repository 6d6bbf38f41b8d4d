// The engine host as shipped, with prefetch on: a page a user reads through the proxy has
// its links fetched by the engine itself, through its own proxy port.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/registry/Registry.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHttp.h"

namespace {

using namespace std::chrono_literals;

// Serves a small page from a loopback origin, reads it through the host's proxy port, and then
// judges the engine only by the requests the origin counted. The registry values are written
// before the host process starts, so they are in place for its start-up. The test itself requests
// nothing but /page.html, so a hit on either link comes from elsewhere.
TEST(EngineHostPrefetch, TheLinksOfAReadPageAreFetchedByTheEngine) {
  E2eEnvironment env;
  const std::string base = ".DEFAULT\\Software\\Brambleworks\\Corvantile\\";
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, base + "HTTP\\Setup", "AcceptIP", "127.0.0.1"));
  for (const auto& [name, value] : {std::pair<const char*, uint32_t>{"PrefetchEnabled", 1},
                                    {"OkayToPrefetchAfter", 0},
                                    {"PrecacheDepth", 1}})
    ASSERT_TRUE(tz::Registry::SetDword(tz::RegRoot::kUsers, base + "HTTP Prefetch", name, value));
  // One link is rooted and the other relative: "two.html" has to be resolved against /page.html to
  // arrive as /two.html.
  testsupport::LoopbackOrigin origin([](const std::string& request) {
    return testsupport::LoopbackOrigin::Page(
        testsupport::LoopbackOrigin::PathOf(request) == "/page.html"
            ? "<html><a href=\"/one.html\">1</a> <a href=\"two.html\">2</a></html>"
            : "<p>x</p>");
  });
  ASSERT_TRUE(origin.Ok());
  ChildProcess host({TZ_HOST_PROGRAM});
  ASSERT_TRUE(host.WaitForLine("status 138: Accepting Connections", 60s));

  const std::string page = testsupport::GetThroughProxy(
      env.ProxyPort(), "http://127.0.0.1:" + std::to_string(origin.Port()) + "/page.html");
  EXPECT_EQ(page.rfind("HTTP/1.0 200 OK", 0), 0u) << page.substr(0, 200);
  // The links are fetched apart from the page's answer, so poll for up to 300 x 50 ms = 15 s; a
  // timeout falls through to the counts below.
  for (int i = 0; i < 300 && (origin.Count("/one.html") == 0 || origin.Count("/two.html") == 0); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(origin.Count("/one.html"), 1);
  EXPECT_EQ(origin.Count("/two.html"), 1);
  EXPECT_EQ(origin.Count("/page.html"), 1);

  host.Signal(SIGTERM);
  // A host still running after 20 s yields -1 and fails like a bad exit code.
  EXPECT_EQ(host.WaitForExit(20s).value_or(-1), 0);
}

}  // namespace
