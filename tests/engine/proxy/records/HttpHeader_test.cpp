/*
 * Tests CHttpHeader, a record that turns a raw request or response block into fields, rebuilds a
 * URL from them, and converts to and from bytes. In the parsing tests a block goes into the
 * constructor and the public fields are read back. Later tests fill a record by hand, pin its byte
 * layout and compare copies through those same bytes. Some fields default to the current time, so
 * the fixture holds the clock at one value. Fields with private names are read only if the caller
 * asks for them.
 */
#include "engine/proxy/records/HttpHeader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/Clock.h"
#include "tests/support/RecordByName.h"

namespace {

// Differs from every time written in the test blocks, so a field that equals it was filled from
// the clock and not from the text.
constexpr int64_t kNow = 1700000000;

// Has to be the base of each test that builds a record, because m_scheduleTime and
// m_cachedUsedTime of a new record are taken from the wall clock.
class HttpHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tz::SetWallTimeSource([] { return kNow; });
  }
  // The time source is set through a free function and not held by the fixture, so it would stay
  // in place for later tests if it were not taken back here.
  void TearDown() override { tz::SetWallTimeSource(nullptr); }
};

// One request block and the fields expected from it. The name only labels a failure, and url is
// what GetUrl must build from the other fields.
struct TargetCase {
  const char* name;
  std::string block;
  const char* method;
  const char* path;
  const char* scheme;
  bool absolute;
  bool hasHost;
  const char* host;
  int32_t port;
  const char* url;
};

TEST_F(HttpHeaderTest, RequestLinesGiveMethodPathSchemeHostAndPort) {
  // A port that is not given is 80, but one that is given and unusable is 0. "a.example:",
  // "a.example:0", "a.example:70000" and "a.example:80abc" all end as 0, so a bad port is not
  // mistaken for the default.
  const TargetCase cases[] = {
      {"absolute form, mixed-case host, port 81",
       "GET http://Intranet:81/a/b.html HTTP/1.0\r\nHost: other.example\r\nPort: 82\r\n\r\n", "GET",
       "/a/b.html", "http://", true, true, "intranet", 81, "http://intranet:81/a/b.html"},
      {"absolute form without a path", "GET HTTP://Host.Example HTTP/1.0\r\n\r\n", "GET", "", "http://", true,
       true, "host.example", 80, "http://host.example/"},
      {"absolute form, its line wins over the Host field",
       "GET http://good.example/x HTTP/1.0\r\nHost: evil.example:8080\r\n\r\n", "GET", "/x", "http://", true,
       true, "good.example", 80, "http://good.example/x"},
      {"origin form with Host", "GET /x HTTP/1.0\r\nHost: Example.COM\r\n\r\n", "GET", "/x", "http://", false,
       true, "example.com", 80, "http://example.com/x"},
      {"origin form, port in Host", "GET /x?q=1 HTTP/1.0\r\nHost: example.com:8080\r\n\r\n", "GET", "/x?q=1",
       "http://", false, true, "example.com", 8080, "http://example.com:8080/x?q=1"},
      {"origin form, Port field", "GET /x HTTP/1.0\r\nHost: example.com\r\nPort: 8081\r\n\r\n", "GET", "/x",
       "http://", false, true, "example.com", 8081, "http://example.com:8081/x"},
      {"origin form, a URL in the query is no target",
       "GET /go?to=http://evil.example/ HTTP/1.0\r\nHost: good.example\r\n\r\n", "GET",
       "/go?to=http://evil.example/", "http://", false, true, "good.example", 80,
       "http://good.example/go?to=http://evil.example/"},
      {"origin form, only a longer name holds Host:",
       "GET /x HTTP/1.0\r\nX-Forwarded-Host: evil.example\r\n\r\n", "GET", "/x", "http://", false, false, "",
       80, "http:///x"},
      {"CONNECT", "CONNECT Secure.Example:443 HTTP/1.0\r\nHost: evil.example:80\r\n\r\n", "CONNECT",
       "Secure.Example:443", "", false, true, "secure.example", 443, "secure.example:443/Secure.Example:443"},
      {"CONNECT without a port", "CONNECT secure.example HTTP/1.0\r\n\r\n", "CONNECT", "secure.example", "",
       false, true, "secure.example", 80, "secure.example/secure.example"},
      {"a port that is not one is 0, which the road refuses", "GET http://a.example:0/ HTTP/1.0\r\n\r\n",
       "GET", "/", "http://", true, true, "a.example", 0, "http://a.example:0/"},
      {"port out of range", "GET http://a.example:70000/ HTTP/1.0\r\n\r\n", "GET", "/", "http://", true, true,
       "a.example", 0, "http://a.example:0/"},
      {"digits then letters", "GET /x HTTP/1.0\r\nHost: a.example:80abc\r\n\r\n", "GET", "/x", "http://",
       false, true, "a.example", 0, "http://a.example:0/x"},
      {"an empty port", "GET http://a.example:/ HTTP/1.0\r\n\r\n", "GET", "/", "http://", true, true,
       "a.example", 0, "http://a.example:0/"},
      {"no blank on the first line", "GARBAGE\r\nHost: a.example\r\n\r\n", "GARBAGE", "", "", false, true,
       "a.example", 80, "a.example/"},
      {"line feeds only, no version", "POST  /form \nHost: a.example\n\n", "POST", "/form", "http://", false,
       true, "a.example", 80, "http://a.example/form"},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CHttpHeader header(c.block);
    EXPECT_TRUE(header.m_parsed);
    EXPECT_EQ(header.m_method, c.method);
    EXPECT_EQ(header.m_path, c.path);
    EXPECT_EQ(header.m_hasPath, std::string(c.method) != "GARBAGE");
    EXPECT_EQ(header.m_scheme, c.scheme);
    EXPECT_EQ(header.m_absolute, c.absolute);
    EXPECT_EQ(header.m_hasHost, c.hasHost);
    EXPECT_EQ(header.m_host, c.host);
    EXPECT_EQ(header.m_port, c.port);
    // GetUrl leaves out port 80 and writes any other, 0 included. A path without a leading slash
    // gets one, which is why CONNECT gives "secure.example:443/Secure.Example:443".
    EXPECT_EQ(header.GetUrl(), c.url);
    // A parsed request has no status and gives -1, unlike a new record, which starts with 200.
    EXPECT_EQ(header.m_status, -1);
    // The header length includes the blank line. These blocks have no body, so it equals the size
    // of the block.
    EXPECT_EQ(header.m_headerLength, static_cast<int32_t>(c.block.size()));
  }
}

TEST_F(HttpHeaderTest, RequestFields) {
  // The Set-Cookie line stands behind the blank line, so it must change neither the cookie nor the
  // header length.
  const std::string block =
      "GET http://a.example/p HTTP/1.0\r\n"
      "User-Agent: Tester/1.0\r\n"
      "Accept: */*\r\n"
      "Accept-Language: de, en\r\n"
      "Accept-Charset: iso-8859-1\r\n"
      "Pragma: No-Cache\r\n"
      "Cookie: id=7\r\n"
      "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
      "Proxy-Connection: Keep-Alive\r\n"
      "Content-Length: 5\r\n"
      "\r\n"
      "Set-Cookie: body\r\n";
  const CHttpHeader header(block);
  EXPECT_TRUE(header.m_hasUserAgent);
  EXPECT_EQ(header.m_userAgent, "Tester/1.0");
  EXPECT_EQ(header.m_accept, "*/*");
  EXPECT_EQ(header.m_acceptLanguage, "de, en");
  EXPECT_EQ(header.m_acceptCharset, "iso-8859-1");
  EXPECT_TRUE(header.m_hasPragma);
  // The value is compared without regard to case, as the block says "No-Cache".
  EXPECT_TRUE(header.m_noCache);
  EXPECT_TRUE(header.m_hasCookie);
  EXPECT_EQ(header.m_cookie, "id=7");
  EXPECT_TRUE(header.m_hasIfModifiedSince);
  // Dates are kept as seconds since 1970 in GMT, and 784111777 is Sun, 06 Nov 1994 08:49:37.
  EXPECT_EQ(header.m_ifModifiedSince, 784111777);
  // A browser's Proxy-Connection stands for Connection.
  EXPECT_TRUE(header.m_hasConnection);
  EXPECT_EQ(header.m_connection, "Keep-Alive");
  EXPECT_TRUE(header.m_keepAlive);
  EXPECT_EQ(header.m_contentLength, 5);
  // "Set-Cookie: body" and its line end take 16 + 2 = 18 bytes, which are the body and not part of
  // the header.
  EXPECT_EQ(header.m_headerLength, static_cast<int32_t>(block.size() - 18));
  EXPECT_FALSE(header.m_hasLocation);

  // Connection itself comes first; fields in the body or inside other names do not count.
  const CHttpHeader other(
      "POST /f HTTP/1.0\r\n"
      "Connection: close\r\n"
      "Proxy-Connection: keep-alive\r\n"
      "X-Pragma: no-cache\r\n"
      "Content-Length: -3\r\n"
      "\r\n"
      "Cookie: body\r\nPragma: no-cache\r\n");
  EXPECT_EQ(other.m_connection, "close");
  EXPECT_FALSE(other.m_keepAlive);
  EXPECT_FALSE(other.m_hasPragma);
  EXPECT_FALSE(other.m_noCache);
  EXPECT_FALSE(other.m_hasCookie);
  // A negative length is not taken over; the field keeps -1, the same value as for a block without
  // Content-Length.
  EXPECT_EQ(other.m_contentLength, -1);
  EXPECT_FALSE(other.m_hasUserAgent);
  EXPECT_EQ(other.m_userAgent, "");
  EXPECT_EQ(other.m_contentClass, 0u);

  // A block without its blank line yet still gives its fields.
  const CHttpHeader open("GET /x HTTP/1.0\r\nHost: a.example\r\n");
  EXPECT_EQ(open.m_host, "a.example");
  // The header length stays -1 until the blank line is there, so it also tells whether the header
  // is complete.
  EXPECT_EQ(open.m_headerLength, -1);
}

// One response block and the fields expected from it. A length of -1 and a class of 0 stand for a
// field that the block does not have.
struct ResponseCase {
  const char* name;
  std::string block;
  int32_t status;
  int64_t contentLength;
  uint32_t contentClass;
  bool hasCookie;
  const char* cookie;
  bool hasLocation;
  const char* location;
};

TEST_F(HttpHeaderTest, ResponseBlocks) {
  // For a response the cookie comes from Set-Cookie. Location is taken with 301 and 302 but
  // ignored with 200, so m_hasLocation is more than a sign that the line exists. Status 100 gives
  // -1, as in the raw text functions.
  const ResponseCase cases[] = {
      {"304", "HTTP/1.0 304 Not Modified\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n", 304, -1, 0, false,
       "", false, ""},
      {"100", "HTTP/1.1 100 Continue\r\n\r\n", -1, -1, 0, false, "", false, ""},
      {"html with a cookie",
       "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nContent-Length: 1234\r\nSet-Cookie: id=7; "
       "path=/\r\n\r\n<html>",
       200, 1234, 0x10000001, true, "id=7; path=/", false, ""},
      {"image", "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\n", 200, -1, 0x2, false, "", false, ""},
      {"html in capitals", "HTTP/1.0 200 OK\r\nContent-Type: TEXT/HTML\r\n\r\n", 200, -1, 0x80000000, false,
       "", false, ""},
      {"301 with Location", "HTTP/1.0 301 Moved Permanently\r\nLocation: http://b.example/\r\n\r\n", 301, -1,
       0, false, "", true, "http://b.example/"},
      {"302 with Location", "http/1.0 302 Found\nLocation:/elsewhere\n\n", 302, -1, 0, false, "", true,
       "/elsewhere"},
      {"200 ignores Location", "HTTP/1.0 200 OK\r\nLocation: http://b.example/\r\n\r\n", 200, -1, 0, false,
       "", false, ""},
      {"a cookie in the body is not the response's",
       "HTTP/1.0 404 Not Found\r\nContent-Length: 20\r\n\r\nSet-Cookie: id=1\r\n\r\n", 404, 20, 0, false, "",
       false, ""},
  };
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CHttpHeader header(c.block);
    EXPECT_EQ(header.m_status, c.status);
    EXPECT_EQ(header.m_contentLength, c.contentLength);
    EXPECT_EQ(header.m_contentClass, c.contentClass);
    EXPECT_EQ(header.m_hasCookie, c.hasCookie);
    EXPECT_EQ(header.m_cookie, c.cookie);
    EXPECT_EQ(header.m_hasLocation, c.hasLocation);
    EXPECT_EQ(header.m_location, c.location);
    EXPECT_EQ(header.m_hasHost, false);
  }
  const CHttpHeader ok("HTTP/1.0 200 OK\r\n\r\n");
  // The first word of the block goes into m_method whatever it is, so for a response it holds the
  // protocol version.
  EXPECT_EQ(ok.m_method, "HTTP/1.0");
  EXPECT_TRUE(ok.IsOk());
  EXPECT_TRUE(CHttpHeader("HTTP/1.0 404 Not Found\r\n\r\n").IsNotFound());
  EXPECT_TRUE(CHttpHeader("HTTP/1.0 301 Moved\r\n\r\n").IsMovedPermanently());
  EXPECT_TRUE(CHttpHeader("HTTP/1.0 302 Moved\r\n\r\n").IsMovedTemporarily());
  EXPECT_TRUE(CHttpHeader("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n").IsText());
  // The type "x/html" counts here although it does not begin with "text/".
  EXPECT_TRUE(CHttpHeader("HTTP/1.0 200 OK\r\nContent-Type: x/html\r\n\r\n").IsHtmlOrText());
  EXPECT_FALSE(CHttpHeader("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n").IsHtmlOrText());
}

// Used by the test of the private fields and by the one that parses a record again. The schedule
// time differs from kNow, which tells a field that was read from the default.
const char kPrivateRequest[] =
    "GET http://a.example/ HTTP/1.0\r\n"
    "Tz-Precache-Depth: 2\r\n"
    "tz-precache-client: 10.0.0.9\r\n"
    "Tz-Precache-MaxDepth: 3\r\n"
    "Tz-Schedule-Time: 1000000000\r\n"
    "Tz-Scheduler-Item: 42\r\n"
    "Tz-Dont-Store-to-Cache: 1\r\n"
    "\r\n";

TEST_F(HttpHeaderTest, ContentLengthsAre64BitAndAnUnreadableOneIsMarked) {
  // The whole value has to be a number, with blanks allowed around it, so "12abc" is refused here
  // although ReadDecimal would read 12. 4294967299 is 2^32 + 3 and would become 3 if cut to 32
  // bits; 18446744073709551619 is 2^64 + 3 and would become 3 if it wrapped in 64 bits. A refused
  // value leaves the length at -1 and sets the mark.
  const struct {
    const char* value;
    int64_t length;
    bool bad;
  } cases[] = {
      {"0", 0, false},
      {" 1234 ", 1234, false},
      {"4294967299", 4294967299LL, false},
      {"9223372036854775807", INT64_MAX, false},
      {"9223372036854775808", -1, true},
      {"18446744073709551619", -1, true},
      {"-1", -1, true},
      {"12abc", -1, true},
      {"1 2", -1, true},
      {"", -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const CHttpHeader header(std::string("HTTP/1.0 200 OK\r\nContent-Length: ") + c.value + "\r\n\r\n");
    EXPECT_EQ(header.m_contentLength, c.length);
    EXPECT_EQ(header.m_badContentLength, c.bad);
  }
  // A missing field and an unreadable one both give a length of -1, and the mark is what tells
  // them apart.
  EXPECT_FALSE(CHttpHeader("HTTP/1.0 200 OK\r\n\r\n").m_badContentLength);
  // The record keeps its 32-bit field: a longer length reads back as the largest it holds.
  CHttpHeader loaded;
  loaded.FromBytes(CHttpHeader("HTTP/1.0 200 OK\r\nContent-Length: 4294967299\r\n\r\n").ToBytes());
  // The length 4294967299 has to come back as 2147483647. Plain truncation would give 3, which
  // looks like a valid short body.
  EXPECT_EQ(loaded.m_contentLength, INT32_MAX);
}

TEST_F(HttpHeaderTest, PrivateFieldsAreReadOnlyWhenTheCallerSaysSo) {
  // Without the second argument the private lines are left unread, so a request cannot make itself
  // internal by carrying them.
  const CHttpHeader outside(kPrivateRequest);
  EXPECT_FALSE(outside.m_hasPrecacheDepth);
  EXPECT_FALSE(outside.m_hasPrecacheClient);
  EXPECT_FALSE(outside.m_hasPrecacheMaxDepth);
  EXPECT_FALSE(outside.m_hasScheduleTime);
  // The block names 1000000000, but the unread field leaves the default, the current time.
  EXPECT_EQ(outside.m_scheduleTime, kNow);
  EXPECT_FALSE(outside.m_hasSchedulerItem);
  EXPECT_FALSE(outside.m_hasDontStore);
  EXPECT_FALSE(outside.IsInternalRequest());
  EXPECT_FALSE(outside.IsDontStore());

  const CHttpHeader internal(kPrivateRequest, CHttpHeader::PrivateFields::kRead);
  EXPECT_TRUE(internal.m_hasPrecacheDepth);
  EXPECT_EQ(internal.m_precacheDepth, "2");
  EXPECT_TRUE(internal.m_hasPrecacheClient);
  EXPECT_EQ(internal.m_precacheClient, "10.0.0.9");
  EXPECT_EQ(internal.m_precacheMaxDepth, "3");
  EXPECT_TRUE(internal.m_hasScheduleTime);
  EXPECT_EQ(internal.m_scheduleTime, 1000000000);
  EXPECT_EQ(internal.m_schedulerItem, "42");
  EXPECT_EQ(internal.m_dontStore, "1");
  EXPECT_TRUE(internal.IsDontStore());
  // This request carries a precache depth as well as schedule fields, and then it counts as
  // scheduled and not as a prefetch.
  EXPECT_TRUE(internal.IsScheduledRequest());
  EXPECT_FALSE(internal.IsPrefetchRequest());
  EXPECT_TRUE(internal.IsInternalRequest());

  const CHttpHeader prefetch(
      "GET http://a.example/ HTTP/1.0\r\nTz-Precache-Depth: 1\r\nTz-Dont-Store-to-Cache: 0\r\n\r\n",
      CHttpHeader::PrivateFields::kRead);
  // With a depth but no schedule fields the request is a prefetch.
  EXPECT_TRUE(prefetch.IsPrefetchRequest());
  EXPECT_FALSE(prefetch.IsScheduledRequest());
  EXPECT_TRUE(prefetch.m_hasDontStore);
  // The value counts and not just the presence of the field: "0" sets m_hasDontStore, yet the
  // answer is no.
  EXPECT_FALSE(prefetch.IsDontStore());
  EXPECT_FALSE(prefetch.m_hasScheduleTime);
  EXPECT_EQ(prefetch.m_scheduleTime, kNow);
}

TEST_F(HttpHeaderTest, ANewRecordAndAReparse) {
  const CHttpHeader empty;
  EXPECT_FALSE(empty.m_parsed);
  // A record that was never parsed claims status 200, so m_parsed has to be checked before the
  // status is taken as read from a block.
  EXPECT_EQ(empty.m_status, 200);
  EXPECT_EQ(empty.m_contentLength, -1);
  EXPECT_EQ(empty.m_headerLength, -1);
  EXPECT_EQ(empty.m_port, 80);
  EXPECT_EQ(empty.m_contentClass, 0u);
  EXPECT_EQ(empty.m_scheduleTime, kNow);
  EXPECT_EQ(empty.m_cachedUsedTime, kNow);
  EXPECT_EQ(empty.m_cachedStoredTime, 0);

  // A parse forgets everything of the record's previous life but its id.
  CHttpHeader header(kPrivateRequest, CHttpHeader::PrivateFields::kRead);
  // Fields from the text, fields set by the owner and the chunk state are all filled first, so
  // that each group can be seen to be reset.
  header.SetObjectId(77);
  header.m_clientAddress = "10.0.0.5";
  header.m_connectionId = 9;
  header.m_probe = true;
  header.SetCurrentChunk(3, "chunk");
  header.m_chunkIndex = 3;
  header.Parse("HTTP/1.0 200 OK\r\n\r\n");
  // The id names the record itself and not its content, so it has to survive the new parse.
  EXPECT_EQ(header.GetObjectId(), 77u);
  EXPECT_EQ(header.m_clientAddress, "");
  EXPECT_EQ(header.m_connectionId, 0u);
  EXPECT_FALSE(header.m_hasPrecacheDepth);
  EXPECT_FALSE(header.m_probe);
  EXPECT_TRUE(header.m_currentChunk.empty());
  EXPECT_EQ(header.m_currentChunkIndex, 0);
  EXPECT_EQ(header.m_chunkIndex, 0);
  EXPECT_EQ(header.m_status, 200);
  EXPECT_EQ(header.m_method, "HTTP/1.0");
}

// Four bytes, lowest first: 304 is 0x130 and becomes 30 01 00 00. The cast keeps the low 8 bits of
// each shifted value.
std::string Le32(uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}
// A text is one length byte followed by its characters, without a terminator. One byte cannot hold
// a size above 255; the longest text in the golden record has 10 bytes.
std::string Text(const std::string& text) {
  return std::string(1, static_cast<char>(text.size())) + text;
}

// Fills the record for the layout and copy tests. Its values have to match the golden bytes one by
// one, so a change here needs the same change there. Accept-Charset and the precache maximum depth
// stay unset, to show how absent fields are written.
CHttpHeader FullRecord() {
  CHttpHeader r;
  // This id must not show up in the bytes, which begin with the version.
  r.SetObjectId(0x55667788);
  r.m_method = "GET";
  r.m_path = "/a/b.html";
  r.m_hasPath = true;
  r.m_scheme = "http://";
  r.m_absolute = true;
  r.m_status = 304;
  r.m_contentLength = 1234;
  r.m_contentClass = 0x10000001;
  r.m_contentType = "text/html";
  r.m_headerLength = 321;
  r.m_hasDate = true;
  r.m_date = 784111777;
  r.m_hasLastModified = true;
  r.m_lastModified = 784108177;
  // The flag is off while the time below it is set, which shows that the value is written whatever
  // its flag says.
  r.m_hasIfModifiedSince = false;
  r.m_ifModifiedSince = 784120777;
  r.m_hasHost = true;
  r.m_host = "intranet";
  r.m_port = 81;
  r.m_hasUserAgent = true;
  r.m_userAgent = "Tester/1.0";
  r.m_hasAcceptLanguage = true;
  r.m_acceptLanguage = "de";
  r.m_hasAccept = true;
  r.m_accept = "*/*";
  r.m_hasPragma = true;
  r.m_pragma = "no-cache";
  r.m_clientAddress = "10.0.0.5";
  r.m_serverAddress = "192.0.2.7";
  r.m_hasPrecacheDepth = true;
  r.m_precacheDepth = "2";
  r.m_hasPrecacheClient = true;
  r.m_precacheClient = "Prefetch";
  r.m_parsed = true;
  r.m_hasLocation = true;
  r.m_location = "http://x/";
  r.m_hasScheduleTime = true;
  r.m_scheduleTime = 1888649377;
  r.m_transferred = 500;
  r.m_expected = 1234;
  // The top bit is set, so a mix-up of signed and unsigned on the way back would change the value.
  r.m_connectionId = 0xA1B2C3D4;
  r.m_cachedStoredTime = 58265377;
  r.m_cachedUsedTime = 31536000;
  r.m_hasCookie = true;
  r.m_cookie = "id=7";
  r.m_noCache = true;
  r.m_expires = 2114380800;
  r.m_hasExpires = true;
  r.m_hasConnection = true;
  r.m_connection = "close";
  r.m_keepAlive = false;
  r.m_hasDontStore = true;
  r.m_dontStore = "1";
  r.m_hasSchedulerItem = true;
  r.m_schedulerItem = "42";
  return r;
}

TEST_F(HttpHeaderTest, GoldenBytesHaveNoBasePart) {
  // The order is the format: nothing in the bytes names a field, so a field that is moved, added
  // or left out shifts all that follow. Flags take four bytes as 0 or 1, and times take 32 bits. A
  // field that is not set still takes its place, as Accept-Charset does with a zero flag and an
  // empty text.
  const std::string golden = Le32(1) +                                    // version
                             Text("GET") + Text("/a/b.html") + Le32(1) +  // method, path, has path
                             Text("http://") + Le32(1) +                  // scheme, absolute
                             Le32(304) + Le32(1234) + Le32(0x10000001) +  // status, length, class
                             Text("text/html") + Le32(321) +              // type, header length
                             Le32(1) + Le32(784111777) +                  // Date
                             Le32(1) + Le32(784108177) +                  // Last-Modified
                             Le32(0) + Le32(784120777) +                  // If-Modified-Since
                             Le32(1) + Text("intranet") + Le32(81) +      // host, port
                             Le32(1) + Text("Tester/1.0") +               // User-Agent
                             Le32(1) + Text("de") +                       // Accept-Language
                             Le32(0) + Text("") +                         // Accept-Charset
                             Le32(1) + Text("*/*") +                      // Accept
                             Le32(1) + Text("no-cache") +                 // Pragma
                             Text("10.0.0.5") + Text("192.0.2.7") +       // client, server
                             Le32(1) + Text("2") +                        // precache depth
                             Le32(1) + Text("Prefetch") +                 // precache client
                             Le32(0) + Text("") +                         // precache max depth
                             Le32(1) +                                    // parsed
                             Le32(1) + Text("http://x/") +                // Location
                             Le32(1) + Le32(1888649377) +                 // schedule time
                             Le32(500) + Le32(1234) + Le32(0xA1B2C3D4) +  // progress, connection
                             Le32(58265377) + Le32(31536000) +            // cached stored, used
                             Le32(1) + Text("id=7") + Le32(1) +           // Cookie, no-cache
                             Le32(2114380800) + Le32(1) +                 // Expires, then its flag
                             Le32(1) + Text("close") + Le32(0) +          // Connection, keep-alive
                             Le32(1) + Text("1") +                        // dont-store
                             Le32(1) + Text("42");                        // scheduler item
  const CHttpHeader record = FullRecord();
  EXPECT_EQ(record.ToBytes(), golden);

  // Managers make the record by its class name and read the same order back; the id comes
  // from the message header.
  auto read = testsupport::RecordByName("CHttpHeader", golden, 12);
  // An assertion and not an expectation, because the pointer is used right after it.
  ASSERT_NE(read, nullptr);
  // The record stays owned by read; this pointer is just a view of it as its real class.
  auto* header = dynamic_cast<CHttpHeader*>(read.get());
  ASSERT_NE(header, nullptr);
  // The id is the 12 passed in, not the 0x55667788 of the record that FullRecord builds.
  EXPECT_EQ(header->GetObjectId(), 12u);
  EXPECT_EQ(header->ToBytes(), golden);
  EXPECT_EQ(header->m_connectionId, 0xA1B2C3D4u);
  EXPECT_EQ(header->m_expires, 2114380800);
  EXPECT_EQ(header->GetUrl(), "http://intranet:81/a/b.html");

  // The last text "42" still announces two bytes but only one is left, so reading has to throw and
  // not return a shortened value.
  EXPECT_THROW(CHttpHeader().FromBytes(golden.substr(0, golden.size() - 1)), tz::ArchiveError);
}

TEST_F(HttpHeaderTest, CopiesCarryTheSerializedFieldsOnly) {
  // Serialized fields and run-time state are both filled, so that the test can show which of them
  // a copy takes over.
  CHttpHeader source = FullRecord();
  source.m_probe = true;
  source.SetCurrentChunk(2, "data");
  source.m_chunkIndex = 2;

  const CHttpHeader copy(source);
  // Comparing the bytes covers all serialized fields at once, but it says nothing about those
  // outside the format, which are checked one by one below.
  EXPECT_EQ(copy.ToBytes(), source.ToBytes());
  EXPECT_FALSE(copy.m_probe);
  EXPECT_TRUE(copy.m_currentChunk.empty());
  EXPECT_EQ(copy.m_chunkIndex, 0);

  // The target already holds a parsed request, so its old path shows whether the assignment
  // replaces what was there.
  CHttpHeader assigned("GET /other HTTP/1.0\r\n\r\n");
  assigned = source;
  EXPECT_EQ(assigned.ToBytes(), source.ToBytes());
  EXPECT_EQ(assigned.m_path, "/a/b.html");
}

TEST_F(HttpHeaderTest, UrlOfRecordsBuiltByHand) {
  CHttpHeader header;
  header.m_scheme = "http://";
  header.m_host = "a.example";
  header.m_path = "http://b.example/p/q";  // a path that is itself a URL keeps its path part
  // The scheme and host of the path are dropped in favour of the record's own, and the default
  // port 80 is not written.
  EXPECT_EQ(header.GetUrl(), "http://a.example/p/q");
  header.m_path = "http://b.example";
  // The URL in the path has no path part of its own, so what remains is a single slash.
  EXPECT_EQ(header.GetUrl(), "http://a.example/");
  header.m_path = "rel";
  header.m_port = 8080;
  // "rel" has no leading slash and gets one; otherwise it would run into the port as "8080rel".
  EXPECT_EQ(header.GetUrl(), "http://a.example:8080/rel");
}

}  // namespace
