#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionTestSupport.h"
#include "engine/proxy/listeners/HttpListenSocket.h"
#include "engine/proxy/listeners/KeptServerSockets.h"
#include "platform/core/Clock.h"

namespace {

using namespace connection_test;

std::string BodyOf(const std::string& response) {
  const std::ptrdiff_t end = FindHeaderEnd(response);
  return end < 0 ? std::string() : response.substr(static_cast<size_t>(end));
}

bool HasLine(const std::string& response, const std::string& line) {
  const std::ptrdiff_t end = FindHeaderEnd(response);
  return response.substr(0, end < 0 ? response.size() : static_cast<size_t>(end))
             .find("\r\n" + line + "\r\n") != std::string::npos;
}

// An origin that answers any number of requests on one connection, as told for each: what
// it records is the connection each request came on.
class KeepingOrigin {
 public:
  enum class Then { kKeep, kClose, kDropNext };
  struct Answer {
    std::string bytes;
    Then then = Then::kKeep;
  };

  explicit KeepingOrigin(Answer answer)
      : m_answer(std::move(answer)), m_server([this](int fd) { Serve(fd); }, {"127.0.0.1", 0, false, 128}) {}

  int32_t Port() const { return m_server.Port(); }
  int Accepted() const { return m_server.Accepted(); }
  void Set(Answer answer) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_answer = std::move(answer);
  }
  // Each answer waits (up to 10 s) until this many requests have come in all, so that the
  // browsers' requests are at the origin at once.
  void HoldAnswersUntil(size_t requests) { m_holdUntil = requests; }
  struct Seen {
    int connection;
    std::string request;
  };
  std::vector<Seen> Requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seen;
  }

 private:
  void Serve(int fd) {
    const int connection = ++m_connections;
    // A kept connection the proxy never uses again ends the serving thread soon.
    timeval bound{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    bool dropNext = false;
    for (int i = 0; i < 100; ++i) {
      const std::string request = ReadRequest(fd);
      if (request.empty() || dropNext) return;
      Answer answer;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_seen.push_back({connection, request});
        answer = m_answer;
      }
      for (int wait = 0; wait < 10000 && SeenCount() < m_holdUntil.load(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!SendAll(fd, answer.bytes) || answer.then == Then::kClose) return;
      dropNext = answer.then == Then::kDropNext;
    }
  }

  size_t SeenCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seen.size();
  }

  std::mutex m_lock;
  Answer m_answer;
  std::vector<Seen> m_seen;
  std::atomic<int> m_connections{0};
  std::atomic<size_t> m_holdUntil{0};
  // Each connection on a thread of its own: browsers of one test may hold several at once.
  testsupport::LoopbackServer m_server;  // last: it stops before what it serves with goes
};

// Connections to `port` that this host's side closed first and still holds (TIME_WAIT), as
// the kernel lists them (local and remote address): each holds a port for a minute. Other
// processes' tests may have used the port before this test's origin took it.
std::set<std::string> HeldAfterCloseTo(int32_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  std::set<std::string> held;
  char remotePort[8];
  std::snprintf(remotePort, sizeof(remotePort), "%04X", static_cast<unsigned>(port));
  for (int i = 0; i < 100000 && std::getline(table, line); ++i) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "06" && remote.size() > 5 && remote.substr(remote.size() - 4) == remotePort)
      held.insert(local + " " + remote);
  }
  return held;
}

constexpr char kKept[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nhello";

class KeptServers : public ListeningProxy<> {
 protected:
  std::string Url(const std::string& path) const {
    return "http://origin.test:" + std::to_string(m_origin.Port()) + path;
  }
  // One request of a browser that does not keep its connection: what it got up to the close.
  std::string Fetch(const std::string& path, const std::string& method = "GET") {
    return RunBrowser([&] {
      Browser browser;
      EXPECT_TRUE(browser.Connect(m_port));
      EXPECT_TRUE(browser.Send(method + " " + Url(path) + " HTTP/1.0\r\n\r\n"));
      bool ended = false;
      std::string bytes = browser.ReadToEnd(&ended);
      EXPECT_TRUE(ended) << "the browser's answer did not end though its server keeps the connection";
      return bytes;
    });
  }
  void Idle() {
    EXPECT_TRUE(PumpUntil([&] { return m_listen->BusyCount() == 0; }, 5000));
  }

  // Connections to the origin that this host closed first since the test began.
  std::set<std::string> HeldSinceStart() const {
    std::set<std::string> held = HeldAfterCloseTo(m_origin.Port());
    for (const std::string& before : m_heldBefore) held.erase(before);
    return held;
  }

  // Stopped by the fixture's TearDown, after the proxy that keeps connections to it.
  KeepingOrigin m_origin{{kKept}};
  const std::set<std::string> m_heldBefore = HeldAfterCloseTo(m_origin.Port());
};

TEST_F(KeptServers, TheNextRequestToTheSameServerGoesOnTheConnectionItsServerKept) {
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string answer = Fetch("/n" + std::to_string(i));
    EXPECT_EQ(BodyOf(answer), "hello");
    // Its own connection ends: the browser must not read what the server said of its.
    EXPECT_TRUE(HasLine(answer, "Connection: close")) << answer;
    EXPECT_FALSE(HasLine(answer, "Connection: keep-alive")) << answer;
    Idle();
  }
  // A browser that keeps its own connection too.
  RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(browser.Send("GET " + Url("/k") + " HTTP/1.1\r\nHost: origin.test\r\n\r\n"));
      const std::string answer = ReadOneAnswer(browser);
      EXPECT_EQ(BodyOf(answer), "hello");
      EXPECT_TRUE(HasLine(answer, "Connection: keep-alive")) << answer;
    }
    return 0;
  });
  const auto seen = m_origin.Requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(m_origin.Accepted(), 1);
  for (const auto& request : seen) {
    EXPECT_EQ(request.connection, 1);
    EXPECT_TRUE(HasLine(request.request, "Connection: keep-alive")) << request.request;
  }
}

TEST_F(KeptServers, AThreadThatServesManyBrowsersAtOnceKeepsAConnectionForEach) {
  constexpr int kBrowsers = static_cast<int>(CKeptServerSockets::kMaxKept) + 16;
  // Every browser on one thread, as on a single core.
  m_listen->SetThreadBound(1);
  auto round = [&](const std::string& path) {
    return RunBrowser([&] {
      std::atomic<int> answered{0};
      std::vector<std::thread> browsers;
      for (int i = 0; i < kBrowsers; ++i) {
        browsers.emplace_back([&, i] {
          Browser browser;
          if (!browser.Connect(m_port) ||
              !browser.Send("GET " + Url(path + std::to_string(i)) + " HTTP/1.0\r\n\r\n"))
            return;
          bool ended = false;
          if (BodyOf(browser.ReadToEnd(&ended)) == "hello" && ended) ++answered;
        });
      }
      for (std::thread& browser : browsers) browser.join();
      return answered.load();
    });
  };
  m_origin.HoldAnswersUntil(kBrowsers);
  EXPECT_EQ(round("/first"), kBrowsers);
  Idle();
  ASSERT_EQ(m_origin.Accepted(), kBrowsers);
  m_origin.HoldAnswersUntil(2 * kBrowsers);
  EXPECT_EQ(round("/again"), kBrowsers);
  Idle();
  EXPECT_EQ(m_origin.Accepted(), kBrowsers) << "the second round went on new connections";
}

// Each case: the server's answer, and what the engine must do with its connection after it.
TEST_F(KeptServers, AConnectionIsKeptOnlyWhenItsServerSaysSoAndItsAnswerEndsWhereItSaid) {
  struct Case {
    const char* name;
    KeepingOrigin::Answer answer;
    bool kept;
  };
  const Case cases[] = {
      {"kept", {kKept}, true},
      {"the server does not say it keeps it",
       {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", KeepingOrigin::Then::kClose},
       false},
      {"the server says it closes",
       {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello",
        KeepingOrigin::Then::kClose},
       false},
      {"no length",
       {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nhello", KeepingOrigin::Then::kClose},
       false},
      {"bytes past the length",
       {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 666 "
        "Smuggled\r\n\r\n"},
       false},
      {"a 204 without a length", {"HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_origin.Set(c.answer);
    const int before = m_origin.Accepted();
    const std::string first = Fetch("/a");
    EXPECT_EQ(first.substr(0, 12), c.answer.bytes.substr(0, 12));
    if (c.kept && c.answer.bytes.find("Content-Length: 5") != std::string::npos) {
      EXPECT_EQ(BodyOf(first), "hello");
    }
    Idle();
    Fetch("/b");
    Idle();
    // The second request of each case came on the first's connection, or on a new one.
    EXPECT_EQ(m_origin.Accepted() - before, c.kept ? 1 : 2);
    // Nothing kept carries over to the next case.
    m_origin.Set({kKept, KeepingOrigin::Then::kClose});
    Fetch("/end");
    Idle();
  }
  // What the engine gave up of a connection its server kept (the one past its length) was
  // reset: the engine holds no port for it.
  EXPECT_EQ(HeldSinceStart(), std::set<std::string>());
}

TEST_F(KeptServers, AKeptConnectionThatIsGoneOrHeldTooLongIsNotUsedAndTheRequestGetsItsAnswer) {
  // The server drops the connection as the next request comes: it goes again on a new one.
  m_origin.Set({kKept, KeepingOrigin::Then::kDropNext});
  EXPECT_EQ(BodyOf(Fetch("/first")), "hello");
  Idle();
  m_origin.Set({kKept});
  EXPECT_EQ(BodyOf(Fetch("/again")), "hello");
  Idle();
  EXPECT_EQ(m_origin.Accepted(), 2);
  const auto seen = m_origin.Requests();
  ASSERT_EQ(seen.size(), 2u) << "the request sent on the dropped connection is not counted by the origin";
  EXPECT_EQ(seen[1].connection, 2);

  // The server closed it while it was kept.
  m_origin.Set({kKept, KeepingOrigin::Then::kClose});
  EXPECT_EQ(BodyOf(Fetch("/closed-after")), "hello");
  Idle();
  m_origin.Set({kKept});
  EXPECT_EQ(BodyOf(Fetch("/new")), "hello");
  Idle();
  // The first of the two went on the kept connection, which its server then closed.
  EXPECT_EQ(m_origin.Accepted(), 3);

  // Held past the bound: a new connection, though the server would still have taken it.
  std::atomic<uint32_t> tick{tz::Tick()};
  tz::SetTickSource([&] { return tick.load(); });
  EXPECT_EQ(BodyOf(Fetch("/kept")), "hello");
  Idle();
  tick += CKeptServerSockets::kKeptMs;
  EXPECT_EQ(BodyOf(Fetch("/late")), "hello");
  Idle();
  tz::SetTickSource(nullptr);
  EXPECT_EQ(m_origin.Accepted(), 4);
  // The connection held too long was reset, not closed: the engine keeps no port for it.
  EXPECT_EQ(HeldSinceStart(), std::set<std::string>());
}

// Answers that end with their header block end where a browser that keeps its connection
// expects them, whatever length they announce.
TEST_F(KeptServers, AHeadA204AndA304KeepTheBrowsersConnection) {
  struct Case {
    const char* method;
    const char* answer;
  };
  const Case cases[] = {
      {"HEAD", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1000\r\n\r\n"},
      {"GET", "HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n"},
      {"GET", "HTTP/1.1 304 Not Modified\r\nConnection: keep-alive\r\nETag: \"e\"\r\n\r\n"},
      // A server that closes its own connection: the browser keeps its.
      {"GET", "HTTP/1.1 304 Not Modified\r\nETag: \"e\"\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const bool serverKeeps = std::string(c.answer).find("keep-alive") != std::string::npos;
    m_origin.Set({c.answer, serverKeeps ? KeepingOrigin::Then::kKeep : KeepingOrigin::Then::kClose});
    RunBrowser([&] {
      Browser browser;
      EXPECT_TRUE(browser.Connect(m_port));
      for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(browser.Send(std::string(c.method) + " " + Url("/nb") +
                                 " HTTP/1.1\r\nHost: origin.test\r\nIf-None-Match: \"e\"\r\n\r\n"));
        const std::string answer = ReadOneAnswer(browser, true);
        EXPECT_EQ(answer.substr(0, 12), std::string(c.answer).substr(0, 12));
        EXPECT_TRUE(HasLine(answer, "Connection: keep-alive")) << answer;
      }
      return 0;
    });
    Idle();
  }
}

}  // namespace
