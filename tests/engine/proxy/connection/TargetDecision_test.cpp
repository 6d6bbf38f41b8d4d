/*
 * Checks how a proxy request is judged: refused, sent on to an address, or found unreachable. The
 * small rules (block verdict, mode, block subject) are tested first on plain values, with no
 * context. Then Decide runs over a table of requests and settings, with a TestContext standing for
 * the engine, and its target, mode and route are compared. The last test swaps in a context that
 * counts questions, because the order in which Decide asks is part of what it must keep.
 */
#include "engine/proxy/connection/TargetDecision.h"

#include <gtest/gtest.h>

#include <string>

#include "ConnectionTestSupport.h"

namespace {

using target_decision::BlockFacts;
using target_decision::Target;
using target_decision::TargetRequest;
using target_decision::Verdict;

// The rows bear out one rule: blocked when banned or DNS-blocked without approval, or when the
// categoriser refuses, or when the target is this machine and either the subject is elsewhere or
// the port is the proxy's own. Approval cancels only the first part. Fields a row omits keep their
// defaults, which by themselves block nothing.
TEST(TargetDecisionTest, BlockVerdictOverTheFacts) {
  const struct {
    const char* name;
    BlockFacts facts;
    bool blocked;
  } cases[] = {
      {"nothing against it", {}, false},
      {"banned", {.banned = true}, true},
      {"banned but approved", {.banned = true, .approved = true}, false},
      {"the DNS cache blocks it", {.dnsBlocked = true}, true},
      {"the DNS cache blocks it but it is approved", {.dnsBlocked = true, .approved = true}, false},
      {"approved alone changes nothing", {.approved = true}, false},
      {"the categoriser refuses it", {.categoryAllowed = false}, true},
      {"approved, the categoriser still refuses it",
       {.banned = true, .approved = true, .categoryAllowed = false},
       true},
      {"this machine, asked from this machine", {.targetLocal = true}, false},
      {"this machine, asked from elsewhere", {.targetLocal = true, .subjectLocal = false}, true},
      {"the proxy's own port from this machine", {.targetLocal = true, .proxyPort = true}, true},
      {"approval does not open this machine to others",
       {.banned = true, .approved = true, .targetLocal = true, .subjectLocal = false},
       true},
      {"another machine's address ignores the subject and port",
       {.targetLocal = false, .subjectLocal = false, .proxyPort = true},
       false},
  };
  // The trace names the row in a failure message, since the expectation line is the same for all
  // rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(target_decision::IsBlocked(c.facts), c.blocked);
  }
}

TEST(TargetDecisionTest, ModeAndBlockSubject) {
  using target_decision::DecideMode;
  // The last argument tells whether the request goes upstream. A CONNECT passes its bytes through
  // either way, but the tunnel is opened here only when there is no upstream hop. A POST passes
  // through too, yet never counts as a local tunnel.
  EXPECT_TRUE(DecideMode(true, "CONNECT", false).passThrough);
  EXPECT_TRUE(DecideMode(true, "CONNECT", false).tunnelLocal);
  EXPECT_TRUE(DecideMode(true, "CONNECT", true).passThrough);
  EXPECT_FALSE(DecideMode(true, "CONNECT", true).tunnelLocal);
  EXPECT_TRUE(DecideMode(false, "POST", false).passThrough);
  EXPECT_FALSE(DecideMode(false, "POST", false).tunnelLocal);
  EXPECT_FALSE(DecideMode(false, "GET", false).passThrough);
  EXPECT_FALSE(DecideMode(false, "post", false).passThrough);  // methods are case-sensitive

  using target_decision::BlockSubject;
  const std::string peer = "127.0.0.1";
  EXPECT_EQ(BlockSubject(true, "10.0.0.9", peer), "10.0.0.9");
  EXPECT_EQ(BlockSubject(false, "10.0.0.9", peer), peer);  // a browser cannot claim another's
  EXPECT_EQ(BlockSubject(true, "0.0.0.1", peer), peer);    // the engine's own client names
  EXPECT_EQ(BlockSubject(true, "0", peer), peer);
  EXPECT_EQ(BlockSubject(true, "", peer), peer);
}

// The decision over requests and the settings the engine holds.
TEST(TargetDecisionTest, RequestsAndSettings) {
  // One row's engine settings. For the text fields below, an empty string means that nothing is
  // banned, approved, refused or DNS-blocked.
  struct Settings {
    std::string upstream;  // the upstream proxy's name, "" for none
    // The secure scheme's proxy set apart ("" for none); null: the same proxy for all.
    const char* secure = nullptr;
    const char* banned = "";
    const char* approved = "";
    const char* refused = "";  // by the categoriser
    const char* dnsBlocked = "";
    bool subjectElsewhere = false;
    int32_t proxyPort = 0;
  };
  // Each request leaves its subject empty, because the loop fills it in from the settings. In
  // blocked rows the address, port and server are fillers that are not compared, which is why the
  // 8081 row still says 80. Their mode is compared: the DNS-blocked CONNECT expects passThrough
  // false, although DecideMode alone would give true. In unreachable rows the connect address is
  // the name that failed to resolve.
  const struct {
    const char* name;
    Settings settings;
    TargetRequest request;
    Target target;
    std::string connectAddress;
    int32_t connectPort;
    std::string serverAddress;
    bool passThrough;
    bool tunnelLocal;
  } cases[] = {
      {"a GET goes to the origin's address",
       {.upstream = ""},
       {false, "GET", "http://origin.test/a", "origin.test", 80, ""},
       Target::kConnect,
       "127.0.0.1",
       80,
       "127.0.0.1",
       false,
       false},
      {"a POST relays its body",
       {.upstream = ""},
       {false, "POST", "http://origin.test/f", "origin.test", 8080, ""},
       Target::kConnect,
       "127.0.0.1",
       8080,
       "127.0.0.1",
       true,
       false},
      {"a CONNECT without an upstream proxy is opened here",
       {.upstream = ""},
       {true, "CONNECT", "origin.test:443", "origin.test", 443, ""},
       Target::kConnect,
       "127.0.0.1",
       443,
       "127.0.0.1",
       true,
       true},
      {"a CONNECT through the upstream proxy",
       {.upstream = "upstream.test"},
       {true, "CONNECT", "origin.test:443", "origin.test", 443, ""},
       Target::kConnect,
       "127.0.0.2",
       3128,
       "origin.test",
       true,
       false},
      {"a CONNECT goes to the secure proxy set apart",
       {.upstream = "upstream.test", .secure = "secure.test"},
       {true, "CONNECT", "origin.test:443", "origin.test", 443, ""},
       Target::kConnect,
       "127.0.0.3",
       8443,
       "origin.test",
       true,
       false},
      {"a GET goes to the http proxy while the secure one is set apart",
       {.upstream = "upstream.test", .secure = "secure.test"},
       {false, "GET", "http://origin.test/a", "origin.test", 80, ""},
       Target::kConnect,
       "127.0.0.2",
       3128,
       "origin.test",
       false,
       false},
      {"an https request goes to the secure proxy",
       {.upstream = "upstream.test", .secure = "secure.test"},
       {false, "GET", "https://origin.test/a", "origin.test", 443, ""},
       Target::kConnect,
       "127.0.0.3",
       8443,
       "origin.test",
       false,
       false},
      {"secure requests go to the secure proxy while http goes direct: the CONNECT",
       {.upstream = "", .secure = "secure.test"},
       {true, "CONNECT", "origin.test:443", "origin.test", 443, ""},
       Target::kConnect,
       "127.0.0.3",
       8443,
       "origin.test",
       true,
       false},
      {"secure requests go to the secure proxy while http goes direct: the GET",
       {.upstream = "", .secure = "secure.test"},
       {false, "GET", "http://origin.test/a", "origin.test", 80, ""},
       Target::kConnect,
       "127.0.0.1",
       80,
       "127.0.0.1",
       false,
       false},
      {"a CONNECT is opened here while only http goes upstream",
       {.upstream = "upstream.test", .secure = ""},
       {true, "CONNECT", "origin.test:443", "origin.test", 443, ""},
       Target::kConnect,
       "127.0.0.1",
       443,
       "127.0.0.1",
       true,
       true},
      {"a secure proxy that does not resolve",
       {.upstream = "", .secure = "nowhere.test"},
       {true, "CONNECT", "origin.test:443", "origin.test", 443, ""},
       Target::kUnreachable,
       "nowhere.test",
       8443,
       "origin.test",
       true,
       false},
      {"a GET through the upstream proxy names the origin as its server",
       {.upstream = "upstream.test"},
       {false, "GET", "http://origin.test/a", "origin.test", 80, ""},
       Target::kConnect,
       "127.0.0.2",
       3128,
       "origin.test",
       false,
       false},
      {"an upstream proxy that does not resolve",
       {.upstream = "nowhere.test"},
       {false, "GET", "http://origin.test/a", "origin.test", 80, ""},
       Target::kUnreachable,
       "nowhere.test",
       3128,
       "origin.test",
       false,
       false},
      {"an origin that does not resolve",
       {.upstream = ""},
       {false, "GET", "http://nowhere.test/a", "nowhere.test", 80, ""},
       Target::kUnreachable,
       "nowhere.test",
       80,
       "",
       false,
       false},
      {"a banned URL",
       {.upstream = "", .banned = "/bad"},
       {false, "GET", "http://origin.test/bad", "origin.test", 80, ""},
       Target::kBlocked,
       "",
       80,
       "",
       false,
       false},
      {"a banned URL that is approved",
       {.upstream = "", .banned = "/bad", .approved = "/bad"},
       {false, "GET", "http://origin.test/bad", "origin.test", 80, ""},
       Target::kConnect,
       "127.0.0.1",
       80,
       "127.0.0.1",
       false,
       false},
      {"a host the DNS cache blocks, before any upstream proxy",
       {.upstream = "upstream.test", .dnsBlocked = "origin.test"},
       {true, "CONNECT", "origin.test:443", "origin.test", 443, ""},
       Target::kBlocked,
       "",
       80,
       "",
       false,
       false},
      {"the categoriser refuses it",
       {.upstream = "", .refused = "/cat"},
       {false, "GET", "http://origin.test/cat", "origin.test", 80, ""},
       Target::kBlocked,
       "",
       80,
       "",
       false,
       false},
      {"this machine for a browser elsewhere",
       {.upstream = "", .subjectElsewhere = true},
       {false, "GET", "http://origin.test/a", "origin.test", 80, ""},
       Target::kBlocked,
       "",
       80,
       "",
       false,
       false},
      {"the proxy's own port",
       {.upstream = "", .proxyPort = 8081},
       {false, "GET", "http://origin.test:8081/a", "origin.test", 8081, ""},
       Target::kBlocked,
       "",
       80,
       "",
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh context per row keeps one row's lists and recorded lookups out of the next.
    connection_test::TestContext context;
    context.m_names["upstream.test"] = "127.0.0.2";
    context.m_names["secure.test"] = "127.0.0.3";
    context.m_upstreamName = c.settings.upstream;
    context.m_upstreamPort = 3128;
    // Three cases come from one pointer: null keeps one proxy for both schemes, "" sets the secure
    // scheme apart with no proxy, and a name sets it apart with that proxy on port 8443.
    context.m_sameProxy = c.settings.secure == nullptr;
    if (c.settings.secure != nullptr) context.m_secureName = c.settings.secure;
    context.m_securePort = 8443;
    if (*c.settings.banned) context.m_banned.insert(c.settings.banned);
    if (*c.settings.approved) context.m_approved.insert(c.settings.approved);
    if (*c.settings.refused) context.m_categoryRefused.insert(c.settings.refused);
    if (*c.settings.dnsBlocked) context.m_dnsBlocked.insert(c.settings.dnsBlocked);
    context.m_proxyPort = c.settings.proxyPort;
    TargetRequest request = c.request;
    request.subject = c.settings.subjectElsewhere ? "192.168.7.7" : "127.0.0.1";

    const Verdict verdict = target_decision::Decide(context, request);
    // Target and mode are compared for blocked rows as well, so these checks stay ahead of the
    // continue.
    EXPECT_EQ(verdict.target, c.target);
    EXPECT_EQ(verdict.mode.passThrough, c.passThrough);
    EXPECT_EQ(verdict.mode.tunnelLocal, c.tunnelLocal);
    if (c.target == Target::kBlocked) continue;
    // A request that goes upstream names its server by the host it asked for, and leaves
    // that name to the upstream proxy to look up.
    const bool upstream = c.serverAddress == c.request.targetHost;
    EXPECT_EQ(verdict.upstream, upstream);
    // Guards the index below. The first recorded lookup must be for the requested host, paired
    // with the upstream flag, even when a proxy's name is looked up as well.
    ASSERT_FALSE(context.m_resolveAsked.empty());
    EXPECT_EQ(context.m_resolveAsked[0], std::make_pair(c.request.targetHost, upstream));
    EXPECT_EQ(verdict.route.connectAddress, c.connectAddress);
    EXPECT_EQ(verdict.route.connectPort, c.connectPort);
    EXPECT_EQ(verdict.route.serverAddress, c.serverAddress);
  }
}

// The context that counts the questions it is asked.
class CountingContext : public connection_test::TestContext {
 public:
  bool MatchApprovedUrl(const std::string& url) override {
    ++approvedAsked;
    return TestContext::MatchApprovedUrl(url);
  }
  bool IsUrlAllowedByCategory(const std::string& url) override {
    ++categoryAsked;
    return TestContext::IsUrlAllowedByCategory(url);
  }
  bool IsProxyPort(int32_t port) override {
    ++proxyPortAsked;
    return TestContext::IsProxyPort(port);
  }
  int approvedAsked = 0;
  int categoryAsked = 0;
  int proxyPortAsked = 0;
};

// The categoriser may be slow: a request the site lists decided is not put to it, nor is
// an approval looked up for a request nothing banned.
TEST(TargetDecisionTest, AsksOnlyWhatTheVerdictStillDependsOn) {
  // The host is this machine and the subject is another one, so the local rule refuses this
  // request whatever the lists say.
  const TargetRequest request{false, "GET", "http://origin.test/x", "origin.test", 80, "192.168.7.7"};
  {
    // Each block builds its own context, so the counts start at zero.
    CountingContext context;
    target_decision::Decide(context, request);
    EXPECT_EQ(context.approvedAsked, 0);
    // The categoriser is asked once even though the local rule would refuse the request anyway;
    // that rule does not spare the question.
    EXPECT_EQ(context.categoryAsked, 1);
    EXPECT_EQ(context.proxyPortAsked, 0);  // this machine is refused to the subject already
  }
  {
    CountingContext context;
    context.m_banned.insert("/x");
    // The ban makes the approval matter, so it is looked up once. Without one the verdict is
    // settled, and the categoriser is left alone.
    EXPECT_EQ(target_decision::Decide(context, request).target, Target::kBlocked);
    EXPECT_EQ(context.approvedAsked, 1);
    EXPECT_EQ(context.categoryAsked, 0);
  }
  {
    CountingContext context;
    context.m_banned.insert("/x");
    context.m_approved.insert("/x");
    // The approval lifts the ban, so the verdict is open again and the categoriser has to be
    // asked. Only the count is checked here, as the local rule still applies.
    target_decision::Decide(context, request);
    EXPECT_EQ(context.categoryAsked, 1);
  }
}

}  // namespace
