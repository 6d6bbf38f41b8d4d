#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ConnectionTestSupport.h"
#include "engine/proxy/listeners/HttpListenSocket.h"

namespace {

using namespace connection_test;

const std::string kHead = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 20\r\n\r\n";
const std::string kFirst = "first-half|";
const std::string kSecond = "second-h|";

// An origin that sends the header and the first part at once and the rest only when the
// test opens the gate (or, with `reset`, resets the connection instead).
class GatedOrigin {
 public:
  explicit GatedOrigin(bool reset = false, std::string head = kHead)
      : m_reset(reset), m_head(std::move(head)), m_server([this](int fd) {
          ReadRequest(fd);
          SendAll(fd, m_head + kFirst);
          for (int i = 0; i < 1000 && !m_open; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          if (m_reset) {
            linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
            return;
          }
          SendAll(fd, kSecond);
        }) {}
  void Open() { m_open = true; }
  int Accepted() const { return m_server.Accepted(); }
  int32_t Port() const { return m_server.Port(); }

 private:
  bool m_reset;
  std::string m_head;
  std::atomic<bool> m_open{false};
  TestServer m_server;
};

class SharedFetch : public ListeningProxy<> {
 protected:
  std::string Get(const GatedOrigin& origin, const std::string& method = "GET",
                  const std::string& extra = "") {
    return method + " http://origin.test:" + std::to_string(origin.Port()) + "/shared HTTP/1.0\r\n" + extra +
           "\r\n";
  }

  // Waits (bounded) until the proxy has taken `count` requests in all, then a little more
  // so that the last one has reached its decision.
  void WaitForRequests(size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(m_context.m_lock);
        if (m_context.m_started.size() >= count) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  // Browser `a` asks for the page and has its start (`head` and the first part); then `b`
  // sends `second`, and the proxy has taken both.
  void OwnerThenSecond(Browser& a, Browser& b, const GatedOrigin& origin, const std::string& second,
                       const std::string& head = kHead) {
    EXPECT_TRUE(a.Connect(m_port));
    EXPECT_TRUE(a.Send(Get(origin)));
    EXPECT_EQ(a.Read(head.size() + kFirst.size()), head + kFirst);
    EXPECT_TRUE(b.Connect(m_port));
    EXPECT_TRUE(b.Send(second));
    m_requests += 2;
    WaitForRequests(m_requests);
  }

  size_t m_requests = 0;  // requests the browsers of this test have sent
};

TEST_F(SharedFetch, TwoBrowsersCauseOneFetchAndTheLateOneGetsTheEarlierChunksFirst) {
  GatedOrigin origin;
  const auto [first, second] = RunBrowser([&] {
    Browser a, b;
    OwnerThenSecond(a, b, origin, Get(origin));
    origin.Open();
    bool reset = false;
    std::string gotA = kHead + kFirst + ReadAll(a, &reset);
    EXPECT_FALSE(reset);
    std::string gotB = ReadAll(b, &reset);
    EXPECT_FALSE(reset);
    return std::make_pair(gotA, gotB);
  });
  EXPECT_EQ(first, kHead + kFirst + kSecond);
  EXPECT_EQ(second, first);
  EXPECT_EQ(origin.Accepted(), 1);
  // Once the fetch ended, the next browser starts a fetch of its own.
  const std::string again = RunBrowser([&] {
    Browser c;
    EXPECT_TRUE(c.Connect(m_port));
    EXPECT_TRUE(c.Send(Get(origin)));
    bool reset = false;
    return ReadAll(c, &reset);
  });
  EXPECT_EQ(again, first);
  EXPECT_EQ(origin.Accepted(), 2);
}

TEST_F(SharedFetch, ARequestAfterTheWholeAnswerReachedTheBrowserNeverJoinsTheEndedFetch) {
  // An answer without a body, whole with its header, stale already; the origin holds its
  // connection a while after it, so that only the answer's own end tells the fetch is over.
  std::atomic<bool> release{false};
  const std::string answer =
      "HTTP/1.0 204 No Content\r\nDate: Sun, 20 Dec 2026 10:00:00 GMT\r\n"
      "Expires: Sun, 20 Dec 2026 08:00:00 GMT\r\n\r\n";
  // Served side by side: the first connection is still held when the second comes.
  testsupport::LoopbackServer origin(
      [&](int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
          if (got <= 0) return;
          request.append(buffer, static_cast<size_t>(got));
        }
        SendAll(fd, answer);
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      },
      {"127.0.0.1", 0, false, 16});
  const std::string get =
      "GET http://origin.test:" + std::to_string(origin.Port()) + "/ended HTTP/1.0\r\n\r\n";
  // Each browser keeps its connection open after the answer, as a browser's pool does.
  auto fetch = [&](Browser& browser) {
    return RunBrowser([&] {
      EXPECT_TRUE(browser.Connect(m_port));
      EXPECT_TRUE(browser.Send(get));
      // The whole answer, read while the origin still holds its connection.
      std::string got;
      char buffer[4096];
      for (int i = 0; i < 1000 && got.find("\r\n\r\n") == std::string::npos; ++i) {
        const ssize_t n = ::recv(browser.Fd(), buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
      }
      return got;
    });
  };
  Browser first, second;
  EXPECT_EQ(fetch(first).rfind("HTTP/1.0 204", 0), 0u);
  // The next request for the URL is a fetch of its own, not a member of the first.
  EXPECT_EQ(fetch(second).rfind("HTTP/1.0 204", 0), 0u);
  EXPECT_EQ(origin.Accepted(), 2);
  release = true;
}

TEST_F(SharedFetch, ConditionalHeadPostAndPersonalRequestsAreNeverJoined) {
  const struct {
    const char* name;
    std::string method;
    std::string extra;
  } cases[] = {
      {"If-Modified-Since", "GET", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
      {"If-None-Match", "GET", "If-None-Match: \"v1\"\r\n"},
      {"HEAD", "HEAD", ""},
      {"POST", "POST", "Content-Length: 0\r\n"},
      {"Cookie", "GET", "Cookie: a=1\r\n"},
      {"Authorization", "GET", "Authorization: Basic dTpw\r\n"},
      {"Range", "GET", "Range: bytes=0-3\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatedOrigin origin;
    RunBrowser([&] {
      Browser a, b;
      OwnerThenSecond(a, b, origin, Get(origin, c.method, c.extra));
      origin.Open();
      bool reset = false;
      ReadAll(a, &reset);
      ReadAll(b, &reset);
      return 0;
    });
    EXPECT_EQ(origin.Accepted(), 2);
  }
}

TEST_F(SharedFetch, AFetchThatFailsMidwayResetsTheMemberInsteadOfEndingItsReplyCleanly) {
  GatedOrigin origin(true);
  const bool memberReset = RunBrowser([&] {
    Browser a, b;
    OwnerThenSecond(a, b, origin, Get(origin));
    // The member has passed the first part on before the origin fails.
    EXPECT_EQ(b.Read(kHead.size() + kFirst.size()), kHead + kFirst);
    origin.Open();
    bool reset = false;
    ReadAll(a, &reset);
    ReadAll(b, &reset);
    return reset;
  });
  EXPECT_TRUE(memberReset);
  EXPECT_EQ(origin.Accepted(), 1);
}

// True when something arrives within `boundMs`.
bool Arrives(Browser& browser, int boundMs) {
  pollfd waiting{browser.Fd(), POLLIN, 0};
  return ::poll(&waiting, 1, boundMs) == 1;
}

TEST_F(SharedFetch, APrefetchGivesWayToBrowsersTrafficUntilABrowserJoinsIt) {
  GatedOrigin origin;
  m_context.m_lineIdle = false;
  const auto [prefetched, joined] = RunBrowser([&] {
    Browser engine, user;
    EXPECT_TRUE(engine.Connect(m_port, "127.0.0.1", &m_host.InternalPeers()));
    EXPECT_TRUE(engine.Send(Get(origin, "GET", "Tz-Precache-Depth: 1\r\n")));
    EXPECT_EQ(engine.Read(kHead.size() + kFirst.size()), kHead + kFirst);
    origin.Open();
    // The origin sent the rest, but the prefetch does not read it while the line is busy.
    EXPECT_FALSE(Arrives(engine, 700));
    // A browser asks for the same page: the fetch is its too now, and goes on.
    EXPECT_TRUE(user.Connect(m_port));
    EXPECT_TRUE(user.Send(Get(origin)));
    bool reset = false;
    std::string gotEngine = kHead + kFirst + ReadAll(engine, &reset);
    std::string gotUser = ReadAll(user, &reset);
    return std::make_pair(gotEngine, gotUser);
  });
  EXPECT_EQ(prefetched, kHead + kFirst + kSecond);
  EXPECT_EQ(joined, prefetched);
  EXPECT_EQ(origin.Accepted(), 1);
}

TEST_F(SharedFetch, AnAnswerForOneBrowserAloneIsFetchedAgainForTheOther) {
  const std::string heads[] = {
      "HTTP/1.0 200 OK\r\nSet-Cookie: session=first\r\nContent-Length: 20\r\n\r\n",
      "HTTP/1.0 200 OK\r\nCache-Control: private\r\nContent-Length: 20\r\n\r\n",
      "HTTP/1.0 200 OK\r\nCache-Control: no-store\r\nContent-Length: 20\r\n\r\n",
      // The other browser may ask for another variant (gzip or not, another language).
      "HTTP/1.0 200 OK\r\nVary: Accept-Encoding\r\nContent-Length: 20\r\n\r\n",
  };
  for (const std::string& head : heads) {
    SCOPED_TRACE(head);
    GatedOrigin origin(false, head);
    const auto [first, second] = RunBrowser([&] {
      Browser a, b;
      OwnerThenSecond(a, b, origin, Get(origin), head);
      origin.Open();
      bool reset = false;
      std::string gotA = head + kFirst + ReadAll(a, &reset);
      std::string gotB = ReadAll(b, &reset);
      return std::make_pair(gotA, gotB);
    });
    EXPECT_EQ(first, head + kFirst + kSecond);
    EXPECT_EQ(second, first);
    EXPECT_EQ(origin.Accepted(), 2);
  }
}

// An origin whose answers are for one browser alone while `personal` is set; each sends its
// header and first part at once and the rest when the gate is open.
class SwitchingOrigin {
 public:
  SwitchingOrigin()
      : m_server([this](int fd) {
          ReadRequest(fd);
          SendAll(fd, (m_personal ? kPersonalHead : kHead) + kFirst);
          for (int i = 0; i < 1000 && !m_open; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          SendAll(fd, kSecond);
        }) {}
  static inline const std::string kPersonalHead =
      "HTTP/1.0 200 OK\r\nCache-Control: no-store\r\nContent-Length: 20\r\n\r\n";
  std::atomic<bool> m_personal{true};
  std::atomic<bool> m_open{true};
  int Accepted() const { return m_server.Accepted(); }
  int32_t Port() const { return m_server.Port(); }

 private:
  TestServer m_server;
};

TEST_F(SharedFetch, AfterAnAnswerForOneBrowserAloneNobodyWaitsForAnotherFetchUntilOneMayBeShared) {
  SwitchingOrigin origin;
  const std::string get =
      "GET http://origin.test:" + std::to_string(origin.Port()) + "/shared HTTP/1.0\r\n\r\n";
  const std::string personal = SwitchingOrigin::kPersonalHead + kFirst + kSecond;
  const std::string shareable = kHead + kFirst + kSecond;
  const auto fetch = [&] {
    Browser a;
    EXPECT_TRUE(a.Connect(m_port));
    EXPECT_TRUE(a.Send(get));
    ++m_requests;
    bool reset = false;
    return ReadAll(a, &reset);
  };
  EXPECT_EQ(RunBrowser(fetch), personal);
  EXPECT_EQ(m_context.m_requests->PersonalKeyCount(), 1u);

  // Two browsers at once: each fetches on its own, neither waits in an entry for the other's
  // answer.
  origin.m_open = false;
  const auto both = [&](size_t entriesWhileFetching, const std::string& head) {
    return RunBrowser([&] {
      Browser c, d;
      EXPECT_TRUE(c.Connect(m_port));
      EXPECT_TRUE(c.Send(get));
      EXPECT_EQ(c.Read(head.size() + kFirst.size()), head + kFirst);
      EXPECT_TRUE(d.Connect(m_port));
      EXPECT_TRUE(d.Send(get));
      m_requests += 2;
      WaitForRequests(m_requests);
      EXPECT_EQ(m_context.m_requests->EntryCount(), entriesWhileFetching);
      origin.m_open = true;
      bool reset = false;
      std::string gotC = head + kFirst + ReadAll(c, &reset);
      std::string gotD = ReadAll(d, &reset);
      return std::make_pair(gotC, gotD);
    });
  };
  const auto [alone, alsoAlone] = both(0, SwitchingOrigin::kPersonalHead);
  EXPECT_EQ(alone, personal);
  EXPECT_EQ(alsoAlone, personal);
  EXPECT_EQ(origin.Accepted(), 3);

  // An answer that may be shared makes the list forget, and the next two share one fetch.
  origin.m_personal = false;
  EXPECT_EQ(RunBrowser(fetch), shareable);
  EXPECT_EQ(m_context.m_requests->PersonalKeyCount(), 0u);
  origin.m_open = false;
  const auto [owner, joined] = both(1, kHead);
  EXPECT_EQ(owner, shareable);
  EXPECT_EQ(joined, shareable);
  EXPECT_EQ(origin.Accepted(), 5);
}

}  // namespace
