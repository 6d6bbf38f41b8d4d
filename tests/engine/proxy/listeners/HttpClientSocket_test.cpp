/*
 * Drives a real listening socket on a loopback port with raw browser bytes, then checks both what
 * the browser received and what the host recorded. In each test the browser blocks on a worker
 * thread while the main thread pumps events inside RunBrowser, so the proxy makes progress only
 * during that call or a PumpUntil. A script has to be set before the browser connects, because the
 * host copies it when it creates the connection. Request records pile up in the one host for the
 * whole test, which the expected counts rely on.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ListenersTestSupport.h"
#include "engine/proxy/records/HttpHeaderText.h"
#include "platform/core/ScopedFd.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace listeners_test;

class BrowserSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    m_port = FreePort();
    m_socket = std::make_unique<CHttpListenSocket>(m_host, "127.0.0.1", m_port, false);
    ASSERT_TRUE(m_socket->IsListening());
  }
  void TearDown() override { m_socket.reset(); }

  // A busy count of zero is not enough: something must also be left idle, so an empty listener
  // does not pass as a finished connection.
  bool AllIdle() const { return m_socket->BusyCount() == 0 && m_socket->IdleCount() > 0; }

  FakeHost m_host;
  int32_t m_port = 0;
  // Declared after m_host, which it was built on, so it is destroyed first even without TearDown.
  std::unique_ptr<CHttpListenSocket> m_socket;
};

TEST_F(BrowserSocket, AHeaderThatArrivesByteByByteIsHandedOnOnceWhole) {
  const std::string request = Request("/split", "User-Agent: slow\r\n");
  const std::string page = RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    for (char byte : request) {
      EXPECT_TRUE(browser.Send(std::string(1, byte)));
      // With TCP_NODELAY set in Connect, the pause lets the bytes arrive in many small reads
      // instead of one.
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return browser.ReadToEnd();
  });
  EXPECT_NE(page.find("fixed page"), std::string::npos);
  const std::vector<RequestRecord> requests = m_host.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // One record with all the bytes shows that no partial header reached the handler.
  EXPECT_EQ(requests[0].bytes, request);
}

TEST_F(BrowserSocket, EachLineEndFormEndsTheHeaderBlock) {
  for (const std::string end : {"\r\n\r\n", "\n\n"}) {
    // The request line ends in the same style as the block, so the "\n\n" pass holds no carriage
    // return at all. The first half of `end` closes the Host line and the second half is the blank
    // line.
    const std::string request = "GET http://origin.example/ HTTP/1.0" +
                                std::string(end == "\n\n" ? "\n" : "\r\n") + "Host: origin.example" + end;
    const std::string page = RunBrowser([&] {
      Browser browser;
      EXPECT_TRUE(browser.Connect(m_port));
      // The separator is split across two sends.
      EXPECT_TRUE(browser.Send(request.substr(0, request.size() - 1)));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_TRUE(browser.Send(request.substr(request.size() - 1)));
      return browser.ReadToEnd();
    });
    EXPECT_NE(page.find("fixed page"), std::string::npos);
    ASSERT_FALSE(m_host.Requests().empty());
    EXPECT_EQ(m_host.Requests().back().bytes, request);
  }
  // One record from each pass, as both use the same host.
  EXPECT_EQ(m_host.Requests().size(), 2u);
}

TEST_F(BrowserSocket, BodyBytesGoWithTheHeaderAndLaterOnesPassThroughUnchanged) {
  ConnectionScript script;
  // The connection withholds its page until it has counted at least ten body bytes, including the
  // two that come with the header.
  script.passThroughBody = 10;
  m_host.SetScript(script);
  const std::string header = "POST http://origin.example/form HTTP/1.0\r\nContent-Length: 10\r\n\r\n";
  const std::string page = RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    EXPECT_TRUE(browser.Send(header + "AB"));
    // The rest goes once the header has been read, so that it comes in a read of its own.
    for (int i = 0; i < 10000 && m_host.Requests().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Looks like a header block, but it is body.
    EXPECT_TRUE(browser.Send("C\r\n\r\nDEFG"));
    return browser.ReadToEnd();
  });
  EXPECT_NE(page.find("fixed page"), std::string::npos);
  const std::vector<RequestRecord> requests = m_host.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].bytes, header + "AB");
  // The record is made before the handler switches to pass-through, so the first one still carries
  // false.
  EXPECT_FALSE(requests[0].passThrough);
  std::string passed;
  // TCP may deliver the rest in one read or several, so the pieces are joined before they are
  // compared.
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_TRUE(requests[i].passThrough);
    passed += requests[i].bytes;
  }
  EXPECT_EQ(passed, "C\r\n\r\nDEFG");
}

TEST_F(BrowserSocket, DataQueuedBeforeTheSocketIsWritableGoesOutFirstInOrder) {
  ConnectionScript script;
  script.greeting = {"one|", "two|", "three|"};
  m_host.SetScript(script);
  const std::string received = RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    EXPECT_TRUE(browser.Send(Request()));
    return browser.ReadToEnd();
  });
  // The greeting was sent before the first write notice, so it was queued.
  EXPECT_EQ(m_host.GreetingQueued(), (std::vector<bool>{true}));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(received.rfind("one|two|three|HTTP/1.0 200 OK\r\n", 0), 0u) << received.substr(0, 64);
  EXPECT_NE(received.find("fixed page"), std::string::npos);
}

// The body as bytes, and sent from a file, behind bytes queued before the first write notice,
// to a browser that reads late: it follows them in order, whole, before the close.
TEST_F(BrowserSocket, AResponseLargerThanTheSocketTakesIsQueuedAndDeliveredWholeBeforeTheClose) {
  std::string body(8 * 1024 * 1024, '\0');
  // The i / 4096 term moves the pattern on by one letter per 4096 bytes, so neighbouring blocks
  // differ and a lost or swapped one shows. Index 0 gives 'a', index 1 'h', and index 4096 gives
  // 28673 % 26 = 21, 'v'.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  testsupport::TempFolder folder;
  ASSERT_TRUE(folder.Made());
  {
    // The inner scope closes the stream, so the whole body is in the file before a connection
    // opens it.
    std::ofstream out(folder / "body", std::ios::binary);
    out << body;
  }
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "from a file" : "as bytes");
    ConnectionScript script;
    script.greeting = {"early|"};
    if (fromFile) {
      script.bodyFile = folder / "body";
      script.fileLength = static_cast<int64_t>(body.size());
    } else {
      script.body = body;
    }
    m_host.SetScript(script);
    bool ended = false;
    const std::string received = RunBrowser([&] {
      Browser browser;
      EXPECT_TRUE(browser.Connect(m_port));
      EXPECT_TRUE(browser.Send(Request()));
      // A slow browser: the socket fills up before it reads anything.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return browser.ReadToEnd(&ended);
    });
    // False here would mean that a read timed out, not that the stream ended.
    EXPECT_TRUE(ended);
    ASSERT_EQ(received.rfind("early|HTTP/1.0 200 OK\r\n", 0), 0u) << received.substr(0, 64);
    const std::ptrdiff_t headerEnd = FindHeaderEnd(received);
    ASSERT_GT(headerEnd, 0);
    EXPECT_EQ(received.size() - static_cast<size_t>(headerEnd), body.size());
    // Compared to a bool so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(received.compare(static_cast<size_t>(headerEnd), std::string::npos, body) == 0);
  }
}

// The file under a range that still waits for the browser is cut short: the browser is
// reset, so that what it got cannot pass for the whole body.
TEST_F(BrowserSocket, AFileCutShortWhileItsRangeWaitsResetsTheBrowser) {
  testsupport::TempFolder folder;
  ASSERT_TRUE(folder.Made());
  const std::string path = folder / "body";
  constexpr int64_t kLength = 48 * 1024 * 1024;
  {
    const tz::ScopedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_GE(file.Get(), 0);
    // Sets the length without writing data; it must exceed what the socket buffers hold, or
    // nothing would be left waiting.
    ASSERT_EQ(::ftruncate(file.Get(), kLength), 0);
  }
  ConnectionScript script;
  script.bodyFile = path;
  script.fileLength = kLength;
  m_host.SetScript(script);
  size_t got = 0;
  // Stays -1 if the loop runs out, becomes 0 on an orderly close, and otherwise holds the errno of
  // the failed read.
  int endError = -1;
  RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    EXPECT_TRUE(browser.Send(Request()));
    // Nothing read yet: the socket's buffers fill and the rest of the range waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Truncating by path changes the same file that the connection already has open.
    EXPECT_EQ(::truncate(path.c_str(), 0), 0);
    char buffer[65536];
    for (int i = 0; i < 100000; ++i) {
      // Read directly, because ReadToEnd reports a reset and an orderly close alike.
      const ssize_t n = ::recv(browser.Fd(), buffer, sizeof(buffer), 0);
      if (n > 0) {
        got += static_cast<size_t>(n);
        continue;
      }
      endError = n == 0 ? 0 : errno;
      break;
    }
    return 0;
  });
  EXPECT_LT(got, static_cast<size_t>(kLength));
  EXPECT_EQ(endError, ECONNRESET);
}

TEST_F(BrowserSocket, AHeaderBlockOver64KiBGetsThe400PageAndTheConnectionCloses) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string filler = "X-Filler: " + std::string(70 * 1024, 'f') + "\r\n";
  const std::vector<Case> cases = {
      {"no end yet", "GET http://origin.example/ HTTP/1.0\r\n" + filler},
      {"end past the limit", Request("/", filler)},
  };
  for (const Case& c : cases) {
    bool ended = false;
    const std::string received = RunBrowser([&] {
      Browser browser;
      EXPECT_TRUE(browser.Connect(m_port));
      // The result is ignored, since the proxy may answer and close before it has taken all the
      // bytes.
      browser.Send(c.bytes);
      return browser.ReadToEnd(&ended);
    });
    EXPECT_EQ(received.rfind("HTTP/1.0 400 ", 0), 0u) << c.name << ": " << received.substr(0, 40);
    EXPECT_TRUE(ended) << c.name;
    EXPECT_TRUE(m_host.Requests().empty()) << c.name;
    // Waits for this connection to finish before the next case starts.
    EXPECT_TRUE(PumpUntil([&] { return AllIdle(); })) << c.name;
  }
  // A header just inside the limit is served.
  const std::string request = Request("/", "X-Filler: " + std::string(60 * 1024, 'f') + "\r\n");
  ASSERT_LE(request.size(), kMaxHeaderBlockBytes);
  const std::string page = RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    browser.Send(request);
    return browser.ReadToEnd();
  });
  EXPECT_NE(page.find("fixed page"), std::string::npos);
  ASSERT_EQ(m_host.Requests().size(), 1u);
  EXPECT_EQ(m_host.Requests()[0].bytes, request);
}

TEST_F(BrowserSocket, ABrowserThatGoesAwayMidRequestEndsItsConnection) {
  RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    EXPECT_TRUE(browser.Send("GET http://origin.example/ HTTP/1.0\r\nHost: orig"));
    // Gives the proxy time to read the partial header before the Browser's destructor closes the
    // socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
  });
  EXPECT_TRUE(PumpUntil([&] { return AllIdle(); }));
  EXPECT_TRUE(m_host.Requests().empty());
}

TEST_F(BrowserSocket, AHeldRequestEndsOnceTheBrowserHasGone) {
  ConnectionScript script;
  // A held request leaves the server side busy, and only OnClientSocketGone clears that, so
  // reaching idle below depends on the browser's departure being noticed.
  script.hold = true;
  m_host.SetScript(script);
  RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    EXPECT_TRUE(browser.Send(Request()));
    // The browser goes once its request is held, not after a guess of how long that takes.
    EXPECT_TRUE(testsupport::WaitFor([&] { return m_host.Requests().size() == 1; }));
    return 0;
  });
  ASSERT_EQ(m_host.Requests().size(), 1u);
  EXPECT_TRUE(PumpUntil([&] { return AllIdle(); }));
}

}  // namespace
