// The order of start-up and shut-down as the proxy part sees it: each component is made
// after what it needs and goes before what it uses, and every status comes before its step.
#include <QPointer>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/net/ManagedSocket.h"
#include "engine/control/config/ProxyPart.h"
#include "tests/engine/control/app/EngineAppFixture.h"

namespace {

// What the engine did, in order: its statuses to the host and its calls on the proxy part.
std::vector<std::string> g_log;

void LogStatus(int32_t id, int32_t, const char*) {
  g_log.push_back("status " + std::to_string(id));
}

// Stands in for the proxy request path: it only notes what the engine asks of it.
class RecordingProxyPart final : public CProxyPart {
 public:
  ~RecordingProxyPart() override { g_log.emplace_back("proxy part freed"); }

  void CreateClientList() override { g_log.emplace_back("create client list"); }
  void CreateDnsCache() override { g_log.emplace_back("create DNS cache"); }
  void DeleteDnsCache() override { g_log.emplace_back("delete DNS cache"); }
  void DeleteClientList() override { g_log.emplace_back("delete client list"); }
  void CreateHttpCache() override { g_log.emplace_back("create HTTP cache"); }
  void DeleteHttpCache() override { g_log.emplace_back("delete HTTP cache"); }
  void CreateRequestList() override { g_log.emplace_back("create request list"); }
  void DeleteRequestList() override { g_log.emplace_back("delete request list"); }
  CSiteMarksSink* SiteMarks() override {
    g_log.emplace_back("site marks");
    return nullptr;
  }
  void CreatePrefetchFilters() override { g_log.emplace_back("create prefetch filters"); }
  void CreateAlwaysCheckFilters() override { g_log.emplace_back("create always-check filters"); }
  void CreateFilterSites() override { g_log.emplace_back("create filter sites"); }
  void CreateAdSites() override { g_log.emplace_back("create ad sites"); }
  void DeleteAdSites() override { g_log.emplace_back("delete ad sites"); }
  void DeleteFilterSites() override { g_log.emplace_back("delete filter sites"); }
  void DeleteFilterLists() override { g_log.emplace_back("delete filter lists"); }
  void OpenProxyListeningSockets(const std::string&, int32_t) override {
    g_log.emplace_back("open listening sockets");
  }
  void CloseProxyListeningSockets() override { g_log.emplace_back("close listening sockets"); }
  void CancelPrefetchRequests() override { g_log.emplace_back("cancel prefetch requests"); }
  void CancelScheduledRequests() override { g_log.emplace_back("cancel scheduled requests"); }
  void ClosePrefetchConnections() override { g_log.emplace_back("close prefetch connections"); }
  void CreatePrefetchManager() override { g_log.emplace_back("create prefetch manager"); }
  void DeletePrefetchManager() override { g_log.emplace_back("delete prefetch manager"); }
};

// A managed socket left open at shut-down, on the engine thread.
class LeftOpenSocket final : public CManagedSocket {
 public:
  LeftOpenSocket(std::string name, bool busy) : m_name(std::move(name)), m_busy(busy) {
    EXPECT_TRUE(Create(0, "127.0.0.1"));
  }
  ~LeftOpenSocket() override {
    Unlist();
    g_log.push_back(m_name + " freed");
  }
  bool IsBusy() const override { return m_busy; }

 private:
  const std::string m_name;
  const bool m_busy;
};

class StartUpOrderTest : public EngineAppTest {
 protected:
  void TearDown() override {
    App().SetStatusCallback(nullptr);
    EngineAppTest::TearDown();
  }
};

TEST_F(StartUpOrderTest, ComponentsComeAndGoInTheirOrder) {
  g_log.clear();
  ASSERT_TRUE(App().InitInstance());
  TestEngine::ProxyParts() = [](CTzEngineApp&) -> std::unique_ptr<CProxyPart> {
    g_log.emplace_back("proxy part made");
    return std::make_unique<RecordingProxyPart>();
  };
  App().SetStatusCallback(&LogStatus);
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  const std::vector<std::string> startUp = {
      "status 185",  // Loading
      "status 204",  // Finding Computer Identity
      "status 238",  // Initializing SNMP
      "status 127",  // Initializing Proxy Settings
      "status 187",  // Initializing Client Connection List
      "proxy part made",
      "create client list",
      "status 186",  // Initializing DNS Cache
      "create DNS cache",
      "status 188",  // Initializing Prefetch Filters
      "create prefetch filters",
      "status 189",  // Initializing Always Check Filters
      "create always-check filters",
      "status 190",  // Initializing IP Masks
      "status 191",  // Initializing Sites: they mark their hosts in the DNS cache
      "site marks",
      "status 141",  // Initializing Filter Sites
      "create filter sites",
      "status 142",  // Initializing Ad Sites
      "create ad sites",
      "status 192",  // Initializing HTTP Cache
      "create HTTP cache",
      "status 193",  // Initializing HTTP Request List
      "create request list",
      "status 194",  // Opening Listen Socket
      "open listening sockets",
      "status 229",  // Opening Linkwatch Socket
      "status 195",  // Opening Configuration Listen Socket
      "status 196",  // Initializing HTTP Prefetch Threads
      "create prefetch manager",
      "status 197",  // Starting Sievemark Load Thread
      "status 198",  // Initializing Dialer
      "status 199",  // Initializing Scheduler
      "status 137",  // Dialer Initialized
      "status 138",  // Accepting Connections
  };
  EXPECT_EQ(g_log, startUp);

  QPointer<CTzEngineWnd> window = Inspect(App()).MainWindow();
  QObject::connect(window.data(), &QObject::destroyed, [] { g_log.emplace_back("main window freed"); });
  // The sweep frees the sockets of its own thread that are not busy; these own themselves.
  std::make_unique<LeftOpenSocket>("idle socket", false).release();
  std::unique_ptr<LeftOpenSocket> busy = std::make_unique<LeftOpenSocket>("busy socket", true);
  g_log.clear();
  ASSERT_EQ(App().ShutDown(), 1);
  const std::vector<std::string> shutDown = {
      // Nothing more is fetched once the engine stops.
      "cancel scheduled requests",
      "cancel prefetch requests",
      // The prefetcher goes before the caches it fills; the caches save their files.
      "delete prefetch manager",
      "delete DNS cache",
      "delete HTTP cache",
      // The connections go with their listening sockets, then whatever socket is left and
      // not busy; then no client counts a request, and nothing shares one.
      "close listening sockets",
      "idle socket freed",
      "delete client list",
      "delete request list",
      "delete ad sites",
      "delete filter sites",
      "delete filter lists",
      "proxy part freed",
      "main window freed",
  };
  EXPECT_EQ(g_log, shutDown);
  EXPECT_TRUE(window.isNull());
  EXPECT_GE(busy->Handle(), 0) << "the sweep closed a busy socket";
}

}  // namespace
