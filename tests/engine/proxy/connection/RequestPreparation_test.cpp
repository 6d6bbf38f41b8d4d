/*
 * Checks how a browser's request becomes the text sent to a server or an upstream proxy, and where
 * it is to go. PrepareRequest yields only the outgoing text, while Prepare also reports the target
 * host and port, the tunnel flag and the body bytes still to come. The request line splitter, the
 * CONNECT target parser and the cut behind the header block are tried on their own. The tests
 * share no state, and a refused request shows as empty text.
 */
#include "engine/proxy/connection/RequestPreparation.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/proxy/records/HttpHeader.h"

namespace {

using request_preparation::ParseConnectTarget;
using request_preparation::Prepare;
using request_preparation::PreparedRequest;
using request_preparation::PrepareRequest;
using request_preparation::RequestLine;
using request_preparation::SplitRequestLine;

// A kept request leaves as HTTP/1.0 with one Connection: close behind the surviving fields,
// because the browser's own Connection line is removed and not edited in place. CONNECT is the
// exception: its version and Connection field stay, and just the Proxy-Connection and Tz- lines
// go.
TEST(RequestPreparationTest, RequestTextsAsTheyGoUpstream) {
  const struct {
    const char* name;
    std::string block;
    // True cuts an absolute URI down to its path and query, false leaves it whole. It does not
    // touch a CONNECT target, which stays a.test:443 with true.
    bool originForm;
    std::string upstream;
  } cases[] = {
      {"absolute URI cut to its path, proxy and private lines dropped",
       "GET http://a.test/x?y=1 HTTP/1.1\r\nHost: a.test\r\nProxy-Connection: keep-alive\r\n"
       "Connection: keep-alive\r\nKeep-Alive: 300\r\nTz-Precache-Depth: 1\r\nAccept: */*\r\n\r\n",
       true, "GET /x?y=1 HTTP/1.0\r\nHost: a.test\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
      {"absolute URI kept for an upstream proxy",
       "GET http://a.test/x HTTP/1.1\r\nHost: a.test\r\nConnection: keep-alive\r\n\r\n", false,
       "GET http://a.test/x HTTP/1.0\r\nHost: a.test\r\nConnection: close\r\n\r\n"},
      {"absolute URI without a path asks for the root", "GET http://a.test HTTP/1.1\r\nHost: a.test\r\n\r\n",
       true, "GET / HTTP/1.0\r\nHost: a.test\r\nConnection: close\r\n\r\n"},
      {"origin form stays, the version becomes 1.0", "HEAD /p HTTP/1.1\r\nHost: a.test\r\n\r\n", true,
       "HEAD /p HTTP/1.0\r\nHost: a.test\r\nConnection: close\r\n\r\n"},
      {"field names match at the start of a line only, in any case",
       "GET /p HTTP/1.0\r\nX-Tz-Kept: 1\r\ntz-schedule-time: 2\r\nX-Connection: kept\r\n"
       "PROXY-CONNECTION: close\r\n\r\n",
       true, "GET /p HTTP/1.0\r\nX-Tz-Kept: 1\r\nX-Connection: kept\r\nConnection: close\r\n\r\n"},
      {"bare line feeds become CRLF", "GET /p HTTP/1.1\nHost: a.test\n\n", true,
       "GET /p HTTP/1.0\r\nHost: a.test\r\nConnection: close\r\n\r\n"},
      {"a body after the header block is kept",
       "POST /form HTTP/1.1\r\nHost: a.test\r\nContent-Length: 3\r\n\r\nabc", true,
       "POST /form HTTP/1.0\r\nHost: a.test\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc"},
      {"a CONNECT keeps its line and its Connection field, not the proxy's",
       "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\nProxy-Connection: keep-alive\r\n"
       "Connection: keep-alive\r\nTz-Precache-Client: 10.0.0.9\r\n\r\n",
       true, "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\nConnection: keep-alive\r\n\r\n"},
      {"no method", " /p HTTP/1.0\r\n\r\n", true, ""},
      {"no version", "GET /p\r\n\r\n", true, ""},
      {"a version that is not HTTP", "GET /p FTP/1.0\r\n\r\n", true, ""},
      {"an empty target", "GET  HTTP/1.0\r\n\r\n", true, ""},
      {"a control character in the method", "G\x01T /p HTTP/1.0\r\n\r\n", true, ""},
      {"nothing at all", "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrepareRequest(c.block, c.originForm), c.upstream);
  }
}

TEST(RequestPreparationTest, RequestLineWords) {
  RequestLine line;
  // Doubled blanks are skipped on both sides of the target, so it comes out without any.
  ASSERT_TRUE(SplitRequestLine("GET  http://a.test/x  HTTP/1.1", &line));
  EXPECT_EQ(line.method, "GET");
  EXPECT_EQ(line.target, "http://a.test/x");
  EXPECT_EQ(line.version, "HTTP/1.1");
  ASSERT_TRUE(SplitRequestLine("get /a b http/1.0", &line));
  EXPECT_EQ(line.target, "/a b");  // the last blank ends the target
  EXPECT_FALSE(SplitRequestLine("GET", &line));
  EXPECT_FALSE(SplitRequestLine("GET /p", &line));
}

TEST(RequestPreparationTest, ConnectTargets) {
  const struct {
    const char* target;
    bool ok;
    // The host is expected in lower case: Mail.A.Test:993 gives mail.a.test.
    const char* host;
    // Valid ports run from 1 to 65535, with 0 and 65536 refused just outside. Only digits count,
    // so +443 is refused although common number parsers take the sign, and the twenty-digit row
    // must fail and not wrap into range.
    int32_t port;
  } cases[] = {
      {"a.test:443", true, "a.test", 443},
      {"Mail.A.Test:993", true, "mail.a.test", 993},
      {"a.test:65535", true, "a.test", 65535},
      {"a.test:1", true, "a.test", 1},
      {"a.test", false, "", 0},
      {":443", false, "", 0},
      {"a.test:", false, "", 0},
      {"a.test:0", false, "", 0},
      {"a.test:65536", false, "", 0},
      {"a.test:+443", false, "", 0},
      {"a.test:443x", false, "", 0},
      {"a.test:-1", false, "", 0},
      {"a.test:99999999999999999999", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::string host;
    int32_t port = 0;
    EXPECT_EQ(ParseConnectTarget(c.target, &host, &port), c.ok);
    // After a refusal the outputs are left unchecked; the empty host and 0 in those rows just fill
    // the columns.
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

TEST(RequestPreparationTest, TargetsAndBodiesOfRequests) {
  const struct {
    const char* name;
    std::string bytes;
    // Runs opposite to originForm above: false sends the path alone, true keeps the full URI,
    // which is also what lets the ftp row through.
    bool upstream;
    bool ok;
    // Compared for refused rows too: a CONNECT without a port is still reported as a CONNECT.
    bool connect;
    // The URI wins over the Host field: a.test:8080 is the target although Host says other.test,
    // and that field still goes upstream unchanged. Outside CONNECT, a missing port becomes 80.
    const char* host;
    int32_t port;
    // Announced length less the body bytes already held: 5 announced with abc held leaves 2. With
    // 2 announced and abcdef held it is 0, and cdef is dropped. A GET without a length counts as
    // having no body, so a second request behind it is dropped, while a POST without one and a
    // CONNECT get -1, no bound, and keep what follows.
    int64_t bodyLeft;
    std::string upstreamBytes;  // checked when not empty
  } cases[] = {
      {"absolute URI names host and port", "GET http://a.test:8080/x HTTP/1.1\r\nHost: other.test\r\n\r\n",
       false, true, false, "a.test", 8080, 0,
       "GET /x HTTP/1.0\r\nHost: other.test\r\nConnection: close\r\n\r\n"},
      {"origin form takes the Host field", "GET /x HTTP/1.1\r\nHost: b.test:81\r\n\r\n", false, true, false,
       "b.test", 81, 0, ""},
      {"a CONNECT takes its own line, never Host",
       "CONNECT c.test:443 HTTP/1.1\r\nHost: elsewhere.test:80\r\n\r\n", false, true, true, "c.test", 443, -1,
       ""},
      {"a CONNECT without a port", "CONNECT c.test HTTP/1.1\r\n\r\n", false, false, true, "", 0, -1, ""},
      {"no host at all", "GET /x HTTP/1.1\r\n\r\n", false, false, false, "", 0, -1, ""},
      {"port 0", "GET http://a.test:0/ HTTP/1.0\r\n\r\n", false, false, false, "", 0, -1, ""},
      {"another scheme without an upstream proxy", "GET ftp://a.test/f HTTP/1.0\r\n\r\n", false, false, false,
       "", 0, -1, ""},
      {"another scheme through an upstream proxy", "GET ftp://a.test/f HTTP/1.0\r\n\r\n", true, true, false,
       "a.test", 80, 0, "GET ftp://a.test/f HTTP/1.0\r\nConnection: close\r\n\r\n"},
      {"a second request in the same write is dropped",
       "GET /a HTTP/1.1\r\nHost: a.test\r\n\r\nGET /b HTTP/1.1\r\nHost: a.test\r\n\r\n", false, true, false,
       "a.test", 80, 0, "GET /a HTTP/1.0\r\nHost: a.test\r\nConnection: close\r\n\r\n"},
      {"a body shorter than announced leaves the rest to come",
       "POST /f HTTP/1.1\r\nHost: a.test\r\nContent-Length: 5\r\n\r\nabc", false, true, false, "a.test", 80,
       2, "POST /f HTTP/1.0\r\nHost: a.test\r\nContent-Length: 5\r\nConnection: close\r\n\r\nabc"},
      {"a body ends at its length", "POST /f HTTP/1.1\r\nHost: a.test\r\nContent-Length: 2\r\n\r\nabcdef",
       false, true, false, "a.test", 80, 0,
       "POST /f HTTP/1.0\r\nHost: a.test\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab"},
      {"a POST without a length has no bound", "POST /f HTTP/1.1\r\nHost: a.test\r\n\r\nabcdef", false, true,
       false, "a.test", 80, -1, "POST /f HTTP/1.0\r\nHost: a.test\r\nConnection: close\r\n\r\nabcdef"},
      {"a tunnel's first bytes stay with it", "CONNECT c.test:443 HTTP/1.1\r\n\r\n\x16\x03\x01", false, true,
       true, "c.test", 443, -1, "CONNECT c.test:443 HTTP/1.1\r\n\r\n\x16\x03\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CHttpHeader request(c.bytes);
    const PreparedRequest prepared = Prepare(c.bytes, request, c.upstream);
    EXPECT_EQ(prepared.ok, c.ok);
    EXPECT_EQ(prepared.connect, c.connect);
    if (!c.ok) {
      EXPECT_TRUE(prepared.bytes.empty());
      continue;
    }
    EXPECT_EQ(prepared.targetHost, c.host);
    EXPECT_EQ(prepared.targetPort, c.port);
    EXPECT_EQ(prepared.bodyLeft, c.bodyLeft);
    if (!c.upstreamBytes.empty()) {
      EXPECT_EQ(prepared.bytes, c.upstreamBytes);
    }
  }
}

// An empty result has two meanings: nothing follows the block, or the block has not ended, as
// after the single CRLF in the last case.
TEST(RequestPreparationTest, BytesAfterTheHeaderBlock) {
  EXPECT_EQ(request_preparation::BytesAfterHeader("CONNECT a:1 HTTP/1.0\r\n\r\nearly"), "early");
  EXPECT_EQ(request_preparation::BytesAfterHeader("CONNECT a:1 HTTP/1.0\r\n\r\n"), "");
  EXPECT_EQ(request_preparation::BytesAfterHeader("CONNECT a:1 HTTP/1.0\r\n"), "");
}

}  // namespace
