// A host name banned and unbanned by managers of the engine host as shipped, with the engine
// killed and started again in between: the name is the machine's own "localhost", found by
// the system's resolver as any name of the hosts file is.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/records/ObjectMessage.h"
#include "common/records/Site.h"
#include "tests/e2e/E2eEnvironment.h"
#include "tests/e2e/PlainManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/LoopbackOrigin.h"

namespace {

using namespace std::chrono_literals;

const char kAccepting[] = "status 138: Accepting Connections";
const char kName[] = "localhost";

void Headless() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
}

std::string StatusLine(const std::string& answer) {
  return answer.substr(0, answer.find("\r\n"));
}

// A banned host site as the manager's Banned Sites page sends it.
std::string BanMessage(const std::string& address) {
  CSite site;
  site.m_name = "news";
  site.m_address = address;
  site.m_banned = 1;
  return CObjectMessage::Build(25, site);
}

// The sites a logged-in manager is sent when it opens the site lists.
std::vector<std::unique_ptr<CSite>> ListSites(PlainManager& manager, size_t count) {
  manager.SendText("24");
  std::vector<std::unique_ptr<CSite>> sites;
  for (size_t i = 0; i < count; ++i) {
    const std::optional<std::string> payload = manager.NextStartingWith("26 ");
    if (!payload) break;
    if (std::unique_ptr<CSite> site = CObjectMessage::Receive<CSite>(*payload))
      sites.push_back(std::move(site));
  }
  return sites;
}

class Engine {
 public:
  Engine() : m_host({TZ_HOST_PROGRAM}) {}
  bool Ready() { return m_host.Started() && m_host.WaitForLine(kAccepting, 60s); }
  ChildProcess& Host() { return m_host; }

 private:
  ChildProcess m_host;
};

// The user's order: both bans (the host alone, and with the origin's port) are set and
// refuse the page; the engine is killed and started again with the bans in place; a second
// manager deletes them. The page comes at once, and after every later start, also one made
// with the cache's file and its backup moved away while the engine ran.
TEST(EngineHostBans, AHostUnbannedAfterTheEngineWasKilledIsReachedAtOnceAndAfterEveryRestart) {
  E2eEnvironment env;
  Headless();
  testsupport::LoopbackOrigin origin("<html>news</html>");
  ASSERT_TRUE(origin.Ok());
  const std::string hostPort = std::string(kName) + ":" + std::to_string(origin.Port());
  const std::string url = "http://" + hostPort + "/news.html";

  {
    Engine engine;
    ASSERT_TRUE(engine.Ready());
    PlainManager first(env.ConfigPort());
    ASSERT_TRUE(first.LogIn());
    for (const std::string& address : {std::string(kName), hostPort}) {
      first.Send(BanMessage(address));
      ASSERT_TRUE(first.NextStartingWith("26 ").has_value()) << address;
    }
    EXPECT_EQ(StatusLine(testsupport::GetThroughProxy(env.ProxyPort(), url)), "HTTP/1.0 403 Forbidden");
    engine.Host().Signal(SIGKILL);
    ASSERT_TRUE(engine.Host().WaitForExit(10s).has_value());
  }
  EXPECT_EQ(origin.Requests(), 0u);

  const std::string dnsFile = env.Root() + "/machine/Data/Corvantile.DNS";
  size_t served = 0;
  for (const char* start : {"after the kill", "after a restart", "after a restart without the file"}) {
    SCOPED_TRACE(start);
    Engine engine;
    ASSERT_TRUE(engine.Ready());
    if (served == 0) {
      EXPECT_EQ(StatusLine(testsupport::GetThroughProxy(env.ProxyPort(), url)), "HTTP/1.0 403 Forbidden")
          << "the bans were lost with the kill";
      PlainManager second(env.ConfigPort());
      ASSERT_TRUE(second.LogIn());
      const std::vector<std::unique_ptr<CSite>> sites = ListSites(second, 2);
      ASSERT_EQ(sites.size(), 2u);
      for (const std::unique_ptr<CSite>& site : sites) {
        second.Send(CObjectMessage::Build(27, *site));
        ASSERT_TRUE(second.NextStartingWith("28 ").has_value()) << site->m_address;
      }
    }
    // A page no cache holds yet: only the server can give it.
    const std::string answer =
        testsupport::GetThroughProxy(env.ProxyPort(), url + "?" + std::to_string(served));
    EXPECT_EQ(StatusLine(answer), "HTTP/1.0 200 OK") << answer;
    EXPECT_EQ(origin.Requests(), ++served) << "the engine did not try the server";
    if (std::string(start) == "after a restart") {
      std::error_code ignored;
      std::filesystem::rename(dnsFile, dnsFile + ".moved", ignored);
      std::filesystem::rename(dnsFile + ".Backup", dnsFile + ".Backup.moved", ignored);
    }
    engine.Host().Signal(SIGTERM);
    EXPECT_EQ(engine.Host().WaitForExit(20s).value_or(-1), 0);
  }
}

}  // namespace
