// The started engine's request path against approved hosts that a manager adds: once a host
// is approved, every other host is refused with the 403 page; a ban of the approved host
// itself wins; withdrawing the last approved host lets every host through again.
#include "engine/proxy/connection/ProxyErrorPages.h"
#include "tests/engine/control/protocol/OriginServer.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"

namespace {

using namespace protocoltest;

std::string ApprovedSiteBytes(std::string_view name, std::string_view address) {
  return U32(1) + U32(0) + U32(7) + Str(name) + Str("") + Str(address) + U32(1) + U32(0) + U32(0) + U32(0) +
         U32(0) + U32(0) + U32(0);
}

class ProxyApprovedTest : public ProtocolTest {
 protected:
  // Adds a site (code 25) and returns its handle, 0 when the engine did not take it.
  uint32_t AddSite(RawManager& manager, const std::string& bytes) {
    manager.SendPayload(ObjectMessage(25, 0, '+', "CSite", bytes));
    const std::vector<std::string> added = manager.Read(1);
    return added.size() == 1 ? HandleOf(added[0]) : 0;
  }
  // Deletes it (code 27) and waits for the engine's notice.
  void DeleteSite(RawManager& manager, uint32_t handle, const std::string& bytes) {
    manager.SendPayload(ObjectMessage(27, handle, '+', "CSite", bytes));
    EXPECT_EQ(manager.Read(1).size(), 1u) << "no notice of the deletion";
  }
};

TEST_F(ProxyApprovedTest, ApprovedHostsAloneGetThroughUntilTheLastIsWithdrawn) {
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + kSetupSection,
                                      "AcceptIP", "127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  LoopbackOrigin origin("<html>approved page</html>");
  const std::string approvedHost = "127.0.0.1:" + std::to_string(origin.Port());
  // Another address of this machine where nothing listens: refused there, the engine would
  // answer 503, so 403 can only be the block.
  const std::string otherHost = "127.0.0.2:" + std::to_string(FreeProxyPort());
  auto manager = LoggedIn();

  // No approved host yet: nothing is blocked.
  std::string page = FetchThroughProxy(m_proxyPort, ProxyGet(otherHost));
  EXPECT_EQ(page.rfind("HTTP/1.0 503 ", 0), 0u) << page;

  const std::string approvedBytes = ApprovedSiteBytes("origin", "127.0.0.1");
  const uint32_t approved = AddSite(*manager, approvedBytes);
  ASSERT_NE(approved, 0u);
  page = FetchThroughProxy(m_proxyPort, ProxyGet(approvedHost));
  EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("approved page"), std::string::npos) << page;
  page = FetchThroughProxy(m_proxyPort, ProxyGet(otherHost));
  EXPECT_EQ(page.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << page;
  EXPECT_NE(page.find(proxy_pages::kBannedSite), std::string::npos) << page;

  // A ban of the approved host wins over its approval; lifting the ban keeps the approval.
  const std::string bannedBytes = SiteBytes(0, "origin banned", "127.0.0.1", true);
  const uint32_t banned = AddSite(*manager, bannedBytes);
  ASSERT_NE(banned, 0u);
  page = FetchThroughProxy(m_proxyPort, ProxyGet(approvedHost));
  EXPECT_EQ(page.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << page;
  DeleteSite(*manager, banned, SiteBytes(banned, "origin banned", "127.0.0.1", true));
  page = FetchThroughProxy(m_proxyPort, ProxyGet(approvedHost));
  EXPECT_NE(page.find("approved page"), std::string::npos) << page;
  page = FetchThroughProxy(m_proxyPort, ProxyGet(otherHost));
  EXPECT_EQ(page.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << page;

  // The last approved host withdrawn: every host is tried again.
  DeleteSite(*manager, approved, approvedBytes);
  page = FetchThroughProxy(m_proxyPort, ProxyGet(otherHost));
  EXPECT_EQ(page.rfind("HTTP/1.0 503 ", 0), 0u) << page;
  page = FetchThroughProxy(m_proxyPort, ProxyGet(approvedHost));
  EXPECT_NE(page.find("approved page"), std::string::npos) << page;
}

}  // namespace
