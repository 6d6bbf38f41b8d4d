#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "ConnectionTestSupport.h"
#include "engine/proxy/listeners/ProxyBounds.h"
#include "platform/core/Clock.h"
#include "platform/net/SocketError.h"

namespace {

using namespace connection_test;

// What the silent origin does before it stops, and what the browser must see.
struct SilenceCase {
  const char* name;
  bool tunnel;               // the browser asks for a CONNECT tunnel to the origin
  const char* origin;        // what the origin sends before it falls silent
  const char* browserFirst;  // what reaches the browser before the bound
  bool pageAtTheBound;       // the 503 page follows at the bound; else only the end
};

constexpr char kTenBytes[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\n0123456789";

const SilenceCase kCases[] = {
    {"AcceptsAndNeverAnswers", false, "", "", true},
    {"StallsAfterTenBodyBytes", false, kTenBytes, kTenBytes, false},
    {"TunnelFarEndSaysNothing", true, "", "HTTP/1.0 200 Connection established\r\n\r\n", false},
};

struct Seen {
  std::string first;
  std::string rest;
  bool ended = false;
};

// A proxy over an engine tick that the test winds.
template <class Base>
class WoundProxy : public ListeningProxy<TestContext, Base> {
 protected:
  void SetUp() override {
    tz::SetTickSource([this] { return m_tick.load(); });
    ListeningProxy<TestContext, Base>::SetUp();
  }
  void TearDown() override {
    m_release = true;
    ListeningProxy<TestContext, Base>::TearDown();
    tz::SetTickSource(nullptr);
  }
  void LetTicksRun() {
    PumpUntil([] { return false; }, 300);
  }

  std::atomic<uint32_t> m_tick{5000000};
  std::atomic<bool> m_release{false};
  std::atomic<bool> m_requestSeen{false};
};

class ServerSilence : public WoundProxy<::testing::TestWithParam<SilenceCase>> {};
class SlowServer : public WoundProxy<::testing::Test> {};

TEST_P(ServerSilence, TheRequestEndsAtTheBoundWithThePageOrAnEnd) {
  const SilenceCase& c = GetParam();
  TestServer origin([&](int fd) {
    if (!c.tunnel) ReadRequest(fd);
    m_requestSeen = true;
    SendAll(fd, c.origin);
    for (int i = 0; i < 2000 && !m_release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  // The origin lets go before it is waited for, however the test ends.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } release{m_release};
  ASSERT_TRUE(origin.Ok());
  const std::string port = std::to_string(origin.Port());
  const std::string request = c.tunnel ? "CONNECT 127.0.0.1:" + port + " HTTP/1.0\r\n\r\n"
                                       : "GET http://origin.test:" + port + "/slow HTTP/1.0\r\n\r\n";
  std::atomic<bool> firstSeen{false};
  auto browser = std::async(std::launch::async, [&] {
    Seen seen;
    Browser b;
    EXPECT_TRUE(b.Connect(m_port));
    EXPECT_TRUE(b.Send(request));
    seen.first = b.Read(std::string(c.browserFirst).size());
    firstSeen = true;
    seen.rest = b.ReadToEnd(&seen.ended);
    return seen;
  });
  ASSERT_TRUE(PumpUntil([&] { return m_requestSeen && firstSeen; }));
  LetTicksRun();

  m_tick += proxy_bounds::kServerSilenceMs - 5000;
  LetTicksRun();
  EXPECT_EQ(browser.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "ended before the bound";

  m_tick += 6000;
  ASSERT_TRUE(
      PumpUntil([&] { return browser.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  const Seen seen = browser.get();
  EXPECT_EQ(seen.first, c.browserFirst);
  EXPECT_TRUE(seen.ended) << "the browser connection stayed open";
  if (c.pageAtTheBound) {
    EXPECT_EQ(seen.rest.rfind("HTTP/1.0 503 ", 0), 0u) << seen.rest.substr(0, 200);
    EXPECT_NE(seen.rest.find("Unable to connect server socket to 127.0.0.1, port " + port + "."),
              std::string::npos);
    ASSERT_EQ(m_host.Errors().size(), 1u);
    EXPECT_EQ(m_host.Errors()[0].kind, 6);
    EXPECT_EQ(m_host.Errors()[0].code, tz::kWsaeTimedOut);
  } else {
    // Nothing after what had come: a cut answer must not be dressed up as anything.
    EXPECT_EQ(seen.rest, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Origins, ServerSilence, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SlowServer, AnOriginThatSendsNowAndThenIsNotCutHoweverLongItTakes) {
  const std::string body = "abc";
  std::atomic<int> allowed{0};  // body bytes the origin may send by now
  TestServer origin([&](int fd) {
    ReadRequest(fd);
    SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\n");
    m_requestSeen = true;
    for (int sent = 0, i = 0; sent < static_cast<int>(body.size()) && i < 2000 && !m_release; ++i) {
      if (sent < allowed) SendAll(fd, body.substr(static_cast<size_t>(sent++), 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } release{m_release};
  ASSERT_TRUE(origin.Ok());
  auto browser = std::async(std::launch::async, [&] {
    Browser b;
    EXPECT_TRUE(b.Connect(m_port));
    EXPECT_TRUE(b.Send("GET http://origin.test:" + std::to_string(origin.Port()) + "/drip HTTP/1.0\r\n\r\n"));
    return b.ReadToEnd();
  });
  ASSERT_TRUE(PumpUntil([&] { return m_requestSeen.load(); }));
  // Three times most of the bound passes before the next byte: far more than the bound in all.
  for (int step = 1; step <= 3; ++step) {
    LetTicksRun();
    m_tick += proxy_bounds::kServerSilenceMs - 20000;
    LetTicksRun();
    allowed = step;
  }
  ASSERT_TRUE(
      PumpUntil([&] { return browser.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  const std::string got = browser.get();
  EXPECT_EQ(got.substr(got.size() < 3 ? 0 : got.size() - 3), body) << got;
  EXPECT_EQ(got.rfind("HTTP/1.0 200 OK", 0), 0u) << got;
}

class SilentSharedFetch : public WoundProxy<::testing::Test> {};

// The browser that started a shared fetch has left and the fetch went on for the one that
// copies it; then the origin falls silent. The browser that stayed must see its answer end
// at the bound, as a browser of its own fetch would, not wait on a fetch that nobody makes.
TEST_F(SilentSharedFetch, TheBrowserThatStayedSeesTheEndAtTheBound) {
  TestServer origin([&](int fd) {
    ReadRequest(fd);
    m_requestSeen = true;
    SendAll(fd, kTenBytes);
    for (int i = 0; i < 2000 && !m_release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } release{m_release};
  ASSERT_TRUE(origin.Ok());
  const std::string request =
      "GET http://origin.test:" + std::to_string(origin.Port()) + "/shared HTTP/1.0\r\n\r\n";
  const size_t head = std::string(kTenBytes).size();
  std::atomic<bool> ownerLeft{false};
  auto browsers = std::async(std::launch::async, [&] {
    Seen seen;
    Browser owner, member;
    EXPECT_TRUE(owner.Connect(m_port));
    EXPECT_TRUE(owner.Send(request));
    EXPECT_EQ(owner.Read(head), kTenBytes);
    EXPECT_TRUE(member.Connect(m_port));
    EXPECT_TRUE(member.Send(request));
    // Having caught up tells that the member has joined the fetch.
    seen.first = member.Read(head);
    owner.Close();
    ownerLeft = true;
    seen.rest = member.ReadToEnd(&seen.ended);
    return seen;
  });
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> lock(m_context.m_lock);
    return ownerLeft && !m_context.m_ended.empty();
  }));
  LetTicksRun();
  EXPECT_EQ(browsers.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "ended before the bound";

  m_tick += proxy_bounds::kServerSilenceMs + 1000;
  ASSERT_TRUE(PumpUntil(
      [&] { return browsers.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000));
  const Seen seen = browsers.get();
  EXPECT_EQ(seen.first, kTenBytes);
  EXPECT_TRUE(seen.ended) << "the browser that stayed was left waiting";
  // A cut answer must not be dressed up as a whole one.
  EXPECT_EQ(seen.rest, "");
  EXPECT_EQ(origin.Accepted(), 1);
}

}  // namespace
