// The started engine's request path against its own site list: a site a manager bans is
// refused with the engine's 403 page, which carries the administrator's lines and the
// engine's version; a host the list does not ban is not refused; a host marked before the
// engine ever resolved it is found by its name while the mark lets it through and once the
// mark is withdrawn.
#include <future>

#include "common/records/VersionText.h"
#include "engine/proxy/connection/ProxyErrorPages.h"
#include "platform/thread/MessageThread.h"
#include "tests/engine/control/protocol/OriginServer.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"
#include "tests/support/HeldLookups.h"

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

// A site as the manager sends it, with the flags of its kind.
struct SiteKind {
  const char* name;
  uint32_t approved;
  uint32_t banned;
  uint32_t dontCache;
};

std::string MarkedSiteBytes(uint32_t id, const SiteKind& kind, const std::string& address) {
  return U32(1) + U32(id) + U32(7) + Str(kind.name) + Str("") + Str(address) + U32(kind.approved) +
         U32(kind.banned) + U32(kind.dontCache) + U32(0) + U32(0) + U32(0) + U32(0);
}

std::string StatusLine(const std::string& page) {
  return page.substr(0, page.find("\r\n"));
}

// Names as a hosts file gives them, through the engine's own proxy part.
class ProxyMarkedHostTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kUsers, std::string(kCorvantileBaseKey) + kSetupSection,
                                        "AcceptIP", "127.0.0.1"));
    UseProxyPartLookingUpWith(m_names.Hook());
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    m_port = App().Managers().Port();
    ASSERT_TRUE(PumpEngine([] { return !App().SievemarkLists().IsLoaderBusy(); }, 30000));
    ASSERT_TRUE(m_origin.Ok());
  }

  testsupport::HeldLookups m_names;
  LoopbackOrigin m_origin{[](const std::string& request) {
    return LoopbackOrigin::Page("page " + LoopbackOrigin::PathOf(request));
  }};
};

// Each kind of host mark set on a name the engine has not met, then withdrawn: while it is
// set the host is refused only when banned, and afterwards it is reached, as is another name
// of the same address; the name is looked up once in all.
TEST_F(ProxyMarkedHostTest, AHostMarkedBeforeItWasResolvedIsReachedOnceTheMarkIsWithdrawn) {
  const struct {
    SiteKind kind;
    const char* whileMarked;
  } cases[] = {
      {{"banned", 0, 1, 0}, "HTTP/1.0 403 Forbidden"},
      {{"approved", 1, 0, 0}, "HTTP/1.0 200 OK"},
      {{"dontcache", 0, 0, 1}, "HTTP/1.0 200 OK"},
  };
  auto manager = LoggedIn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.name);
    const std::string host = std::string(c.kind.name) + ".lan";
    const std::string alias = std::string(c.kind.name) + "-alias.lan";
    m_names.Answer(host, "127.0.0.1");
    m_names.Answer(alias, "127.0.0.1");
    const std::string hostPort = host + ":" + std::to_string(m_origin.Port());

    manager->SendPayload(ObjectMessage(25, 0, '+', "CSite", MarkedSiteBytes(0, c.kind, host)));
    const std::vector<std::string> added = manager->Read(1);
    ASSERT_EQ(added.size(), 1u);
    const uint32_t handle = HandleOf(added[0]);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(StatusLine(FetchThroughProxy(m_proxyPort, ProxyGet(hostPort, "/marked"))), c.whileMarked);

    manager->SendPayload(ObjectMessage(27, handle, '+', "CSite", MarkedSiteBytes(handle, c.kind, host)));
    ASSERT_EQ(manager->Read(1).size(), 1u) << "no notice of the deletion";
    for (const std::string& name : {host, alias}) {
      SCOPED_TRACE(name);
      const std::string path = "/after-" + name;
      const std::string page =
          FetchThroughProxy(m_proxyPort, ProxyGet(name + ":" + std::to_string(m_origin.Port()), path));
      EXPECT_EQ(StatusLine(page), "HTTP/1.0 200 OK") << page;
      EXPECT_EQ(m_origin.Count(path), 1);
      EXPECT_EQ(m_names.Calls(name), 1);
    }
  }
}

}  // namespace
