/*
 * Sends requests through a listening proxy on loopback and compares both ends: the bytes the
 * browser reads back and the bytes the origin, tunnel peer or upstream proxy received. A test sets
 * up the context and the far server first, then runs a browser, and looks at the recorded
 * requests, attempts and errors once the browser is done. The tunnel and slow-reader cases depend
 * on who reads when, so they use pauses, flags and shrunken socket buffers to make data pile up
 * inside the engine. The last group watches how connections end and what the context is told about
 * each request.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionTestSupport.h"
#include "engine/proxy/connection/ProxyErrorPages.h"
#include "engine/proxy/listeners/HttpListenSocket.h"

namespace {

using namespace connection_test;

constexpr char kOkResponse[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";

// The offset from FindHeaderEnd lies behind the blank line, so the rest is the body. A response
// without a complete header block gives an empty string.
std::string BodyOf(const std::string& response) {
  const std::ptrdiff_t end = FindHeaderEnd(response);
  return end < 0 ? std::string() : response.substr(static_cast<size_t>(end));
}

class ProxyConnection : public ListeningProxy<> {
 protected:
  // One browser request; everything the browser got back up to the end of the stream.
  std::string Fetch(const std::string& request) {
    // The checks inside are EXPECT because the lambda returns a value, and a failing ASSERT does a
    // plain return, which would not compile here.
    return RunBrowser([&] {
      Browser browser;
      EXPECT_TRUE(browser.Connect(m_port));
      EXPECT_TRUE(browser.Send(request));
      // Tells a real end of the stream from a read that gave up, which the returned bytes alone
      // would not show.
      bool ended = false;
      std::string bytes = browser.ReadToEnd(&ended);
      EXPECT_TRUE(ended) << "the proxy did not close the browser connection";
      return bytes;
    });
  }
};

TEST_F(ProxyConnection, OriginGetsOriginFormHttp10WithoutProxyOrPrivateLinesAndBrowserGetsBytesUnchanged) {
  // A response larger than any one read, without a length: it ends when the origin closes.
  std::string body;
  // Comes to 428,890 bytes: 6 fixed characters in each of 40,000 lines plus 188,890 digits. The
  // running numbers make a lost or repeated stretch show up.
  for (int i = 0; i < 40000; ++i) body += "line " + std::to_string(i) + "\n";
  // The HTTP/1.1 status line and the odd spaces around "kept" would change if the proxy rebuilt
  // the header block instead of passing it on.
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Odd:  kept  \r\n\r\n" + body;
  Origin origin(response);
  ASSERT_TRUE(origin.Ok());
  const std::string port = std::to_string(origin.Port());
  const std::string got = Fetch("GET http://origin.test:" + port + "/a/b?c=1 HTTP/1.1\r\n" +
                                "Host: origin.test:" + port + "\r\n" +
                                "Proxy-Connection: keep-alive\r\n"
                                "Tz-Precache-Depth: 2\r\n"
                                "tz-dont-store-to-cache: 1\r\n"
                                "TZ-Something-Else: x\r\n"
                                "Connection: keep-alive\r\n"
                                "Keep-Alive: 300\r\n"
                                "User-Agent: test agent\r\n\r\n");
  EXPECT_EQ(got, response);
  const std::vector<std::string> requests = origin.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The browser sent its Connection line ahead of User-Agent, but here it comes last: the
  // browser's line was dropped and the proxy put its own at the end. The private lines are gone in
  // each of their spellings.
  EXPECT_EQ(requests[0], "GET /a/b?c=1 HTTP/1.0\r\nHost: origin.test:" + port +
                             "\r\nUser-Agent: test agent\r\nConnection: keep-alive\r\n\r\n");
}

TEST_F(ProxyConnection, AnAbsoluteUriWithoutPathGoesOutAsSlash) {
  Origin origin(kOkResponse);
  const std::string port = std::to_string(origin.Port());
  EXPECT_EQ(Fetch("GET http://origin.test:" + port + " HTTP/1.0\r\n\r\n"), kOkResponse);
  ASSERT_EQ(origin.Requests().size(), 1u);
  // The keep-alive line is added although the browser sent none, while a missing Host line is not
  // made up.
  EXPECT_EQ(origin.Requests()[0], "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
}

TEST_F(ProxyConnection, WithAnUpstreamProxyTheAbsoluteUriGoesToIt) {
  Origin upstream(kOkResponse);
  {
    // The upstream needs three settings that fit together: a name, a port, and an address for the
    // name in m_names, since the context resolves nothing by itself.
    std::lock_guard<std::mutex> lock(m_context.m_lock);
    m_context.m_upstreamName = "upstream.test";
    m_context.m_upstreamPort = upstream.Port();
    m_context.m_names["upstream.test"] = "127.0.0.1";
  }
  // The far host need not resolve here: the upstream proxy resolves it.
  EXPECT_EQ(
      Fetch("GET http://far.example/x.html HTTP/1.0\r\nHost: far.example\r\nProxy-Connection: x\r\n\r\n"),
      kOkResponse);
  ASSERT_EQ(upstream.Requests().size(), 1u);
  EXPECT_EQ(upstream.Requests()[0],
            "GET http://far.example/x.html HTTP/1.0\r\nHost: far.example\r\nConnection: keep-alive\r\n\r\n");
  ASSERT_FALSE(m_context.Attempts().empty());
  // Attempts are recorded as resolved address and port, so this shows that the connect went to the
  // upstream and not to far.example, which has no address here.
  EXPECT_EQ(m_context.Attempts()[0], "127.0.0.1:" + std::to_string(upstream.Port()));
}

TEST_F(ProxyConnection, ConnectAnswersEstablishedAndRelaysBothWaysIncludingALargeTransfer) {
  TestServer echo([](int fd) {
    char buffer[65536];
    for (int i = 0; i < 100000; ++i) {
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      if (!SendAll(fd, std::string(buffer, static_cast<size_t>(got)))) break;
    }
  });
  ASSERT_TRUE(echo.Ok());
  // Four MiB, more than one read or write can carry, in a repeating alphabet so that a shifted or
  // missing piece breaks the comparison.
  std::string payload;
  payload.reserve(4u << 20);
  for (size_t i = 0; payload.size() < (4u << 20); ++i) payload += static_cast<char>('a' + i % 26);
  const auto result = RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    EXPECT_TRUE(browser.Send("CONNECT 127.0.0.1:" + std::to_string(echo.Port()) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nProxy-Connection: keep-alive\r\n\r\n"));
    // The established answer is 39 bytes long, 35 of text and 4 for the two line ends. Reading
    // exactly that many leaves the echoed bytes for the next read.
    const std::string established = browser.Read(39);
    // Sending and reading must overlap. If the browser sent all 4 MiB first, the echo coming back
    // would fill the buffers on the way, the echo server would stop reading, and both sides would
    // wait for each other.
    std::thread sender([&] { EXPECT_TRUE(browser.Send(payload)); });
    const std::string echoed = browser.Read(payload.size());
    // The thread uses `browser` and `payload` by reference, so it has to finish before the lambda
    // returns.
    sender.join();
    return std::make_pair(established, echoed);
  });
  EXPECT_EQ(result.first, "HTTP/1.0 200 Connection established\r\n\r\n");
  // Compared inside EXPECT_TRUE so that a mismatch prints the sizes and the first 300 bytes
  // instead of two strings of 4 MiB.
  EXPECT_TRUE(result.second == payload) << "echoed " << result.second.size() << " of " << payload.size()
                                        << ": " << result.second.substr(0, 300);
}

// A browser may send its first tunnel bytes in the same write as its CONNECT: they reach the
// server after the tunnel opened.
TEST_F(ProxyConnection, TunnelBytesSentWithTheConnectAreForwarded) {
  TestServer echo([](int fd) {
    char buffer[4096];
    for (int i = 0; i < 1000; ++i) {
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0 || !SendAll(fd, std::string(buffer, static_cast<size_t>(got)))) break;
    }
  });
  ASSERT_TRUE(echo.Ok());
  const std::string got = RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    EXPECT_TRUE(browser.Send("CONNECT 127.0.0.1:" + std::to_string(echo.Port()) + " HTTP/1.1\r\n\r\nearly|"));
    // 39 bytes of answer plus the 6 of "early|". Waiting for their echo before "later" goes out
    // shows that the early bytes came through on their own and that the tunnel keeps working after
    // them.
    std::string bytes = browser.Read(39 + 6);
    EXPECT_TRUE(browser.Send("later"));
    return bytes + browser.Read(5);
  });
  EXPECT_EQ(got, "HTTP/1.0 200 Connection established\r\n\r\nearly|later");
}

// A second request in the same write as the first never travels inside the first: it would
// pass no ban check. Nor do bytes after a body that has a length.
TEST_F(ProxyConnection, BytesAfterARequestAndItsBodyNeverReachTheServer) {
  Origin origin(kOkResponse);
  const std::string url = "http://origin.test:" + std::to_string(origin.Port());
  m_context.m_banned = {"/banned"};
  // Carries a banned path, so it can be recognised in whatever the origin records.
  const std::string smuggled = "GET " + url + "/banned HTTP/1.0\r\n\r\n";
  EXPECT_EQ(Fetch("GET " + url + "/allowed HTTP/1.0\r\n\r\n" + smuggled), kOkResponse);
  EXPECT_EQ(Fetch("POST " + url + "/form HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody" + smuggled), kOkResponse);
  const std::vector<std::string> seen = origin.Requests();
  // Two fetches, two requests: the appended one did not arrive as a request of its own either.
  ASSERT_EQ(seen.size(), 2u);
  for (const std::string& request : seen) {
    // ReadRequest keeps bytes that came in the same read as a request, so an appended request that
    // travelled along could show up here.
    EXPECT_EQ(request.find("/banned"), std::string::npos) << request;
  }
  EXPECT_EQ(BodyOf(seen[1]), "body");
}

// The tunnel holds back what a slow side has not taken yet; nothing of it may be lost when
// the other side closes meanwhile, in either direction. A browser with a tiny receive
// buffer leaves most of a short stream waiting in the engine when the server closes.
TEST_F(ProxyConnection, ATunnelLosesNothingWhenOneSideReadsLate) {
  struct Case {
    bool toBrowser;
    size_t size;
    bool tinyBrowserBuffer;
  };
  // The small case is 61,440 bytes towards a browser with a tiny buffer; the other two send 8 MiB,
  // one in each direction.
  for (const Case& c :
       {Case{true, 60u << 10, true}, Case{true, 8u << 20, false}, Case{false, 8u << 20, false}}) {
    SCOPED_TRACE(std::to_string(c.size) + (c.toBrowser ? " to the browser" : " to the server"));
    std::string payload;
    payload.reserve(c.size);
    // The product alone repeats every 256 bytes. Mixing in i >> 9 makes one 512-byte stretch
    // differ from the next, so a dropped or doubled block does not go unnoticed.
    for (size_t i = 0; payload.size() < c.size; ++i) payload += static_cast<char>((i * 31) ^ (i >> 9));
    // Filled on the server's thread. The test looks at it after the browser has read to the end,
    // and "done" is sent only after the last append.
    std::string farGot;
    TestServer far([&](int fd) {
      if (c.toBrowser) {
        SendAll(fd, payload);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      char buffer[65536];
      // Stops at the expected count and not at the end of the stream: the browser keeps its side
      // open while it waits for "done", so no end would come.
      for (int i = 0; i < 100000 && farGot.size() < payload.size(); ++i) {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        farGot.append(buffer, static_cast<size_t>(got));
      }
      SendAll(fd, "done");
    });
    ASSERT_TRUE(far.Ok());
    const std::string got = RunBrowser(
        [&] {
          Browser browser;
          EXPECT_TRUE(browser.Connect(m_port));
          if (c.tinyBrowserBuffer) {
            // Set after connecting but before the tunnel opens, so the payload meets the small
            // buffer from its first byte.
            const int size = 2048;
            ::setsockopt(browser.Fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
          }
          EXPECT_TRUE(browser.Send("CONNECT 127.0.0.1:" + std::to_string(far.Port()) + " HTTP/1.1\r\n\r\n"));
          EXPECT_EQ(browser.Read(39), "HTTP/1.0 200 Connection established\r\n\r\n");
          if (c.toBrowser) {
            // Gives the server time to send and close while the browser reads nothing, so that
            // what is left has to wait in between.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
          } else {
            EXPECT_TRUE(browser.Send(payload));
          }
          bool ended = false;
          std::string bytes = browser.ReadToEnd(&ended);
          EXPECT_TRUE(ended);
          return bytes;
        },
        30000);
    if (c.toBrowser) {
      EXPECT_TRUE(got == payload) << "the browser got " << got.size() << " of " << payload.size();
    } else {
      EXPECT_EQ(got, "done");
      EXPECT_TRUE(farGot == payload) << "the server got " << farGot.size() << " of " << payload.size();
    }
  }
}

// A server that sends its whole stream and closes while the engine cannot pass it on: what
// the engine holds of it when the close comes must still reach the browser. The engine's
// own sending buffer towards the browser is made tiny, so that it holds most of the stream.
TEST_F(ProxyConnection, ATunnelDeliversWhatItHeldWhenTheServerClosedAfterItsLastByte) {
  std::string payload;
  payload.reserve(1u << 20);
  for (size_t i = 0; payload.size() < (1u << 20); ++i) payload += static_cast<char>((i * 7) ^ (i >> 11));
  // Holds the server back until the engine's send buffer has been shrunk; otherwise the payload
  // could pass through a buffer of normal size before that.
  std::atomic<bool> go{false};
  TestServer far([&](int fd) {
    // Waits at most 1000 times 5 ms, so a browser that fails early does not leave the server's
    // thread waiting for good.
    for (int i = 0; i < 1000 && !go; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SendAll(fd, payload);
  });
  ASSERT_TRUE(far.Ok());
  const std::string got = RunBrowser(
      [&] {
        Browser browser;
        EXPECT_TRUE(browser.Connect(m_port));
        EXPECT_TRUE(browser.Send("CONNECT 127.0.0.1:" + std::to_string(far.Port()) + " HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(browser.Read(39), "HTTP/1.0 200 Connection established\r\n\r\n");
        // Reaches into the engine's own socket through the host's list, which is possible because
        // proxy and test share a process. The established answer has been read by now, so the
        // browser's socket is in use.
        m_host.BrowserSockets().ForEach([](CManagedSocket& socket) {
          const int size = 4096;
          ::setsockopt(socket.Handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        });
        go = true;
        // Leaves the stream unread while the server sends and closes, so the close meets data that
        // is still held.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        bool ended = false;
        std::string bytes = browser.ReadToEnd(&ended);
        EXPECT_TRUE(ended);
        return bytes;
      },
      30000);
  EXPECT_TRUE(got == payload) << "the browser got " << got.size() << " of " << payload.size();
}

// Pipes open in this process.
int OpenPipes() {
  // Counts descriptors and not pipes: one pipe with both ends open counts as two. The count covers
  // the whole process, so it means something only against an earlier count.
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    // Other threads may close a descriptor between the listing and the reading of its link; the
    // error code lets such an entry be skipped instead of throwing.
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
    if (!linkError && target.rfind("pipe:", 0) == 0) ++count;
  }
  return count;
}

// A tunnel's bulk goes through a pipe, and the pipe goes again once the stream slows down:
// an idle tunnel holds none.
TEST_F(ProxyConnection, ATunnelHoldsAPipeOnlyWhileItsStreamIsBulk) {
  // More than the engine queues for a browser that does not read, so that the server's
  // side is paused and then found full.
  const std::string bulk(24u << 20, 'b');
  // Set once the browser has read all the bulk, so "small" reaches a tunnel that has already
  // slowed down.
  std::atomic<bool> more{false};
  TestServer far([&](int fd) {
    SendAll(fd, bulk);
    for (int i = 0; i < 1000 && !more; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SendAll(fd, "small");
    // Keeps the server's side open after "small". The pipe must therefore go because the stream
    // slowed down, not because the tunnel closed.
    char byte = 0;
    ::recv(fd, &byte, 1, 0);  // until the browser goes (bounded by the socket's timeout)
  });
  ASSERT_TRUE(far.Ok());
  // The baseline for both later counts, taken before the browser connects so that pipes the
  // process already has do not matter.
  const int before = OpenPipes();
  struct Seen {
    int duringBulk = 0;
    int afterSmall = 0;
    std::string bytes;
  };
  const Seen seen = RunBrowser(
      [&] {
        Seen result;
        Browser browser;
        EXPECT_TRUE(browser.Connect(m_port));
        EXPECT_TRUE(browser.Send("CONNECT 127.0.0.1:" + std::to_string(far.Port()) + " HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(browser.Read(39), "HTTP/1.0 200 Connection established\r\n\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Half of the 24 MiB, 12,582,912 bytes, shows that the stream is flowing as bulk; the
        // other half is left to back up.
        result.bytes = browser.Read(bulk.size() / 2);
        // The browser stops reading: the engine holds the stream in its pipe meanwhile.
        for (int i = 0; i < 200 && OpenPipes() == before; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        result.duringBulk = OpenPipes();
        result.bytes += browser.Read(bulk.size() - bulk.size() / 2);
        more = true;
        result.bytes += browser.Read(5);
        for (int i = 0; i < 200 && OpenPipes() != before; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The wait before this gives up after 200 rounds of 5 ms, so a pipe that stays shows up as
        // a failed comparison and not as a hang.
        result.afterSmall = OpenPipes();
        return result;
      },
      30000);
  EXPECT_TRUE(seen.bytes == bulk + "small") << "got " << seen.bytes.size() << " bytes";
  EXPECT_GT(seen.duringBulk, before);
  EXPECT_EQ(seen.afterSmall, before);
}

TEST_F(ProxyConnection, WithAnUpstreamProxyConnectGoesToItUnchangedApartFromProxyLines) {
  // Plays the upstream proxy, so the established answer comes from here. The browser must get it
  // exactly once, without a second one from the engine.
  Origin upstream("HTTP/1.0 200 Connection established\r\n\r\n");
  {
    std::lock_guard<std::mutex> lock(m_context.m_lock);
    m_context.m_upstreamName = "127.0.0.1";
    m_context.m_upstreamPort = upstream.Port();
  }
  EXPECT_EQ(Fetch("CONNECT far.example:443 HTTP/1.1\r\nHost: far.example:443\r\nProxy-Connection: k\r\n\r\n"),
            "HTTP/1.0 200 Connection established\r\n\r\n");
  ASSERT_EQ(upstream.Requests().size(), 1u);
  // Unlike a GET, the CONNECT keeps its HTTP/1.1 and gains no Connection line; only
  // Proxy-Connection is taken out.
  EXPECT_EQ(upstream.Requests()[0], "CONNECT far.example:443 HTTP/1.1\r\nHost: far.example:443\r\n\r\n");
}

TEST_F(ProxyConnection, APostBodyPassesThroughWhole) {
  Origin origin(kOkResponse);
  std::string body;
  for (size_t i = 0; body.size() < 300000; ++i) body += static_cast<char>('A' + i % 23);
  const std::string port = std::to_string(origin.Port());
  const std::string header = "POST http://origin.test:" + port +
                             "/form HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const std::string got = RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    // Only the first 100 of the 300,000 body bytes travel with the header. The pause before the
    // rest makes the proxy go on forwarding a body that arrives in later reads.
    EXPECT_TRUE(browser.Send(header + body.substr(0, 100)));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(browser.Send(body.substr(100)));
    return browser.ReadToEnd();
  });
  EXPECT_EQ(got, kOkResponse);
  ASSERT_EQ(origin.Requests().size(), 1u);
  const std::string seen = origin.Requests()[0];
  EXPECT_EQ(seen.substr(0, seen.find("\r\n")), "POST /form HTTP/1.0");
  // The origin stops reading once Content-Length is met, so this checks that every byte came and
  // in the right order.
  EXPECT_TRUE(BodyOf(seen) == body) << "body of " << BodyOf(seen).size() << " bytes";
}

TEST_F(ProxyConnection, ThreeRefusedConnectsThenAListenerServeThePage) {
  // Nobody listens on this port yet, so connects to it are refused.
  const int32_t port = FreePort();
  std::unique_ptr<Origin> origin;
  // Attempts count from 0 and the hook runs before each connect: attempts 0, 1 and 2 are refused,
  // and the origin starts just in time for attempt 3, the fourth.
  m_context.m_beforeConnect = [&](uint32_t attempt) {
    if (attempt == 3) origin = std::make_unique<Origin>(kOkResponse, port);
  };
  EXPECT_EQ(Fetch("GET http://origin.test:" + std::to_string(port) + "/ HTTP/1.0\r\n\r\n"), kOkResponse);
  EXPECT_EQ(m_context.Attempts().size(), 4u);
  EXPECT_TRUE(m_host.Errors().empty());
  origin.reset();
}

TEST_F(ProxyConnection, FourRefusedConnectsGiveThe503PageAndErrorKind6) {
  const int32_t port = FreePort();
  const std::string got = Fetch("GET http://origin.test:" + std::to_string(port) + "/ HTTP/1.0\r\n\r\n");
  // One first try and three retries, the same limit the test above reaches with its last try.
  EXPECT_EQ(m_context.Attempts().size(), 4u);
  EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.0 503 Service Unavailable");
  const std::string message =
      "Unable to connect server socket to 127.0.0.1, port " + std::to_string(port) + ".";
  EXPECT_NE(got.find("\r\n<HR>" + message +
                     "\r\n\r\n\r\n<br>WSAECONNREFUSED - Connection refused.\r\n\r\n"
                     "</html></body>"),
            std::string::npos)
      << got;
  const auto errors = m_host.Errors();
  // Four refused connects make one report: the error is raised when the proxy gives up, not at
  // each try.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].kind, 6);
  // The Windows socket number for WSAECONNREFUSED, which the page names too, and not this
  // platform's errno.
  EXPECT_EQ(errors[0].code, 10061);
  EXPECT_EQ(errors[0].text, message);
}

// The fixed start of the 403 page, compared byte for byte. What follows depends on whether an
// administrator text is set, so the callers pass the rest.
constexpr char kPageHead[] =
    "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\r\n<html>\r\n\r\n<head>\r\n<meta "
    "http-equiv=\"Content-Type\"\r\n"
    "content=\"text/html; charset=iso-8859-1\">\r\n<BODY bgcolor=\"white\">\r\n<title>Corvantile</title>\r\n"
    "</head><body>\r\n\r\n<H1>403 Forbidden</H1>\r\n\r\n<HR>The site you are trying to access has been "
    "banned by "
    "your system administrator.  If you know you must access this server, please contact your system "
    "administrator.\r\n\r\n";

void ExpectForbidden(const std::string& got, const std::string& pageTail) {
  const std::ptrdiff_t end = FindHeaderEnd(got);
  // A failing ASSERT leaves only this helper; the calling test goes on. It also keeps a negative
  // offset out of the substr calls below.
  ASSERT_GT(end, 0) << "[" << got << "] " << got.size();
  const std::string head = got.substr(0, static_cast<size_t>(end));
  const std::string page = got.substr(static_cast<size_t>(end));
  EXPECT_EQ(page, kPageHead + pageTail);
  const std::string start =
      "HTTP/1.0 403 Forbidden\r\nServer: Corvantile/2.0.1\r\nContent-type: text/html\r\n";
  EXPECT_EQ(head.substr(0, start.size()), start);
  // The date changes from run to run, so only its presence is checked, and below that it ends in
  // GMT right before the length.
  EXPECT_NE(head.find("\r\nLast-modified: "), std::string::npos);
  // The announced length must equal the page that really arrived, with the administrator lines
  // included when there are any.
  EXPECT_NE(head.find(" GMT\r\nContent-length: " + std::to_string(page.size()) + "\r\n\r\n"),
            std::string::npos)
      << head;
}

TEST_F(ProxyConnection, BlockVerdictsGiveThe403PageWithAndWithoutAdministratorLines) {
  Origin origin(kOkResponse);
  const std::string url = "http://origin.test:" + std::to_string(origin.Port());
  const std::string request = "GET " + url + "/bad/x HTTP/1.0\r\n\r\n";
  m_context.m_banned = {"/bad/"};
  ExpectForbidden(Fetch(request), "</html></body>");

  // The text goes into the page as it is, markup included: its <br> appears unescaped in the
  // expected tail.
  m_context.m_sysAdmin = "Ann Smith<br>ext. 42";
  ExpectForbidden(Fetch(request),
                  "\r\n<HR>\r\n<strong>System Administrator:<br></strong>\r\nAnn Smith<br>ext. 42\r\n\r\n\r\n"
                  "</html></body>");
  m_context.m_sysAdmin.clear();

  // An approved exception lets it through; the category check still applies after it.
  m_context.m_approved = {"/bad/x"};
  EXPECT_EQ(Fetch(request), kOkResponse);
  // The ban is still lifted by the approved entry at this point, so the refusal can only come from
  // the category check.
  m_context.m_categoryRefused = {"/bad/"};
  ExpectForbidden(Fetch(request), "</html></body>");
  // All three lists are emptied so that the next refusal has the DNS verdict as its only cause.
  m_context.m_banned.clear();
  m_context.m_approved.clear();
  m_context.m_categoryRefused.clear();

  // The DNS verdict blocks without the lists; a blocked request skips the category check.
  m_context.m_dnsBlocked = {"origin.test"};
  ExpectForbidden(Fetch(request), "</html></body>");
  m_context.m_dnsBlocked.clear();
  // Of the five fetches only the approved one reached the origin; the blocked ones were answered
  // by the proxy itself.
  EXPECT_EQ(origin.Requests().size(), 1u);
}

TEST_F(ProxyConnection, ThisMachinesAddressesAreForbiddenToOtherMachinesAndTheProxyPortToAll) {
  Origin origin(kOkResponse);
  // The proxy's own port, even from this machine.
  ExpectForbidden(Fetch("GET http://127.0.0.1:" + std::to_string(m_port) + "/ HTTP/1.0\r\n\r\n"),
                  "</html></body>");
  // A browser on another machine (here: 127.0.0.1 is not counted as local) may not reach
  // one of this machine's addresses.
  {
    std::lock_guard<std::mutex> lock(m_context.m_lock);
    m_context.m_local = {"127.0.0.9"};
    m_context.m_names["self.test"] = "127.0.0.9";
  }
  ExpectForbidden(Fetch("GET http://self.test:" + std::to_string(origin.Port()) + "/ HTTP/1.0\r\n\r\n"),
                  "</html></body>");
  EXPECT_TRUE(origin.Requests().empty());
  // BeforeConnect was never called, so both refusals came before any connect was tried.
  EXPECT_TRUE(m_context.Attempts().empty());
}

TEST_F(ProxyConnection, BadRequestsGetA400PageAndNoServerIsAsked) {
  Origin origin(kOkResponse);
  const std::string port = std::to_string(origin.Port());
  // Covers malformed request lines, targets without a usable host, schemes the proxy does not
  // serve, and bad ports in CONNECT, absolute and Host form. The NUL is added as a one-character
  // string because a literal converted to std::string would end at it.
  const std::vector<std::string> table = {
      "GARBAGE\r\n\r\n",
      "GET /\r\n\r\n",
      "GET http://origin.test:" + port + "/ FTP/1.0\r\n\r\n",
      "GET http://origin.test:" + port + "/a" + std::string(1, '\0') + "b HTTP/1.0\r\n\r\n",
      "CONNECT origin.test HTTP/1.0\r\n\r\n",
      "CONNECT origin.test:99999 HTTP/1.0\r\n\r\n",
      "CONNECT :443 HTTP/1.0\r\n\r\n",
      "GET / HTTP/1.0\r\n\r\n",
      "GET ftp://origin.test/ HTTP/1.0\r\n\r\n",
      // A port that is not 1 to 65535 in digits alone never becomes port 80.
      "GET http://origin.test:99999/ HTTP/1.0\r\n\r\n",
      "GET http://origin.test:-1/ HTTP/1.0\r\n\r\n",
      "GET http://origin.test:abc/ HTTP/1.0\r\n\r\n",
      "GET http://origin.test:0/ HTTP/1.0\r\n\r\n",
      "GET http://origin.test:65536/ HTTP/1.0\r\n\r\n",
      "GET http://origin.test:/ HTTP/1.0\r\n\r\n",
      "GET http://origin.test:80abc/ HTTP/1.0\r\n\r\n",
      "GET / HTTP/1.0\r\nHost: origin.test:99999\r\n\r\n",
      "GET / HTTP/1.0\r\nHost: origin.test:\r\n\r\n",
  };
  for (const std::string& request : table) {
    const std::string got = Fetch(request);
    // 26 is the length of the whole status line with its line end. The rest of the page is not
    // compared.
    EXPECT_EQ(got.substr(0, 26), "HTTP/1.0 400 Bad Request\r\n") << request;
  }
  EXPECT_TRUE(origin.Requests().empty());
  EXPECT_TRUE(m_context.Attempts().empty());
}

TEST_F(ProxyConnection, WhatABrokenOriginSendsReachesTheBrowserAsItCameAndTheConnectionEnds) {
  // The cases are a status line that is none, a body of 3 bytes where 1000 were announced, and a
  // server that closes without a word. The last gives the browser an empty stream and no error
  // page. Fetch also checks that each connection is closed.
  for (const std::string response :
       {"GARBAGE STATUS\r\n\r\nxyz", "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nabc", ""}) {
    Origin origin(response);
    EXPECT_EQ(Fetch("GET http://origin.test:" + std::to_string(origin.Port()) + "/ HTTP/1.0\r\n\r\n"),
              response);
  }
}

TEST(ProxyPages, The304ResponseHasAHeaderBlockAndNoBody) {
  // The time is passed in, so the Date line can be compared exactly. The administrator text leaves
  // no trace because a 304 has no page to hold it.
  const std::string got = proxy_pages::BuildErrorResponse(304, "", "", "admin", "2.0.1", 784111777);
  EXPECT_EQ(got,
            "HTTP/1.0 304 Not Modified\r\nServer: Corvantile/2.0.1\r\nContent-type: text/html\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-length: 0\r\n\r\n");
  // A code without a known reason still gets a text, so a status line can always be built.
  EXPECT_EQ(proxy_pages::ReasonText(418), "Unknown Error");
}

}  // namespace

namespace {

using namespace connection_test;

// Adds nothing to the proxy fixture. Its tests run their browsers themselves because they need to
// wait, close early or connect in their own way, which Fetch does not offer.
class ProxyConnectionEnds : public ListeningProxy<> {
 protected:
};

// A server that reads what comes and notes whether the stream ended within the bound.
struct WaitsForEnd {
  // Both flags are declared before the server, so they exist before its thread starts and outlast
  // it.
  std::atomic<bool> sawEnd{false};
  std::atomic<bool> sawRequest{false};
  TestServer server{[this](int fd) {
    char buffer[4096];
    for (int i = 0; i < 500; ++i) {  // at most 500 x 10 ms
      pollfd waiting{fd, POLLIN, 0};
      // A timeout and a poll error both use up one turn, so the loop stays bounded in either case.
      if (::poll(&waiting, 1, 10) != 1) continue;
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got > 0) {
        sawRequest = true;
        continue;
      }
      // An orderly close gives 0 and a reset gives -1; both count as the end. Nothing is ever
      // answered, so the request stays open until the browser leaves.
      sawEnd = true;
      break;
    }
  }};
};

TEST_F(ProxyConnectionEnds, ABrowserThatGoesAwayClosesTheServerSideOfARequestAndOfATunnel) {
  for (const bool tunnel : {false, true}) {
    WaitsForEnd far;
    const std::string target = "127.0.0.1:" + std::to_string(far.server.Port());
    RunBrowser([&] {
      Browser browser;
      EXPECT_TRUE(browser.Connect(m_port));
      EXPECT_TRUE(browser.Send(tunnel ? "CONNECT " + target + " HTTP/1.0\r\n\r\n"
                                      : "GET http://" + target + "/slow HTTP/1.0\r\n\r\n"));
      if (tunnel) {
        EXPECT_EQ(browser.Read(39), "HTTP/1.0 200 Connection established\r\n\r\n");
        // The CONNECT itself is answered by the proxy and does not reach the far server, so the
        // tunnel needs some bytes of its own to set sawRequest.
        EXPECT_TRUE(browser.Send("ping"));
      }
      // The browser must not leave before the far server has been reached; otherwise there might
      // be no server side to close yet.
      for (int i = 0; i < 500 && !far.sawRequest; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      browser.Close();
      return 0;
    });
    EXPECT_TRUE(PumpUntil([&] { return far.sawEnd.load(); })) << (tunnel ? "tunnel" : "request");
  }
}

TEST_F(ProxyConnectionEnds, AnInternalRequestHasItsPrivateLinesReadButNeverForwarded) {
  Origin origin(kOkResponse);
  const std::string got = RunBrowser([&] {
    Browser browser;
    // Connects with the host's list of internal peers, which sets this browser apart from those
    // that Fetch runs.
    EXPECT_TRUE(browser.Connect(m_port, "127.0.0.1", &m_host.InternalPeers()));
    EXPECT_TRUE(browser.Send("GET http://origin.test:" + std::to_string(origin.Port()) +
                             "/p HTTP/1.0\r\nTz-Precache-Depth: 1\r\nTz-Precache-Client: Prefetch\r\n\r\n"));
    return browser.ReadToEnd();
  });
  EXPECT_EQ(got, kOkResponse);
  ASSERT_EQ(origin.Requests().size(), 1u);
  // The same bytes a plain request would produce: whatever the private lines mean to the engine,
  // the origin sees none of them.
  EXPECT_EQ(origin.Requests()[0], "GET /p HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
}

TEST_F(ProxyConnectionEnds, AHostThatDoesNotResolveGetsThe503PageWithoutRetries) {
  const std::string got = RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    EXPECT_TRUE(browser.Send("GET http://nowhere.test/ HTTP/1.0\r\n\r\n"));
    return browser.ReadToEnd();
  });
  EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.0 503 Service Unavailable");
  // The message names the host where a refused connect names the address, because there is no
  // address. Port 80 is the default for a URL without one.
  EXPECT_NE(got.find("Unable to connect server socket to nowhere.test, port 80."), std::string::npos) << got;
  // BeforeConnect is called for a connect, and an unknown host never gets that far, so there is
  // nothing to retry.
  EXPECT_TRUE(m_context.Attempts().empty());
  ASSERT_EQ(m_host.Errors().size(), 1u);
  EXPECT_EQ(m_host.Errors()[0].kind, 6);
}

}  // namespace

namespace {

TEST_F(ProxyConnectionEnds, ASlowBrowserGetsAResponseLargerThanItsQueueWhole) {
  // More than a browser socket may queue: the proxy must stop reading the server meanwhile.
  std::string response = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
  // Eight MiB above the queue's limit, so the response cannot fit even when the browser's queue is
  // filled to the brim.
  const size_t size = CHttpClientSocket::kMaxQueuedBytes + (8u << 20);
  response.reserve(size);
  for (size_t i = 0; response.size() < size; ++i) response += static_cast<char>(i * 7);
  Origin origin(response);
  const std::string got = RunBrowser(
      [&] {
        Browser browser;
        EXPECT_TRUE(browser.Connect(m_port));
        EXPECT_TRUE(browser.Send("GET http://origin.test:" + std::to_string(origin.Port()) +
                                 "/big HTTP/1.0\r\n\r\n"));
        // The pause lets the queue fill up before the first read, so the later part arrives only
        // if the proxy starts reading the server again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return browser.ReadToEnd();
      },
      60000);
  EXPECT_EQ(got.size(), response.size());
  EXPECT_TRUE(got == response);
}

}  // namespace

namespace {

TEST_F(ProxyConnectionEnds, WhileABrowserDoesNotReadTheServerIsHeldAtTheBoundAndTheAnswerArrivesWhole) {
  std::string response = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
  const size_t size = CHttpClientSocket::kMaxQueuedBytes + (8u << 20);
  response.reserve(size);
  // The product repeats every 256 bytes; adding i / 65536 shifts the pattern by one in each new 64
  // KiB block, so a lost or repeated block is noticed.
  for (size_t i = 0; response.size() < size; ++i) response += static_cast<char>(i * 13 + i / 65536);
  // The origin counts what the engine has taken from it.
  std::atomic<size_t> sent{0};
  TestServer origin([&](int fd) {
    ReadRequest(fd);
    // Goes out in pieces of at most 64 KiB with the count updated after each, so `sent` follows
    // closely what has left the origin. SendAll would tell only at the end.
    for (size_t at = 0; at < response.size();) {
      const ssize_t n =
          ::send(fd, response.data() + at, std::min<size_t>(65536, response.size() - at), MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
      sent = at;
    }
  });
  // What the kernel may hold between the origin and the browser on top of the engine's bound:
  // the engine's receive buffer from the server, the origin's and the engine's send buffers,
  // and the browser's small receive buffer.
  const size_t kernel = KernelBufferMost("/proc/sys/net/ipv4/tcp_rmem") +
                        2 * KernelBufferMost("/proc/sys/net/ipv4/tcp_wmem") + (1u << 20);
  // With kernel maxima of 6 MiB for receiving and 4 MiB for sending, for example, the kernel's
  // share is 6 + 2 * 4 + 1 = 15 MiB on top of the engine's own limit.
  const size_t bound = CHttpProxyConnection::kPauseAboveBytes + kernel;
  // If the buffers could swallow the whole response, the origin would finish without ever being
  // held back and the check below would prove nothing.
  ASSERT_LT(bound, response.size()) << "this machine's socket buffers hide the bound";

  std::atomic<size_t> sentWhileStill{0};
  const std::string got = RunBrowser(
      [&] {
        // A raw socket with a receive buffer of 131,072 bytes, so that the browser's side adds
        // little to what the kernel can hold.
        const int fd = testsupport::ConnectLoopback(static_cast<unsigned>(m_port), 128 << 10, 20);
        std::string bytes;
        if (fd < 0) return bytes;
        if (!SendAll(fd,
                     "GET http://origin.test:" + std::to_string(origin.Port()) + "/big HTTP/1.0\r\n\r\n")) {
          ::close(fd);
          return bytes;
        }
        // Still for a while: the engine must stop taking from the server at its bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        // Taken before the first read, so it shows how far the origin got with a browser that took
        // nothing out.
        sentWhileStill = sent.load();
        // Then slowly: each resume comes from the browser socket's notice.
        char buffer[65536];
        for (int i = 0; i < 200000; ++i) {
          const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
          if (n <= 0) break;
          bytes.append(buffer, static_cast<size_t>(n));
          // A pause after every 64th read keeps the browser slower than the origin, so the proxy
          // has to stop and resume repeatedly on the way.
          if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
        return bytes;
      },
      90000);
  // Keeps the upper bound honest: had nothing been sent at all, the next check would pass for the
  // wrong reason.
  EXPECT_GT(sentWhileStill.load(), 0u);
  EXPECT_LE(sentWhileStill.load(), bound);
  EXPECT_EQ(got.size(), response.size());
  EXPECT_TRUE(got == response);
}

TEST_F(ProxyConnectionEnds, ABrowserThatWaitsBeforeItsRequestIsStillServed) {
  Origin origin(kOkResponse);
  const std::string got = RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    // Several of the connection thread's ticks pass first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(
        browser.Send("GET http://origin.test:" + std::to_string(origin.Port()) + "/late HTTP/1.0\r\n\r\n"));
    return browser.ReadToEnd();
  });
  EXPECT_EQ(got, kOkResponse);
}

}  // namespace

namespace {

TEST_F(ProxyConnectionEnds, EachRequestIsAnnouncedOnceAndItsEndOnceWhenTheConnectionGoes) {
  Origin origin(kOkResponse);
  const std::string url = "http://origin.test:" + std::to_string(origin.Port()) + "/counted";
  // Two connections one after the other, so the first request is announced before the second and
  // the numbers are fixed.
  for (int i = 0; i < 2; ++i) {
    const std::string got = RunBrowser([&] {
      Browser browser;
      EXPECT_TRUE(browser.Connect(m_port));
      EXPECT_TRUE(browser.Send("GET " + url + " HTTP/1.0\r\n\r\n"));
      return browser.ReadToEnd();
    });
    EXPECT_EQ(got, kOkResponse);
  }
  // The end is announced when the connection goes, which may be after the browser has read
  // everything, so the test waits for it. The predicate releases the lock between looks, or
  // RequestEnded could not get in.
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> lock(m_context.m_lock);
    return m_context.m_ended.size() == 2;
  }));
  std::lock_guard<std::mutex> lock(m_context.m_lock);
  EXPECT_EQ(m_context.m_started, (std::vector<std::string>{url, url}));
  // These are the numbers RequestStarted handed out, so each end belongs to its own start and
  // neither was announced twice.
  EXPECT_EQ(m_context.m_ended, (std::vector<uint32_t>{1, 2}));
}

TEST_F(ProxyConnectionEnds, ProgressIsReportedUnderTheRequestsAnnouncementWithItsCounts) {
  const std::string body(3 * 1024 * 1024, 'x');
  Origin origin("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string got = RunBrowser([&] {
    Browser browser;
    EXPECT_TRUE(browser.Connect(m_port));
    EXPECT_TRUE(
        browser.Send("GET http://origin.test:" + std::to_string(origin.Port()) + "/big HTTP/1.0\r\n\r\n"));
    return browser.ReadToEnd();
  });
  // The header block ends 4 bytes after the start of the blank-line marker, so this checks the
  // full 3,145,728 body bytes without repeating the header text.
  EXPECT_EQ(got.size(), body.size() + got.find("\r\n\r\n") + 4);
  std::lock_guard<std::mutex> lock(m_context.m_lock);
  ASSERT_FALSE(m_context.m_progress.empty());
  uint32_t last = 0;
  for (const auto& progress : m_context.m_progress) {
    EXPECT_EQ(progress.announced, 1u);
    EXPECT_EQ(progress.expected, body.size());
    // The count may stand still between two reports but must not fall, and it counts body bytes
    // alone, since it never exceeds the body's size.
    EXPECT_GE(progress.transferred, last);
    EXPECT_LE(progress.transferred, body.size());
    last = progress.transferred;
  }
  // Without this, reports that all said 0 would pass the checks in the loop.
  EXPECT_GT(last, 0u);
}

}  // namespace
