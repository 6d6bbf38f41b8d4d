#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ConnectionTestSupport.h"
#include "common/records/DataFile.h"
#include "engine/proxy/filters/HtmlFilterProvider.h"
#include "engine/proxy/listeners/HttpListenSocket.h"
#include "engine/proxy/listeners/HttpProxyConnectionThread.h"
#include "engine/proxy/listeners/ProxyBounds.h"
#include "engine/proxy/records/HttpDate.h"
#include "platform/core/Clock.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace connection_test;

constexpr int64_t kStart = 1700000000;
constexpr int64_t kLastModified = kStart - 100000;

class CacheHooks : public CHttpCacheHooks {
 public:
  std::string GetCacheFolder() const override { return folder; }
  int32_t GetDiskSize() const override { return 50; }
  int32_t GetMemorySize() const override { return memorySize.load(); }
  int32_t GetStoreIndexAfter() const override { return 60; }
  bool IsNoCacheHost(const CHttpHeader&) const override { return false; }
  int32_t GetAddressClientCount() const override { return 0; }
  ssize_t WriteBody(int fd, const char* data, size_t size, int64_t offset) const override {
    if (diskFull) {
      errno = ENOSPC;
      return -1;
    }
    return CHttpCacheHooks::WriteBody(fd, data, size, offset);
  }
  std::string folder;
  std::atomic<bool> diskFull{false};
  std::atomic<int32_t> memorySize{0};
};

// The cache's reports, from the connection threads.
class LockedSink : public CErrorSink {
 public:
  void ReportError(int32_t kind, int32_t code, const std::string&) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_reports.push_back({kind, code});
  }
  void OnDiskFull() override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_reports.push_back({-1, 0});
  }
  std::vector<std::pair<int32_t, int32_t>> Reports() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_reports;
  }

 private:
  std::mutex m_lock;
  std::vector<std::pair<int32_t, int32_t>> m_reports;
};

// An origin that answers each request with the next scripted response (the last one again
// when the script runs out), and records what it was asked.
class ScriptedOrigin {
 public:
  struct Answer {
    std::string bytes;
    bool reset = false;  // end with a reset instead of an orderly close
  };

  ScriptedOrigin()
      : m_server([this](int fd) {
          const std::string request = ReadRequest(fd);
          Answer answer;
          {
            std::lock_guard<std::mutex> lock(m_lock);
            m_requests.push_back(request);
            if (!m_script.empty()) {
              answer = m_script.front();
              if (m_script.size() > 1) m_script.pop_front();
            }
          }
          SendAll(fd, answer.bytes);
          if (answer.reset) {
            linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
          }
        }) {}

  void Script(std::vector<Answer> answers) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_script.assign(answers.begin(), answers.end());
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
  }
  int32_t Port() const { return m_server.Port(); }

 private:
  std::mutex m_lock;
  std::deque<Answer> m_script;
  std::vector<std::string> m_requests;
  TestServer m_server;
};

std::string Document(const std::string& body, bool withLength = true, const std::string& extra = "") {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nLast-Modified: " + FormatHttpDate(kLastModified) +
         "\r\n" + (withLength ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : std::string()) +
         extra + "\r\n" + body;
}

std::string BodyOf(const std::string& response) {
  const std::ptrdiff_t end = FindHeaderEnd(response);
  return end < 0 ? std::string() : response.substr(static_cast<size_t>(end));
}

int32_t StatusOf(const std::string& response) {
  return GetStatus(response);
}

// A browser whose receive window takes megabytes, so the engine's sends to it never have to
// wait: the answer is written as fast as the engine produces it. Everything up to the end of
// the stream (bounded by the socket's timeouts).
std::string ReadWithWideWindow(int32_t port, const std::string& request) {
  const int fd = testsupport::ConnectLoopback(static_cast<unsigned>(port), 4 << 20);
  std::string bytes;
  if (fd < 0) return bytes;
  // The request comes once the engine has taken the connection, so that its socket is
  // writable when the answer starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (SendAll(fd, request)) {
    char buffer[65536];
    for (int i = 0; i < 100000; ++i) {
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return bytes;
}

class CacheRoad : public ListeningProxy<> {
 protected:
  void SetUp() override {
    m_hooks.folder = m_temp.Path() + "/cache/";
    std::filesystem::create_directories(m_hooks.folder);
    tz::SetWallTimeSource([this] { return m_now.load(); });
    // The cache refers to this fixture's hooks: it goes in TearDown, before they do.
    m_context.m_cache = std::make_shared<CHttpCache>("Corvantile.HTTP", m_hooks, &m_sink);
    ListeningProxy::SetUp();
  }
  void TearDown() override {
    ListeningProxy::TearDown();
    m_context.m_cache.reset();
    tz::SetWallTimeSource({});
  }

  std::string Url(const std::string& path) const {
    return "http://origin.test:" + std::to_string(m_origin.Port()) + path;
  }

  std::string Get(const std::string& path, const std::string& extra = "", const std::string& method = "GET") {
    const std::string request = method + " " + Url(path) + " HTTP/1.0\r\n" + extra + "\r\n";
    std::string got = RunBrowser([&] {
      Browser browser;
      EXPECT_TRUE(browser.Connect(m_port));
      EXPECT_TRUE(browser.Send(request));
      return browser.ReadToEnd();
    });
    // The response is stored once the connection has ended it.
    PumpUntil([&] { return m_listen->BusyCount() == 0; }, 5000);
    return got;
  }

  size_t Asked() { return m_origin.Requests().size(); }

  testsupport::TempHome m_temp;
  CacheHooks m_hooks;
  LockedSink m_sink;
  std::atomic<int64_t> m_now{kStart};
  ScriptedOrigin m_origin;
};

TEST_F(CacheRoad, ASecondGetIsServedFromTheCacheWithoutTheOrigin) {
  // Larger than the browser-queue mark of the cached answer, so it is sent in turns.
  std::string body;
  for (int i = 0; i < 60000; ++i) body += "row " + std::to_string(i) + "\n";
  m_origin.Script({{Document(body)}});
  const std::string first = Get("/big.html");
  EXPECT_EQ(BodyOf(first), body);
  ASSERT_EQ(Asked(), 1u);

  const std::string second = Get("/big.html");
  EXPECT_EQ(StatusOf(second), 200);
  EXPECT_EQ(BodyOf(second), body);
  EXPECT_NE(second.find("Content-length: " + std::to_string(body.size())), std::string::npos)
      << second.substr(0, 300);
  EXPECT_EQ(Asked(), 1u);
  EXPECT_EQ(m_context.m_cacheSent.load(), second.size());
  EXPECT_GT(m_context.m_cacheRead.load(), 0u);
}

TEST_F(CacheRoad, EightBrowsersReadingLargeCopiesAtOnceEachGetTheWholeDocument) {
  // Around the size one turn of the cached answer sends (257 chunks of 4096 bytes), and well
  // above it; bytes that differ from chunk to chunk, so a lost or repeated chunk shows.
  const size_t sizes[] = {1u << 20, 1100000, 3u << 20};
  std::vector<std::string> bodies;
  std::vector<ScriptedOrigin::Answer> answers;
  for (const size_t size : sizes) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 4096 + size) & 0xff);
    answers.push_back({"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nLast-Modified: " +
                       FormatHttpDate(kLastModified) + "\r\nContent-Length: " + std::to_string(size) +
                       "\r\n\r\n" + body});
    bodies.push_back(std::move(body));
  }
  for (size_t d = 0; d < bodies.size(); ++d) {
    m_origin.Script({answers[d]});
    ASSERT_EQ(BodyOf(Get("/large" + std::to_string(d))), bodies[d]);
  }
  ASSERT_EQ(Asked(), bodies.size());

  constexpr int kBrowsers = 8;
  constexpr int kRounds = 2;
  const std::vector<std::string> got = RunBrowser(
      [&] {
        std::vector<std::future<std::vector<std::string>>> browsers;
        for (int b = 0; b < kBrowsers; ++b) {
          browsers.push_back(std::async(std::launch::async, [&, b] {
            std::vector<std::string> read;
            for (int round = 0; round < kRounds; ++round) {
              for (size_t n = 0; n < bodies.size(); ++n) {
                const size_t d = (n + static_cast<size_t>(b)) % bodies.size();
                read.push_back(std::to_string(d) + ":" +
                               ReadWithWideWindow(
                                   m_port, "GET " + Url("/large" + std::to_string(d)) + " HTTP/1.0\r\n\r\n"));
              }
            }
            return read;
          }));
        }
        std::vector<std::string> all;
        for (auto& browser : browsers) {
          for (std::string& answer : browser.get()) all.push_back(std::move(answer));
        }
        return all;
      },
      60000);
  ASSERT_EQ(got.size(), static_cast<size_t>(kBrowsers * kRounds) * bodies.size());
  int whole = 0;
  for (const std::string& answer : got) {
    const size_t colon = answer.find(':');
    ASSERT_NE(colon, std::string::npos) << answer;
    const size_t d = std::stoul(answer.substr(0, colon));
    const std::string response = answer.substr(colon + 1);
    const std::string body = BodyOf(response);
    EXPECT_EQ(StatusOf(response), 200);
    EXPECT_NE(response.find("Content-length: " + std::to_string(bodies[d].size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(body.size(), bodies[d].size()) << "document " << d;
    if (body == bodies[d]) ++whole;
  }
  EXPECT_EQ(whole, static_cast<int>(got.size()));
  EXPECT_EQ(Asked(), bodies.size());
}

// A browser that reads a large copy slowly gets it whole, and meanwhile the engine reads
// the file only as the browser takes it: it holds at most its own bound beyond what the
// kernel buffers, however large the copy.
TEST_F(CacheRoad, ASlowBrowserGetsALargeCopyWholeWhileTheEngineHoldsNoMoreThanItsBound) {
  std::string large(8u << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 13 + i / 4096) & 0xff);
  m_origin.Script({{"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nLast-Modified: " +
                    FormatHttpDate(kLastModified) + "\r\nContent-Length: " + std::to_string(large.size()) +
                    "\r\n\r\n" + large}});
  ASSERT_EQ(BodyOf(Get("/large")), large);
  ASSERT_EQ(Asked(), 1u);
  const uint64_t sentBefore = m_context.m_cacheSent.load();

  // The most the kernel may buffer on the way: the engine's send buffer at its largest and
  // the browser's small receive buffer.
  const uint64_t kernelSend = KernelBufferMost("/proc/sys/net/ipv4/tcp_wmem");
  constexpr int kReceiveBuffer = 64 << 10;
  uint64_t sentWhileStalled = 0;
  const std::string got = RunBrowser(
      [&] {
        const int fd = testsupport::ConnectLoopback(static_cast<unsigned>(m_port), kReceiveBuffer);
        std::string bytes;
        if (fd < 0) return bytes;
        if (SendAll(fd, "GET " + Url("/large") + " HTTP/1.0\r\n\r\n")) {
          // Nothing read for a while: the engine must stop at its bound.
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          sentWhileStalled = m_context.m_cacheSent.load() - sentBefore;
          char buffer[16384];
          for (int i = 0; i < 100000; ++i) {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<size_t>(n));
          }
        }
        ::close(fd);
        return bytes;
      },
      60000);
  EXPECT_EQ(BodyOf(got), large);
  EXPECT_GT(sentWhileStalled, 0u);
  EXPECT_LE(sentWhileStalled,
            kernelSend + 2 * kReceiveBuffer + CHttpProxyConnection::kCacheServeQueueBytes + 4096)
      << "the engine read on while the browser took nothing";
  EXPECT_EQ(Asked(), 1u);
}

TEST_F(CacheRoad, ACacheHitIsServedWhileTheRunningBoundIsFullOfRequestsWaitingForASlowServer) {
  m_origin.Script({{Document("kept page")}});
  ASSERT_EQ(BodyOf(Get("/kept.html")), "kept page");
  ASSERT_EQ(Asked(), 1u);

  // A server that takes connections in its queue and never answers.
  const int slow = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(slow, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(slow, 4096), 0);
  socklen_t length = sizeof(address);
  ::getsockname(slow, reinterpret_cast<sockaddr*>(&address), &length);
  const int slowPort = ntohs(address.sin_port);

  // More waiting requests than the bound lets run at once.
  const int waiting = CHttpProxyConnectionThread::RunningGate().Cap() + 4;
  std::vector<Browser> blocked(static_cast<size_t>(waiting));
  for (int i = 0; i < waiting; ++i) {
    ASSERT_TRUE(blocked[i].Connect(m_port));
    ASSERT_TRUE(blocked[i].Send("GET http://127.0.0.1:" + std::to_string(slowPort) + "/slow" +
                                std::to_string(i) + " HTTP/1.0\r\n\r\n"));
  }
  ASSERT_TRUE(PumpUntil([&] { return m_context.Attempts().size() >= static_cast<size_t>(waiting); }, 20000));

  const std::string hit = Get("/kept.html");
  EXPECT_EQ(StatusOf(hit), 200);
  EXPECT_EQ(BodyOf(hit), "kept page");
  EXPECT_EQ(Asked(), 1u);

  // The slow server goes: its queued connections are reset and the requests end.
  ::close(slow);
  for (Browser& browser : blocked) browser.Close();
}

TEST_F(CacheRoad, OnOneThreadCacheHitsAndLargeCopiesAreServedBesideRequestsWaitingForASlowServer) {
  m_listen->SetThreadBound(1);
  m_origin.Script({{Document("kept page")}});
  ASSERT_EQ(BodyOf(Get("/kept.html")), "kept page");
  std::string large(2u << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  m_origin.Script({{"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nLast-Modified: " +
                    FormatHttpDate(kLastModified) + "\r\nContent-Length: " + std::to_string(large.size()) +
                    "\r\n\r\n" + large}});
  ASSERT_EQ(BodyOf(Get("/large")), large);
  ASSERT_EQ(Asked(), 2u);

  // A server that takes connections in its queue and never answers.
  const int slow = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(slow, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(slow, 4096), 0);
  socklen_t length = sizeof(address);
  ::getsockname(slow, reinterpret_cast<sockaddr*>(&address), &length);
  const int slowPort = ntohs(address.sin_port);
  constexpr int kWaiting = 12;
  std::vector<Browser> blocked(kWaiting);
  for (int i = 0; i < kWaiting; ++i) {
    ASSERT_TRUE(blocked[i].Connect(m_port));
    ASSERT_TRUE(blocked[i].Send("GET http://127.0.0.1:" + std::to_string(slowPort) + "/slow" +
                                std::to_string(i) + " HTTP/1.0\r\n\r\n"));
  }
  ASSERT_TRUE(PumpUntil([&] { return m_context.Attempts().size() >= static_cast<size_t>(kWaiting); }, 20000));

  // Four browsers at once, beside the waiting ones and on their one thread.
  const std::vector<std::string> got = RunBrowser(
      [&] {
        std::vector<std::future<std::string>> browsers;
        for (int b = 0; b < 4; ++b) {
          browsers.push_back(std::async(std::launch::async, [&, b] {
            return ReadWithWideWindow(
                m_port, "GET " + Url(b % 2 == 0 ? "/large" : "/kept.html") + " HTTP/1.0\r\n\r\n");
          }));
        }
        std::vector<std::string> all;
        for (auto& browser : browsers) all.push_back(browser.get());
        return all;
      },
      60000);
  ASSERT_EQ(got.size(), 4u);
  for (size_t b = 0; b < got.size(); ++b) {
    EXPECT_EQ(StatusOf(got[b]), 200) << b;
    EXPECT_EQ(BodyOf(got[b]), b % 2 == 0 ? large : std::string("kept page")) << b;
  }
  EXPECT_EQ(Asked(), 2u);
  EXPECT_EQ(m_listen->IdleCount() + m_listen->BusyCount(), 1u);

  ::close(slow);
  for (Browser& browser : blocked) browser.Close();
}

TEST_F(CacheRoad, RevalidationModesDecideWhenTheOriginIsAsked) {
  const int64_t hour = 3600;
  const struct {
    const char* name;
    int32_t compare;
    int64_t age;       // seconds since the copy was stored
    bool alwaysCheck;  // the path is an always-check path
    bool asked;
  } cases[] = {
      {"never", 1, 300 * hour, false, false},       {"every use", 0, 0, false, true},
      {"19 hours old", 2, 19 * hour, false, false}, {"20 hours old", 2, 20 * hour, false, true},
      {"always-check path", 1, 0, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/mode" + std::to_string(n++);
    m_now = kStart;
    m_context.m_compare = 1;
    m_origin.Script({{Document("fresh copy")}, {"HTTP/1.0 304 Not Modified\r\n\r\n"}});
    ASSERT_EQ(BodyOf(Get(path)), "fresh copy");
    const size_t before = Asked();
    {
      std::lock_guard<std::mutex> lock(m_context.m_lock);
      if (c.alwaysCheck) m_context.m_alwaysCheck.insert(path);
    }
    m_context.m_compare = c.compare;
    m_now = kStart + c.age;
    const std::string got = Get(path);
    // Revalidated or not, the browser that asked unconditionally gets the whole copy.
    EXPECT_EQ(StatusOf(got), 200);
    EXPECT_EQ(BodyOf(got), "fresh copy");
    ASSERT_EQ(Asked(), before + (c.asked ? 1 : 0));
    if (c.asked) {
      // The engine asks whether the copy changed since the origin's own Last-Modified.
      const std::string asked = m_origin.Requests().back();
      EXPECT_NE(asked.find("If-Modified-Since: " + FormatHttpDate(kLastModified) + "\r\n"), std::string::npos)
          << asked;
    }
  }
}

TEST_F(CacheRoad, AServer304MakesTheCopyTheNewestAndAChangedDocumentReplacesIt) {
  m_context.m_compare = 2;
  m_origin.Script({{Document("v1")}, {"HTTP/1.0 304 Not Modified\r\n\r\n"}});
  ASSERT_EQ(BodyOf(Get("/doc")), "v1");
  // 20 hours on, revalidated: the copy counts as stored now.
  m_now = kStart + 20 * 3600;
  EXPECT_EQ(BodyOf(Get("/doc")), "v1");
  EXPECT_EQ(Asked(), 2u);
  m_now = kStart + 21 * 3600;
  EXPECT_EQ(BodyOf(Get("/doc")), "v1");
  EXPECT_EQ(Asked(), 2u);

  // Changed at the origin: its new answer goes to the browser and replaces the copy.
  m_now = kStart + 41 * 3600;
  const std::string changed =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nLast-Modified: " + FormatHttpDate(kStart + 30 * 3600) +
      "\r\nContent-Length: 2\r\n\r\nv2";
  m_origin.Script({{changed}});
  EXPECT_EQ(BodyOf(Get("/doc")), "v2");
  m_now = kStart + 42 * 3600;
  EXPECT_EQ(BodyOf(Get("/doc")), "v2");
  EXPECT_EQ(Asked(), 3u);
}

TEST_F(CacheRoad, ABrowsersOwnIfModifiedSinceGetsA304WithoutTheOrigin) {
  m_origin.Script({{Document("page")}});
  ASSERT_EQ(BodyOf(Get("/ims")), "page");
  const std::string notModified = Get("/ims", "If-Modified-Since: " + FormatHttpDate(kLastModified) + "\r\n");
  EXPECT_EQ(StatusOf(notModified), 304);
  EXPECT_EQ(BodyOf(notModified), "");
  const std::string older = Get("/ims", "If-Modified-Since: " + FormatHttpDate(kLastModified - 1) + "\r\n");
  EXPECT_EQ(BodyOf(older), "page");
  EXPECT_EQ(Asked(), 1u);
}

TEST_F(CacheRoad, RequestsThatMustNotUseTheCacheGoToTheOrigin) {
  m_origin.Script({{Document("stored")}});
  ASSERT_EQ(BodyOf(Get("/p")), "stored");
  const struct {
    const char* name;
    std::string extra;
    std::string method;
  } cases[] = {
      {"Pragma no-cache", "Pragma: no-cache\r\n", "GET"},
      {"HEAD", "", "HEAD"},
      {"POST", "Content-Length: 0\r\n", "POST"},
  };
  size_t asked = Asked();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Get("/p", c.extra, c.method);
    EXPECT_EQ(Asked(), ++asked);
  }
  // With credentials the answer is the origin's and is not kept for anyone.
  m_origin.Script({{Document("private")}});
  EXPECT_EQ(BodyOf(Get("/mine", "Authorization: Basic dXNlcjpwdw==\r\n")), "private");
  Get("/mine");
  EXPECT_EQ(Asked(), asked + 2);
}

TEST_F(CacheRoad, AResponseWithoutALengthIsKeptAfterAnOrderlyCloseButNotAfterAReset) {
  m_origin.Script({{Document("until the close", false)}});
  ASSERT_EQ(BodyOf(Get("/orderly")), "until the close");
  EXPECT_EQ(BodyOf(Get("/orderly")), "until the close");
  EXPECT_EQ(Asked(), 1u);

  m_origin.Script({{Document("cut short", false), true}, {Document("whole")}});
  Get("/reset");
  EXPECT_EQ(BodyOf(Get("/reset")), "whole");
  EXPECT_EQ(Asked(), 3u);
  // A response shorter than its announced length is not kept either.
  m_origin.Script({{"HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nshort"}, {Document("later")}});
  Get("/short");
  EXPECT_EQ(BodyOf(Get("/short")), "later");
  EXPECT_EQ(Asked(), 5u);
}

TEST_F(CacheRoad, ALengthBeyond32BitsOrUnreadableIsPassedOnAndNeverKept) {
  // Three body bytes and an orderly close after each length.
  const struct {
    const char* length;
    bool kept;
  } cases[] = {
      {"3", true},
      {" 3 ", true},
      {"2147483651", false},            // 2^31 + 3
      {"4294967299", false},            // 2^32 + 3
      {"9223372036854775807", false},   // the largest 64-bit length
      {"9223372036854775811", false},   // beyond 64 bits
      {"18446744073709551619", false},  // 2^64 + 3
      {"99999999999999999999", false},
      {"-3", false},
      {"+3", false},
      {"3abc", false},
      {"0x3", false},
      {"", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("Content-Length: ") + c.length);
    const std::string path = "/length" + std::to_string(n++);
    const std::string answer = std::string("HTTP/1.0 200 OK\r\nContent-Length: ") + c.length + "\r\n\r\nabc";
    m_origin.Script({{answer}});
    EXPECT_EQ(Get(path), answer);
    const size_t asked = Asked();
    const std::string again = Get(path);
    EXPECT_EQ(Asked(), asked + (c.kept ? 0 : 1));
    if (c.kept) {
      EXPECT_EQ(BodyOf(again), "abc");
      EXPECT_NE(again.find("Content-length: 3\r\n"), std::string::npos) << again;
    } else {
      EXPECT_EQ(again, answer);
    }
  }
}

TEST_F(CacheRoad, OnlyCacheableStatusesAreKept) {
  const struct {
    std::string response;
    bool kept;
  } cases[] = {
      {"HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", true},
      {"HTTP/1.0 500 Oops\r\nContent-Length: 4\r\n\r\nfail", false},
      {"HTTP/1.0 200 OK\r\nSet-Cookie: a=b\r\nContent-Length: 2\r\n\r\nok", false},
      {"HTTP/1.0 200 OK\r\nCache-Control: no-store\r\nContent-Length: 2\r\n\r\nok", false},
      {"HTTP/1.0 200 OK\r\nCache-Control: max-age=60, Private\r\nContent-Length: 2\r\n\r\nok", false},
      {"HTTP/1.0 200 OK\r\nCache-Control: max-age=60\r\nContent-Length: 2\r\n\r\nok", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    const std::string path = "/status" + std::to_string(n++);
    m_origin.Script({{c.response}});
    Get(path);
    const size_t asked = Asked();
    Get(path);
    EXPECT_EQ(Asked(), asked + (c.kept ? 0 : 1));
  }
}

TEST_F(CacheRoad, AFullDiskIsReportedTheBrowserStillGetsThePageAndNothingIsKept) {
  m_hooks.diskFull = true;
  m_origin.Script({{Document("the page")}});
  EXPECT_EQ(BodyOf(Get("/full")), "the page");
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {kErrorFile, kFileErrorDiskFull}, {-1, 0}, {kErrorDiskFull, kFileErrorDiskFull}};
  EXPECT_EQ(m_sink.Reports(), expected);
  // Nothing half-written stays behind, and the next browser goes to the origin.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(m_hooks.folder)) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
  m_hooks.diskFull = false;
  EXPECT_EQ(BodyOf(Get("/full")), "the page");
  EXPECT_EQ(Asked(), 2u);
}

// A response with fields of its own: a Date at `date`, `fields` (each ending "\r\n") and the
// body with its length.
std::string Fresh(const std::string& fields, const std::string& body, int64_t date = kStart) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nDate: " + FormatHttpDate(date) + "\r\n" + fields +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The header block of a response, and whether it has the line `line` (without its end).
std::string HeadOf(const std::string& response) {
  const std::ptrdiff_t end = FindHeaderEnd(response);
  return end < 0 ? response : response.substr(0, static_cast<size_t>(end));
}
bool HasLine(const std::string& response, const std::string& line) {
  return ("\r\n" + HeadOf(response)).find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST_F(CacheRoad, AHitSendsTheOriginsOwnFieldsWithItsAgeAndWithoutTheHopByHopOnes) {
  const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00", 17);
  m_origin.Script(
      {{Fresh("Content-Encoding: gzip\r\nContent-Security-Policy: default-src 'self'\r\n"
              "Access-Control-Allow-Origin: *\r\nX-Frame-Options: deny\r\nETag: \"v1\"\r\n"
              "Link: </a.css>; rel=preload\r\nCache-Control: max-age=3600\r\n"
              "Connection: close, X-Hop\r\nX-Hop: 1\r\nKeep-Alive: timeout=5\r\n",
              gzip, kStart - 30)}});
  const std::string first = Get("/page.gz");
  ASSERT_EQ(BodyOf(first), gzip);
  m_now = kStart + 100;
  const std::string hit = Get("/page.gz");
  EXPECT_EQ(Asked(), 1u);
  EXPECT_EQ(BodyOf(hit), gzip);
  EXPECT_EQ(hit.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << hit;
  for (const std::string& line : std::vector<std::string>{
           "Content-Type: text/html", "Content-Encoding: gzip", "Content-Security-Policy: default-src 'self'",
           "Access-Control-Allow-Origin: *", "X-Frame-Options: deny", "ETag: \"v1\"",
           "Link: </a.css>; rel=preload", "Cache-Control: max-age=3600",
           "Date: " + FormatHttpDate(kStart - 30),
           // 30 seconds old when it came, 100 seconds in the cache since.
           "Age: 130", "Content-length: " + std::to_string(gzip.size())}) {
    EXPECT_TRUE(HasLine(hit, line)) << line << " missing in\n" << HeadOf(hit);
  }
  for (const char* name : {"Connection:", "X-Hop:", "Keep-Alive:", "Content-Length:"}) {
    EXPECT_EQ(HeadOf(hit).find(std::string("\n") + name), std::string::npos) << name << " kept in\n"
                                                                             << HeadOf(hit);
  }
}

TEST_F(CacheRoad, WhatTheResponseSaysOfItsFreshnessDecidesWhenTheOriginIsAsked) {
  const struct {
    const char* name;
    std::string fields;   // of the stored response
    int64_t later;        // seconds after the store
    std::string request;  // the second request's own fields
    int32_t compare;      // the engine's mode
    bool asked;
    bool conditional;  // asked with the copy's validators
  } cases[] = {
      {"max-age, fresh", "Cache-Control: max-age=60\r\n", 30, "", 1, false, false},
      {"max-age, stale", "Cache-Control: max-age=60\r\n", 61, "", 1, true, true},
      {"no-cache", "Cache-Control: max-age=3600, no-cache\r\n", 1, "", 1, true, true},
      {"max-age=0", "Cache-Control: max-age=0\r\n", 0, "", 1, true, true},
      {"s-maxage before max-age", "Cache-Control: max-age=3600, s-maxage=10\r\n", 20, "", 1, true, true},
      {"Expires, fresh", "Expires: " + FormatHttpDate(kStart + 60) + "\r\n", 30, "", 2, false, false},
      {"Expires passed", "Expires: " + FormatHttpDate(kStart + 60) + "\r\n", 70, "", 1, true, true},
      {"Expires not a date", "Expires: 0\r\n", 1, "", 1, true, true},
      {"Age counts", "Cache-Control: max-age=60\r\nAge: 50\r\n", 20, "", 1, true, true},
      {"an Age that is no number", "Cache-Control: max-age=3600\r\nAge: 1, 2\r\n", 1, "", 1, true, true},
      {"a quoted max-age in another directive", "Cache-Control: ext=\"max-age=3600\", max-age=1\r\n", 2, "",
       1, true, true},
      {"an unknown directive is ignored", "Cache-Control: max-age=60, fancy=3\r\n", 30, "", 1, false, false},
      {"must-revalidate while fresh", "Cache-Control: max-age=60, must-revalidate\r\n", 10, "", 1, false,
       false},
      {"Compare 0 asks whatever the copy says", "Cache-Control: max-age=3600\r\n", 1, "", 0, true, true},
      {"nothing said: the engine's mode", "", 300 * 3600, "", 1, false, false},
      {"the request's no-cache", "Cache-Control: max-age=3600\r\n", 1, "Cache-Control: no-cache\r\n", 1, true,
       false},
      {"the request's max-age=0", "Cache-Control: max-age=3600\r\n", 1, "Cache-Control: max-age=0\r\n", 1,
       true, false},
      {"the request's other directives are ignored", "Cache-Control: max-age=3600\r\n", 1,
       "Cache-Control: nothing-to-see-here\r\n", 1, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/fresh" + std::to_string(n++);
    m_now = kStart;
    m_context.m_compare = 1;
    const std::string second =
        c.asked && !c.conditional
            ? Fresh("Cache-Control: max-age=3600\r\n", "origin copy", kStart + c.later)
            : "HTTP/1.0 304 Not Modified\r\nDate: " + FormatHttpDate(kStart + c.later) + "\r\n\r\n";
    m_origin.Script(
        {{Fresh("ETag: \"e" + std::to_string(n) + "\"\r\n" + c.fields, "stored copy")}, {second}});
    ASSERT_EQ(BodyOf(Get(path)), "stored copy");
    const size_t before = Asked();
    m_context.m_compare = c.compare;
    m_now = kStart + c.later;
    const std::string got = Get(path, c.request);
    EXPECT_EQ(StatusOf(got), 200);
    EXPECT_EQ(BodyOf(got), c.asked && !c.conditional ? "origin copy" : "stored copy");
    ASSERT_EQ(Asked(), before + (c.asked ? 1 : 0));
    if (c.asked) {
      const std::string asked = m_origin.Requests().back();
      EXPECT_EQ(asked.find("If-None-Match: \"e" + std::to_string(n) + "\"\r\n") != std::string::npos,
                c.conditional)
          << asked;
    }
  }
}

TEST_F(CacheRoad, AVaryingResponseServesOnlyTheRequestsItWasStoredFor) {
  m_origin.Script({{Fresh("Vary: Accept-Language\r\nCache-Control: max-age=3600\r\n", "english")},
                   {Fresh("Vary: Accept-Language\r\nCache-Control: max-age=3600\r\n", "francais")},
                   {Fresh("Vary: Accept-Language\r\nCache-Control: max-age=3600\r\n", "english again")}});
  ASSERT_EQ(BodyOf(Get("/lang", "Accept-Language: en\r\n")), "english");
  EXPECT_EQ(BodyOf(Get("/lang", "Accept-Language: en\r\n")), "english");
  EXPECT_EQ(Asked(), 1u);
  // Another language is not the stored variant; its answer takes the URL's one place.
  EXPECT_EQ(BodyOf(Get("/lang", "Accept-Language: fr\r\n")), "francais");
  EXPECT_EQ(BodyOf(Get("/lang", "Accept-Language: fr\r\n")), "francais");
  EXPECT_EQ(Asked(), 2u);
  // A request without the field is not the stored one's either.
  EXPECT_EQ(BodyOf(Get("/lang")), "english again");
  EXPECT_EQ(Asked(), 3u);

  m_origin.Script({{Fresh("Vary: *\r\nCache-Control: max-age=3600\r\n", "star")}});
  Get("/star");
  Get("/star");
  EXPECT_EQ(Asked(), 5u);
}

TEST_F(CacheRoad, EntityTagsRevalidateAnswerTheBrowserAndA304UpdatesTheStoredFields) {
  m_origin.Script(
      {{Fresh("ETag: \"t1\"\r\nX-Frame-Options: deny\r\nCache-Control: max-age=10\r\n", "tagged")},
       {"HTTP/1.0 304 Not Modified\r\nDate: " + FormatHttpDate(kStart + 20) +
        "\r\nETag: \"t2\"\r\nX-Frame-Options: sameorigin\r\nCache-Control: max-age=3600\r\n"
        "Content-Encoding: gzip\r\nContent-Length: 99\r\n\r\n"}});
  ASSERT_EQ(BodyOf(Get("/tag")), "tagged");
  // A browser holding the same entity gets the cache's 304, with the tag and the freshness.
  const std::string notModified = Get("/tag", "If-None-Match: W/\"x\", \"t1\"\r\n");
  EXPECT_EQ(StatusOf(notModified), 304);
  EXPECT_TRUE(HasLine(notModified, "ETag: \"t1\"")) << notModified;
  EXPECT_TRUE(HasLine(notModified, "Cache-Control: max-age=10")) << notModified;
  EXPECT_EQ(HeadOf(notModified).find("Content-type:"), std::string::npos) << notModified;
  // The tag decides before the date: another tag gets the whole copy, whatever the date.
  const std::string other =
      Get("/tag", "If-None-Match: \"t0\"\r\nIf-Modified-Since: " + FormatHttpDate(kStart + 100) + "\r\n");
  EXPECT_EQ(BodyOf(other), "tagged");
  EXPECT_EQ(Asked(), 1u);

  // Stale: the engine asks with the tag; the 304's fields replace the stored ones, but for
  // those that describe the stored body itself.
  m_now = kStart + 20;
  const std::string revalidated = Get("/tag", "If-None-Match: \"t0\"\r\n");
  ASSERT_EQ(Asked(), 2u);
  const std::string asked = m_origin.Requests().back();
  EXPECT_NE(asked.find("If-None-Match: \"t1\"\r\n"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("\"t0\""), std::string::npos) << asked;
  EXPECT_EQ(BodyOf(revalidated), "tagged");
  m_now = kStart + 30;
  const std::string updated = Get("/tag");
  EXPECT_EQ(Asked(), 2u);
  for (const std::string& line :
       std::vector<std::string>{"X-Frame-Options: sameorigin", "Cache-Control: max-age=3600", "ETag: \"t1\"",
                                "Date: " + FormatHttpDate(kStart + 20), "Age: 10", "Content-length: 6"}) {
    EXPECT_TRUE(HasLine(updated, line)) << line << " missing in\n" << HeadOf(updated);
  }
  EXPECT_EQ(HeadOf(updated).find("Content-Encoding"), std::string::npos) << HeadOf(updated);
}

TEST_F(CacheRoad, AnUnsafeRequestThatSucceedsMakesTheCacheForgetWhatItChanged) {
  const std::string fresh = Fresh("Cache-Control: max-age=3600\r\n", "copy");
  const struct {
    const char* name;
    std::string method;
    std::string answer;
    std::vector<std::string> forgotten;  // paths asked again afterwards
    std::vector<std::string> kept;
  } cases[] = {
      {"POST", "POST", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", {"/u/doc"}, {"/u/other"}},
      {"PUT, with its Location",
       "PUT",
       "HTTP/1.0 201 Created\r\nLocation: http://origin.test:" + std::to_string(m_origin.Port()) +
           "/u/other\r\nContent-Length: 0\r\n\r\n",
       {"/u/doc", "/u/other"},
       {}},
      {"DELETE, with a relative Content-Location",
       "DELETE",
       "HTTP/1.0 200 OK\r\nContent-Location: other\r\nContent-Length: 0\r\n\r\n",
       {"/u/doc", "/u/other"},
       {}},
      {"a method the engine does not know",
       "M-SEARCH",
       "HTTP/1.0 204 No Content\r\n\r\n",
       {"/u/doc"},
       {"/u/other"}},
      {"a Location on another host is left alone",
       "PUT",
       "HTTP/1.0 200 OK\r\nLocation: http://elsewhere.test/u/other\r\nContent-Length: 0\r\n\r\n",
       {"/u/doc"},
       {"/u/other"}},
      {"an error changes nothing",
       "POST",
       "HTTP/1.0 500 Oops\r\nContent-Length: 0\r\n\r\n",
       {},
       {"/u/doc", "/u/other"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_context.m_cache->ClearAndDelete();
    m_origin.Script({{fresh}});
    Get("/u/doc");
    Get("/u/other");
    ASSERT_EQ(BodyOf(Get("/u/doc")), "copy");
    m_origin.Script({{c.answer}, {fresh}});
    size_t expected = Asked() + 1;
    Get("/u/doc", "Content-Length: 0\r\n", c.method);
    ASSERT_EQ(Asked(), expected);
    for (const std::string& path : c.forgotten) {
      EXPECT_EQ(BodyOf(Get(path)), "copy");
      EXPECT_EQ(Asked(), ++expected) << path << " was not forgotten";
    }
    for (const std::string& path : c.kept) {
      EXPECT_EQ(BodyOf(Get(path)), "copy");
      EXPECT_EQ(Asked(), expected) << path << " was forgotten";
    }
  }
}

TEST_F(CacheRoad, BytesBeyondTheAnnouncedLengthAreNoPartOfTheKeptCopy) {
  m_origin.Script(
      {{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nCache-Control: max-age=60\r\n\r\nhello and more"}});
  Get("/over");
  const std::string hit = Get("/over");
  EXPECT_EQ(Asked(), 1u);
  EXPECT_EQ(BodyOf(hit), "hello");
  EXPECT_TRUE(HasLine(hit, "Content-length: 5")) << HeadOf(hit);
}

TEST_F(CacheRoad, AHotCopyIsServedFromMemoryAsItWouldBeFromItsFileAndNeverOnceChangedOrGone) {
  m_hooks.memorySize = 1;
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "line " + std::to_string(i) + "\n";
  m_origin.Script({{Fresh("Cache-Control: max-age=60\r\nETag: \"m1\"\r\n", body)}});
  ASSERT_EQ(BodyOf(Get("/hot")), body);
  const std::string fromFile = Get("/hot");
  EXPECT_EQ(m_context.m_cache->GetMemoryTotal(), static_cast<int64_t>(body.size()));
  // The file is not read again: the copy in memory answers, byte for byte the same.
  ASSERT_GT(std::filesystem::remove_all(m_hooks.folder + "origin.test%3a" + std::to_string(m_origin.Port()) +
                                        "%2f"),
            0u);
  const std::string fromMemory = Get("/hot");
  EXPECT_EQ(fromMemory, fromFile);
  EXPECT_EQ(BodyOf(fromMemory), body);
  EXPECT_EQ(Asked(), 1u);

  // Changed at the origin: the new copy is served, not the one in memory.
  m_now = kStart + 120;
  m_origin.Script({{Fresh("Cache-Control: max-age=60\r\nETag: \"m2\"\r\n", "changed", kStart + 120)}});
  EXPECT_EQ(BodyOf(Get("/hot")), "changed");
  EXPECT_EQ(BodyOf(Get("/hot")), "changed");
  EXPECT_EQ(Asked(), 2u);
  // Gone from the cache: nothing of it is served from memory either.
  Get("/hot");
  m_context.m_cache->ClearAndDelete();
  EXPECT_EQ(m_context.m_cache->GetMemoryTotal(), 0);
  EXPECT_EQ(BodyOf(Get("/hot")), "changed");
  EXPECT_EQ(Asked(), 3u);
}

// The descriptors of this process open on files below `folder`.
size_t OpenFilesBelow(const std::string& folder) {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
    if (!unreadable && target.rfind(folder, 0) == 0) ++count;
  }
  return count;
}

TEST_F(CacheRoad, AHotCopyServedFromItsFileKeepsItOpenForItsNextHitsAndNeverOnceChangedOrGone) {
  m_hooks.memorySize = 1;
  std::string body;
  for (int i = 0; body.size() <= CHttpCache::kMaxMemoryDocument; ++i)
    body += "line " + std::to_string(i) + "\n";
  m_origin.Script({{Fresh("Cache-Control: max-age=60\r\nETag: \"f1\"\r\n", body)}});
  ASSERT_TRUE(BodyOf(Get("/large")) == body);
  const std::string first = Get("/large");
  ASSERT_TRUE(BodyOf(first) == body);
  EXPECT_EQ(m_context.m_cache->GetMemoryTotal(), 0);
  EXPECT_EQ(m_context.m_cache->GetHeldFileCount(), 1u);
  // The next hit opens nothing: it is the same bytes even with the file's name gone.
  const std::string folder = m_hooks.folder + "origin.test%3a" + std::to_string(m_origin.Port()) + "%2f";
  ASSERT_GT(std::filesystem::remove_all(folder), 0u);
  const std::string held = Get("/large");
  // Compared whole, told by size: the answers are large.
  EXPECT_TRUE(held == first) << held.size() << " bytes for " << first.size();
  EXPECT_EQ(Asked(), 1u);

  // Changed at the origin: the new copy is served, not the file held for the old one.
  m_now = kStart + 120;
  std::string changed = body;
  changed.replace(0, 4, "LINE");
  m_origin.Script({{Fresh("Cache-Control: max-age=60\r\nETag: \"f2\"\r\n", changed, kStart + 120)}});
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(BodyOf(Get("/large")) == changed) << i;
  EXPECT_EQ(Asked(), 2u);
  // Gone from the cache: its file is let go and the origin is asked again.
  m_context.m_cache->ClearAndDelete();
  EXPECT_EQ(m_context.m_cache->GetHeldFileCount(), 0u);
  EXPECT_EQ(OpenFilesBelow(m_hooks.folder), 0u);
  EXPECT_TRUE(BodyOf(Get("/large")) == changed);
  EXPECT_EQ(Asked(), 3u);

  // However many documents are served from their files, only the most recent keep theirs.
  for (size_t i = 0; i < CHttpCache::kMaxHeldFiles + 8; ++i) {
    const std::string path = "/many" + std::to_string(i);
    ASSERT_TRUE(BodyOf(Get(path)) == changed) << path;
    ASSERT_TRUE(BodyOf(Get(path)) == changed) << path;
  }
  EXPECT_EQ(m_context.m_cache->GetHeldFileCount(), CHttpCache::kMaxHeldFiles);
  EXPECT_EQ(OpenFilesBelow(m_hooks.folder), CHttpCache::kMaxHeldFiles);
}

// A connection's last answer ends the stream right behind its last bytes: they reach the
// browser together, and the browser that wakes for the answer finds its end there too.
TEST_F(CacheRoad, TheLastAnswersBytesReachTheBrowserTogetherWithTheEndOfTheStream) {
  const std::string small = "together";
  // Under half a loopback segment, the most a sender puts in one before the browser's
  // window has grown, so that all of it can come at once.
  std::string large;
  for (int i = 0; large.size() < 20000; ++i) large += "line " + std::to_string(i) + "\n";
  m_origin.Script({{Fresh("Cache-Control: max-age=3600\r\n", small)}});
  ASSERT_EQ(BodyOf(Get("/small")), small);
  m_origin.Script({{Fresh("Cache-Control: max-age=3600\r\n", large)}});
  ASSERT_TRUE(BodyOf(Get("/large")) == large);
  const auto expectTogether = [&](const std::string& path, const std::string& body) {
    // As HTTP/1.0, then as HTTP/1.1 that says close.
    for (const std::string& asked : {"GET " + Url(path) + " HTTP/1.0\r\n\r\n",
                                     "GET " + Url(path) + " HTTP/1.1\r\nConnection: close\r\n\r\n"}) {
      RunBrowser([&] {
        Browser browser;
        EXPECT_TRUE(browser.Connect(m_port));
        EXPECT_TRUE(browser.Send(asked));
        pollfd wait{browser.Fd(), POLLIN | POLLRDHUP, 0};
        EXPECT_EQ(::poll(&wait, 1, 5000), 1);
        EXPECT_TRUE((wait.revents & POLLRDHUP) != 0) << asked << ": the answer came before its end";
        bool ended = false;
        EXPECT_TRUE(BodyOf(browser.ReadToEnd(&ended)) == body) << asked;
        EXPECT_TRUE(ended);
        return 0;
      });
    }
  };
  // Without memory both go from their files, the larger one's rest by the kernel from the
  // file itself.
  expectTogether("/small", small);
  expectTogether("/large", large);
  EXPECT_EQ(m_context.m_cache->GetMemoryTotal(), 0);
  // With it the small one goes from memory (once read whole from its file).
  m_hooks.memorySize = 1;
  expectTogether("/small", small);
  EXPECT_EQ(m_context.m_cache->GetMemoryTotal(), static_cast<int64_t>(small.size()));
  EXPECT_EQ(Asked(), 2u);
}

// `count` answers to `request` on one kept connection, each with `body` and told it is kept.
void ExpectKeptAnswers(Browser& browser, const std::string& request, int count, const std::string& body) {
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(browser.Send(request));
    const std::string answer = ReadOneAnswer(browser);
    // Compared whole, told by size: a body may be large.
    EXPECT_TRUE(BodyOf(answer) == body) << BodyOf(answer).size() << " bytes for " << body.size();
    EXPECT_TRUE(HasLine(answer, "Connection: keep-alive")) << HeadOf(answer);
  }
}

TEST_F(CacheRoad, ABrowserThatAsksKeepsItsConnectionForItsNextHitsUntilItsIdleTimeOrTheCap) {
  m_origin.Script({{Fresh("Cache-Control: max-age=3600\r\n", "kept")}});
  ASSERT_EQ(BodyOf(Get("/ka")), "kept");
  std::atomic<uint32_t> tick{1000};
  tz::SetTickSource([&] { return tick.load(); });
  const std::string request = "GET " + Url("/ka") + " HTTP/1.1\r\nHost: origin.test\r\n\r\n";
  RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    ExpectKeptAnswers(browser, request, 3, "kept");
    // Kept: its thread counts it as a browser that stays, for the spread of new ones.
    EXPECT_EQ(m_listen->KeptBrowserCount(), 1u);
    // Idle past its bound: the engine closes it. The tick is wound again while the engine
    // may still be ending its last answer (and taking the time it ended from the tick).
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      tick += proxy_bounds::kKeepAliveIdleMs + 1000;
      pollfd wait{browser.Fd(), POLLIN, 0};
      if (::poll(&wait, 1, 100) == 1) {
        char byte = 0;
        ended = ::recv(browser.Fd(), &byte, 1, 0) == 0;
        EXPECT_TRUE(ended) << "a byte after the last answer";
        break;
      }
    }
    EXPECT_TRUE(ended);
    return 0;
  });
  // At most so many answers on one connection; the last one says nothing of keeping it.
  RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    std::string last;
    for (uint32_t i = 0; i < proxy_bounds::kMaxKeptAnswers + 1; ++i) {
      if (!browser.Send(request)) break;
      last = ReadOneAnswer(browser);
      if (BodyOf(last) != "kept") break;
    }
    EXPECT_EQ(BodyOf(last), "kept");
    EXPECT_FALSE(HasLine(last, "Connection: keep-alive")) << HeadOf(last);
    bool ended = false;
    EXPECT_EQ(browser.ReadToEnd(&ended), "");
    EXPECT_TRUE(ended);
    return 0;
  });
  // An HTTP/1.1 browser that says close, and an HTTP/1.0 one, get one answer a connection.
  for (const std::string& asked : {"GET " + Url("/ka") + " HTTP/1.1\r\nConnection: close\r\n\r\n",
                                   "GET " + Url("/ka") + " HTTP/1.0\r\n\r\n"}) {
    const std::string answer = RunBrowser([&] {
      Browser browser;
      EXPECT_TRUE(browser.Connect(m_port));
      EXPECT_TRUE(browser.Send(asked));
      return browser.ReadToEnd();
    });
    EXPECT_EQ(BodyOf(answer), "kept");
    EXPECT_FALSE(HasLine(answer, "Connection: keep-alive")) << HeadOf(answer);
  }
  tz::SetTickSource(nullptr);
  EXPECT_EQ(Asked(), 1u);
}

// The hits on one kept connection follow each new copy of the document: once the origin has
// replaced it with a shorter one, the next hit is the new copy, whole, with its own length.
// The first copy is served from memory, in two sends.
TEST_F(CacheRoad, AKeptBrowsersHitsAfterTheDocumentChangedAreTheNewCopyWhole) {
  m_hooks.memorySize = 1;
  const std::string first(10000, 'o');
  m_origin.Script({{Fresh("Cache-Control: max-age=60\r\nETag: \"k1\"\r\n", first)},
                   {Fresh("Cache-Control: max-age=60\r\nETag: \"k2\"\r\n", "new", kStart + 120)}});
  ASSERT_EQ(BodyOf(Get("/changes")), first);
  const std::string request = "GET " + Url("/changes") + " HTTP/1.1\r\nHost: origin.test\r\n\r\n";
  RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    ExpectKeptAnswers(browser, request, 2, first);
    EXPECT_EQ(m_context.m_cache->GetMemoryTotal(), static_cast<int64_t>(first.size()));
    // Stale: the origin is asked, and its new answer replaces the copy.
    m_now = kStart + 120;
    ExpectKeptAnswers(browser, request, 1, "new");
    EXPECT_TRUE(browser.Send(request));
    const std::string hit = ReadOneAnswer(browser);
    EXPECT_EQ(BodyOf(hit), "new");
    EXPECT_TRUE(HasLine(hit, "Content-length: 3")) << HeadOf(hit);
    EXPECT_TRUE(HasLine(hit, "ETag: \"k2\"")) << HeadOf(hit);
    EXPECT_TRUE(HasLine(hit, "Connection: keep-alive")) << HeadOf(hit);
    // And the connection goes on: the hit ended where its own length says.
    ExpectKeptAnswers(browser, request, 1, "new");
    return 0;
  });
  EXPECT_EQ(Asked(), 2u);
}

// A copy sent from its file over many turns keeps the connection as one in memory does.
TEST_F(CacheRoad, AHitSentFromItsFileInPiecesKeepsTheBrowsersConnection) {
  std::string body;
  for (int i = 0; body.size() < 300 * 1024; ++i) body += "line " + std::to_string(i) + "\n";
  m_origin.Script({{Fresh("Cache-Control: max-age=3600\r\n", body)}});
  ASSERT_EQ(BodyOf(Get("/file")), body);
  ASSERT_EQ(m_context.m_cache->GetMemoryTotal(), 0);
  RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    ExpectKeptAnswers(browser, "GET " + Url("/file") + " HTTP/1.1\r\nHost: origin.test\r\n\r\n", 3, body);
    return 0;
  });
  EXPECT_EQ(Asked(), 1u);
}

TEST_F(CacheRoad, AForwardedAnswerOfKnownLengthKeepsTheBrowsersConnectionAndOneThatEndsWithTheCloseDoesNot) {
  m_origin.Script(
      {{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\nConnection: close\r\n"
        "Keep-Alive: timeout=5\r\nContent-Length: 9\r\n\r\nnot kept!"}});
  const std::string request = "GET " + Url("/fw") + " HTTP/1.1\r\nHost: origin.test\r\n\r\n";
  tz::SetTickSource([] { return 5000u; });
  RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(browser.Send(request));
      const std::string answer = ReadOneAnswer(browser);
      EXPECT_EQ(BodyOf(answer), "not kept!");
      EXPECT_TRUE(HasLine(answer, "Connection: keep-alive")) << HeadOf(answer);
      // What the server said of its own connection is not passed on.
      EXPECT_FALSE(HasLine(answer, "Connection: close")) << HeadOf(answer);
      EXPECT_EQ(answer.find("Keep-Alive:"), std::string::npos) << HeadOf(answer);
    }
    EXPECT_EQ(m_listen->KeptBrowserCount(), 1u);
    return 0;
  });
  EXPECT_EQ(Asked(), 3u);
  // The browser closed its kept connection: the engine lets it go without waiting for its
  // idle time, which the frozen tick never lets pass.
  EXPECT_TRUE(PumpUntil([&] { return m_listen->BusyCount() == 0; }, 10000));
  EXPECT_EQ(m_listen->KeptBrowserCount(), 0u);

  // A server that sends more than its length: the rest never reaches the kept browser,
  // whose next answer starts where it should.
  m_origin.Script(
      {{"HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Length: 5\r\n\r\nfirstHTTP/1.1 666 "
        "Smuggled\r\n\r\n"}});
  RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(browser.Send(request));
      const std::string answer = ReadOneAnswer(browser);
      EXPECT_EQ(StatusOf(answer), 200) << answer;
      EXPECT_EQ(BodyOf(answer), "first");
    }
    return 0;
  });

  // A page the cache keeps: the browser's next request on the same connection is a hit.
  m_origin.Script({{Fresh("Cache-Control: max-age=3600\r\n", "stored once")}});
  const std::string stored = "GET " + Url("/fw-stored") + " HTTP/1.1\r\nHost: origin.test\r\n\r\n";
  RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    ExpectKeptAnswers(browser, stored, 2, "stored once");
    return 0;
  });
  EXPECT_EQ(Asked(), 6u);

  // Without a length only the close ends the answer: the browser is told nothing else.
  m_origin.Script({{Document("until the close", false, "Cache-Control: no-store\r\n")}});
  const std::string answer = RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    EXPECT_TRUE(browser.Send("GET " + Url("/fw-open") + " HTTP/1.1\r\nHost: origin.test\r\n\r\n"));
    return browser.ReadToEnd();
  });
  EXPECT_EQ(BodyOf(answer), "until the close");
  EXPECT_FALSE(HasLine(answer, "Connection: keep-alive")) << HeadOf(answer);
  tz::SetTickSource(nullptr);
}

// A browser that sends its next request before the answer to the one before has ended gets
// that answer whole, then the close, which tells it to send the rest again.
TEST_F(CacheRoad, ARequestSentBeforeTheAnswerEndedMakesThatAnswerTheConnectionsLast) {
  const std::string page =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
      "Content-Length: 5\r\n\r\nfirst";
  std::atomic<bool> secondSent{false};
  std::atomic<int> asked{0};
  TestServer origin([&](int fd) {
    ReadRequest(fd);
    ++asked;
    for (int i = 0; i < 500 && !secondSent.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SendAll(fd, page);
  });
  ASSERT_TRUE(origin.Ok());
  const std::string url = "http://origin.test:" + std::to_string(origin.Port());
  const std::string one = "GET " + url + "/one HTTP/1.1\r\nHost: origin.test\r\n\r\n";
  const std::string two = "GET " + url + "/two HTTP/1.1\r\nHost: origin.test\r\n\r\n";
  for (const bool samePacket : {true, false}) {
    SCOPED_TRACE(samePacket ? "both in one write" : "the second while the first is fetched");
    secondSent = false;
    asked = 0;
    bool ended = false;
    const std::string got = RunBrowser([&] {
      Browser browser;
      EXPECT_TRUE(browser.Connect(m_port));
      if (samePacket) {
        EXPECT_TRUE(browser.Send(one + two));
      } else {
        EXPECT_TRUE(browser.Send(one));
        for (int i = 0; i < 500 && asked.load() == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(browser.Send(two));
      }
      secondSent = true;
      return browser.ReadToEnd(&ended);
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(StatusOf(got), 200) << got;
    EXPECT_EQ(BodyOf(got), "first");
    EXPECT_EQ(asked.load(), 1);
  }
}

// A filter that cuts every "<ad>" out of a text body.
class CuttingFilter : public CHtmlFilterProvider {
 public:
  bool IsFilteringOn() override { return true; }
  bool FilterHtmlTags(std::string_view, std::string& buffer, CHtmlFilterState&, size_t start) override {
    for (size_t at = buffer.find("<ad>", start); at != std::string::npos; at = buffer.find("<ad>", at))
      buffer.erase(at, 4);
    return true;
  }
};

// A compressed page's bytes are not its text, from the cache as from the server.
TEST_F(CacheRoad, AHitOfACompressedPageIsNeverFiltered) {
  CuttingFilter filter;
  m_context.m_htmlFilter = &filter;
  m_origin.Script({{Fresh("Cache-Control: max-age=3600\r\nContent-Encoding: gzip\r\n", "zip<ad>zap")}});
  EXPECT_EQ(BodyOf(Get("/z.html")), "zip<ad>zap");
  const std::string hit = Get("/z.html");
  EXPECT_EQ(BodyOf(hit), "zip<ad>zap");
  EXPECT_TRUE(HasLine(hit, "Content-Encoding: gzip")) << HeadOf(hit);
  // The same page uncompressed is text, and the filter takes its part.
  m_origin.Script({{Fresh("Cache-Control: max-age=3600\r\n", "zip<ad>zap")}});
  EXPECT_EQ(BodyOf(Get("/t.html")), "zipzap");
  EXPECT_EQ(BodyOf(Get("/t.html")), "zipzap");
  EXPECT_EQ(Asked(), 2u);
  m_context.m_htmlFilter = nullptr;
}

// A copy too large for memory goes from its file: a text page through the filter, every
// part of it, and a page the filter leaves alone as it is stored, byte for byte.
TEST_F(CacheRoad, ALargeHitFromItsFileIsFilteredWhereTextAndOtherwiseSentAsStored) {
  CuttingFilter filter;
  m_context.m_htmlFilter = &filter;
  m_hooks.memorySize = 1;
  std::string page(100 * 1024, 'x');
  for (size_t at : {10u, 5000u, 40000u, 90000u}) page.replace(at, 4, "<ad>");
  std::string cut = page;
  for (size_t at = cut.find("<ad>"); at != std::string::npos; at = cut.find("<ad>")) cut.erase(at, 4);
  m_origin.Script({{Fresh("Cache-Control: max-age=3600\r\n", page)},
                   {Fresh("Cache-Control: max-age=3600\r\nContent-Encoding: gzip\r\n", page)}});
  EXPECT_EQ(BodyOf(Get("/large.html")), cut);
  EXPECT_EQ(BodyOf(Get("/large.html")), cut);
  EXPECT_EQ(BodyOf(Get("/large.gz")), page);
  const std::string hit = Get("/large.gz");
  EXPECT_TRUE(BodyOf(hit) == page) << BodyOf(hit).size() << " bytes for " << page.size();
  EXPECT_EQ(Asked(), 2u);
  EXPECT_EQ(m_context.m_cache->GetMemoryTotal(), 0);
  m_context.m_htmlFilter = nullptr;
}

// A large copy that is no text is sent as a header block on its own and then its whole file,
// which the engine never reads itself; a text's first piece still carries its start. Either
// way each answer is the stored bytes: a browser's first hit, a kept browser's next ones, a
// stale copy served with its warning.
TEST_F(CacheRoad, ALargeHitThatIsNoTextIsItsHeaderAndThenItsWholeFile) {
  m_hooks.memorySize = 1;
  std::string image(CHttpCache::kMaxMemoryDocument + 5000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 % 251);
  const std::string text(CHttpCache::kMaxMemoryDocument + 5000, 't');
  auto response = [](const std::string& type, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nDate: " + FormatHttpDate(kStart) +
           "\r\nCache-Control: max-age=10\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  };
  m_origin.Script({{response("image/png", image)}, {response("text/css", text)}});
  ASSERT_TRUE(BodyOf(Get("/image.png")) == image);
  ASSERT_TRUE(BodyOf(Get("/style.css")) == text);
  for (const auto& [path, body] : {std::pair{"/image.png", image}, std::pair{"/style.css", text}}) {
    SCOPED_TRACE(path);
    const std::string hit = Get(path);
    EXPECT_TRUE(BodyOf(hit) == body) << BodyOf(hit).size() << " bytes for " << body.size();
    EXPECT_TRUE(HasLine(hit, "Content-length: " + std::to_string(body.size()))) << HeadOf(hit);
    RunBrowser([&] {
      Browser browser;
      EXPECT_TRUE(browser.Connect(m_port));
      ExpectKeptAnswers(browser, "GET " + Url(path) + " HTTP/1.1\r\nHost: origin.test\r\n\r\n", 3, body);
      return 0;
    });
  }
  EXPECT_EQ(m_context.m_cache->GetMemoryTotal(), 0);
  {
    std::lock_guard<std::mutex> lock(m_context.m_lock);
    m_context.m_dialWorks = false;
  }
  m_now = kStart + 60;
  const std::string stale = Get("/image.png");
  EXPECT_TRUE(BodyOf(stale) == image) << BodyOf(stale).size() << " bytes for " << image.size();
  EXPECT_TRUE(HasLine(stale, "Warning: 111 - \"Revalidation Failed\"")) << HeadOf(stale);
  EXPECT_EQ(Asked(), 2u);
}

TEST_F(CacheRoad, WithTheLinkDownAStaleCopyIsServedWhereItsOriginAllows) {
  m_origin.Script({{Fresh("Cache-Control: max-age=10\r\n", "stale but here")}});
  ASSERT_EQ(BodyOf(Get("/offline")), "stale but here");
  m_origin.Script({{Fresh("Cache-Control: max-age=10, must-revalidate\r\n", "strict")}});
  ASSERT_EQ(BodyOf(Get("/strict")), "strict");
  {
    std::lock_guard<std::mutex> lock(m_context.m_lock);
    m_context.m_dialWorks = false;
  }
  m_now = kStart + 60;
  const std::string stale = Get("/offline");
  EXPECT_EQ(StatusOf(stale), 200);
  EXPECT_EQ(BodyOf(stale), "stale but here");
  EXPECT_TRUE(HasLine(stale, "Warning: 111 - \"Revalidation Failed\"")) << HeadOf(stale);
  EXPECT_TRUE(HasLine(stale, "Age: 60")) << HeadOf(stale);
  EXPECT_EQ(StatusOf(Get("/strict")), 503);
  EXPECT_EQ(StatusOf(Get("/never-stored")), 503);
  EXPECT_EQ(Asked(), 2u);
}

}  // namespace
