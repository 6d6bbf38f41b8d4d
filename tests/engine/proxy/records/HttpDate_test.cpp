#include "engine/proxy/records/HttpDate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "engine/proxy/records/HttpHeader.h"

namespace {

// 1994-11-06 08:49:37 UTC, the example date of the HTTP documents.
constexpr int64_t kExample = 784111777;

std::string BerlinZone() {
  struct stat info {};
  if (::stat("/usr/share/zoneinfo/Europe/Berlin", &info) == 0) return "Europe/Berlin";
  return "CET-1CEST,M3.5.0,M10.5.0/3";
}

// Runs each case under UTC and under a zone with daylight saving: header dates are UTC
// readings, so the zone must change nothing.
class HttpDateZoneTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string zone = std::string(GetParam()) == "berlin" ? BerlinZone() : "UTC";
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
    // The zone really is in force: a summer noon in Berlin is 10:00 UTC.
    const time_t summerNoonUtc = 1719835200;  // 2024-07-01 12:00:00 UTC
    tm local{};
    ::localtime_r(&summerNoonUtc, &local);
    ASSERT_EQ(local.tm_hour, std::string(GetParam()) == "berlin" ? 14 : 12);
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }
};

struct DateCase {
  const char* text;
  bool ok;
  int64_t time;
};

TEST_P(HttpDateZoneTest, ParsesTheThreeFormsAndRejectsTheRest) {
  const DateCase cases[] = {
      // The three forms.
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, kExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, kExample},
      {"Sun Nov  6 08:49:37 1994", true, kExample},
      {"Sun, 06 Nov 1994 08:49:37", true, kExample},
      // Zone offsets: moved back by a positive one, forward by a negative one.
      {"Sun, 06 Nov 1994 08:49:37 +0100", true, kExample - 3600},
      {"Sun, 06 Nov 1994 08:49:37 0100", true, kExample - 3600},
      {"Sun, 06 Nov 1994 08:49:37 -0230", true, kExample + 9000},
      {"Sun, 06 Nov 1994 08:49:37 +1200", true, kExample - 43200},
      {"Sun, 06 Nov 1994 08:49:37 +1201", true, kExample},  // above 720 minutes counts as 0
      // Two-digit years, and the range the record's 32-bit times hold.
      {"Tue, 06-Nov-29 08:49:37 GMT", true, 1888649377},    // 2029
      {"Sat, 06-Nov-30 08:49:37 GMT", true, 58265377},      // 1930, held to 1971
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 31536000},    // 1971-01-01
      {"Fri, 01 Jan 2100 00:00:00 GMT", true, 2114380800},  // 2037-01-01
      {"Tue, 29 Feb 2000 12:00:00 GMT", true, 951825600},
      // Hours that do not exist or exist twice in Berlin's local time.
      {"Sun, 31 Mar 2024 02:30:00 GMT", true, 1711852200},
      {"Sun, 27 Oct 2024 02:30:00 GMT", true, 1729996200},
      {"Sun Oct 27 02:30:00 2024", true, 1729996200},
      // Not dates.
      {"0", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {"Sun, 06 Nov 1994 24:00:00 GMT", false, 0},
      {"Sun, 06 Nov 1994 08:60:00 GMT", false, 0},
      {"Sun, 06 Nov 1994 08:49:60 GMT", false, 0},
      {"Sun, 06 Nov 1994 8:49:37 GMT", false, 0},
      {"Sun, 32 Nov 1994 08:49:37 GMT", false, 0},
      {"Sun, 00 Nov 1994 08:49:37 GMT", false, 0},
      {"Sun, 06 nov 1994 08:49:37 GMT", false, 0},  // months are case sensitive
      {"Sun, 06 Nob 1994 08:49:37 GMT", false, 0},
      {"Sun Nov  6 08:49 1994", false, 0},
      {"Sun Nov  6 08:49:37", false, 0},
      {"Sun, 06 Nov", false, 0},
      {"Sun,06 Nov 1994 08:49:37 GMT", false, 0},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t time = -12345;
    EXPECT_EQ(ParseHttpDate(c.text, &time), c.ok);
    EXPECT_EQ(time, c.ok ? c.time : -12345);
  }
}

TEST_P(HttpDateZoneTest, HeaderDateFieldsAreUtc) {
  const CHttpHeader response(
      "HTTP/1.0 200 OK\r\n"
      "Date: Sun, 06 Nov 1994 08:49:37 +0100\r\n"
      "Last-Modified: Sunday, 06-Nov-94 08:49:37 GMT\r\n"
      "Expires: 0\r\n"
      "\r\n");
  EXPECT_TRUE(response.m_hasDate);
  EXPECT_EQ(response.m_date, kExample - 3600);  // 07:49:37 GMT
  EXPECT_TRUE(response.m_hasLastModified);
  EXPECT_EQ(response.m_lastModified, kExample);
  EXPECT_FALSE(response.m_hasExpires);

  const CHttpHeader request(
      "GET /x HTTP/1.0\r\n"
      "If-Modified-Since: Sun Oct 27 02:30:00 2024\r\n"
      "Expires: Sun, 31 Mar 2024 02:30:00 GMT\r\n"
      "\r\n");
  EXPECT_TRUE(request.m_hasIfModifiedSince);
  EXPECT_EQ(request.m_ifModifiedSince, 1729996200);
  EXPECT_TRUE(request.m_hasExpires);
  EXPECT_EQ(request.m_expires, 1711852200);
}

TEST_P(HttpDateZoneTest, FormatsUtcWithEnglishNamesAndReadsItBack) {
  EXPECT_EQ(FormatHttpDate(kExample), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(951825600), "Tue, 29 Feb 2000 12:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(1711852200), "Sun, 31 Mar 2024 02:30:00 GMT");
  EXPECT_EQ(FormatHttpDate(2145916799), "Thu, 31 Dec 2037 23:59:59 GMT");
  // Every written date reads back as itself, across leap years and both daylight-saving
  // changes of every year in the range.
  for (int64_t time = 31536000; time < 2145916800; time += 7 * 3600 + 13 * 60 + 17) {
    int64_t read = 0;
    ASSERT_TRUE(ParseHttpDate(FormatHttpDate(time), &read)) << FormatHttpDate(time);
    ASSERT_EQ(read, time) << FormatHttpDate(time);
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, HttpDateZoneTest, ::testing::Values("utc", "berlin"));

}  // namespace
