// The started engine's request path against its own site list: a site a manager bans is
// refused with the engine's 403 page, which carries the administrator's lines and the
// engine's version; a host the list does not ban is not refused.
#include <future>

#include "common/records/VersionText.h"
#include "engine/proxy/connection/ProxyErrorPages.h"
#include "platform/thread/MessageThread.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"

namespace {

using namespace protocoltest;

std::string Get(const std::string& hostPort) {
  return "GET http://" + hostPort + "/page.html HTTP/1.0\r\nHost: " + hostPort + "\r\n\r\n";
}

class ProxyBannedSiteTest : public ProtocolTest {};

TEST_F(ProxyBannedSiteTest, ASiteBannedByAManagerGetsTheForbiddenPage) {
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + kSetupSection,
                                      "AcceptIP", "127.0.0.1"));
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + kSetupSection,
                                      "SysAdminLine1", "Ask Robin at desk 4"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  ASSERT_TRUE(App().IsProxyListening());

  auto manager = LoggedIn();
  manager->SendPayload(ObjectMessage(25, 0, '+', "CSite", SiteBytes(0, "banned", "banned.example", true)));
  const std::vector<std::string> added = manager->Read(1);
  ASSERT_EQ(added.size(), 1u);
  ASSERT_NE(HandleOf(added[0]), 0u);

  const std::string page = FetchThroughProxy(m_proxyPort, Get("banned.example"));
  EXPECT_EQ(page.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << page;
  EXPECT_NE(page.find(proxy_pages::kBannedSite), std::string::npos) << page;
  EXPECT_NE(page.find("Ask Robin at desk 4"), std::string::npos) << page;
  EXPECT_NE(page.find(GetVersionText()), std::string::npos) << page;

  // A host the list leaves alone is tried, not refused: nothing listens there, so the
  // engine says it could not connect.
  const std::string other =
      FetchThroughProxy(m_proxyPort, Get("127.0.0.1:" + std::to_string(FreeProxyPort())));
  EXPECT_EQ(other.rfind("HTTP/1.0 503 ", 0), 0u) << other;
  EXPECT_EQ(other.find(proxy_pages::kBannedSite), std::string::npos) << other;
}

}  // namespace
