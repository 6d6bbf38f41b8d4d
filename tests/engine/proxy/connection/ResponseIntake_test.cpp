/*
 * Checks how the start of a server response is held back until it can be judged, and how its body
 * is then counted and found fit to keep. Hold joins incoming pieces and hands them over as one
 * string, Begin reads that string, Pass and AddTransferred follow the chunks, and Reset clears the
 * begun state and the expected length.
 */
#include "engine/proxy/connection/ResponseIntake.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/proxy/records/HttpHeader.h"

namespace {

TEST(ResponseIntakeTest, HeaderBlocksAreHeldUntilTheyEnd) {
  const struct {
    const char* name;
    std::string held;
    // True while more bytes are needed. An open 404 or 302 block goes on at once, and so does text
    // that reaches the bound without a header end, which keeps the held start from growing without
    // limit.
    bool awaits;
  } cases[] = {
      {"a header block still open", "HTTP/1.0 200 OK\r\nContent-Len", true},
      {"nothing yet", "", true},
      {"a status line cut short", "HTTP/1.", true},
      {"an ended block", "HTTP/1.0 200 OK\r\n\r\n", false},
      {"an ended block with bare line feeds", "HTTP/1.0 200 OK\n\n", false},
      {"an error status goes on at once", "HTTP/1.0 404 Not Found\r\nServer: x", false},
      {"a redirect goes on at once", "HTTP/1.0 302 Found\r\nLoc", false},
      {"no header block past the bound", std::string(CResponseIntake::kMaxHeldResponseBytes, 'x'), false},
      {"just under the bound", std::string(CResponseIntake::kMaxHeldResponseBytes - 1, 'x'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CResponseIntake::AwaitsHeaderEnd(c.held), c.awaits);
  }
}

TEST(ResponseIntakeTest, FirstChunkIsTheWholeHeldStart) {
  CResponseIntake intake;
  std::string first;
  EXPECT_FALSE(intake.Hold("HTTP/1.0 200 OK\r\nContent-", &first));
  EXPECT_FALSE(intake.Hold("Length: 5\r\n", &first));
  // The blank line is split over two pieces, so its end is found only by looking at the joined
  // text.
  ASSERT_TRUE(intake.Hold("\r\nabc", &first));
  EXPECT_EQ(first, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nabc");
  EXPECT_TRUE(intake.TakeHeld().empty());

  // Without a cache nothing is stored; the counts follow the body.
  const CHttpHeader request("GET http://a.test/x HTTP/1.0\r\n\r\n");
  intake.Begin(first, "127.0.0.1", request, false, nullptr);
  EXPECT_TRUE(intake.IsBegun());
  EXPECT_EQ(intake.Response().m_status, 200);
  EXPECT_EQ(intake.Response().m_serverAddress, "127.0.0.1");
  EXPECT_EQ(intake.Expected(), 5);
  EXPECT_EQ(intake.Transferred(), 3);
  CHttpHeader counted = request;
  intake.Pass(first, counted);
  // The count is raised before the chunk is passed: 3 body bytes from Begin plus 2 make 5, and
  // Pass does not add them again.
  intake.AddTransferred(2);
  intake.Pass("de", counted);
  EXPECT_EQ(counted.m_transferred, 5u);
  EXPECT_EQ(counted.m_expected, 5u);
  EXPECT_EQ(intake.Response().m_currentChunkIndex, 1);
  EXPECT_FALSE(intake.End(counted, true));  // nothing was stored
  intake.Reset();
  EXPECT_FALSE(intake.IsBegun());
  EXPECT_EQ(intake.Expected(), 0);
}

TEST(ResponseIntakeTest, CacheableStatusesAndCompleteness) {
  EXPECT_TRUE(CResponseIntake::IsCacheableStatus(200, false));
  EXPECT_TRUE(CResponseIntake::IsCacheableStatus(301, true));
  EXPECT_TRUE(CResponseIntake::IsCacheableStatus(302, true));
  EXPECT_TRUE(CResponseIntake::IsCacheableStatus(404, false));
  EXPECT_FALSE(CResponseIntake::IsCacheableStatus(404, true));  // a prefetch keeps no missing page
  EXPECT_FALSE(CResponseIntake::IsCacheableStatus(304, false));
  EXPECT_FALSE(CResponseIntake::IsCacheableStatus(500, false));

  EXPECT_TRUE(CResponseIntake::IsCommittable(10, 10));
  // Too many bytes disqualify a copy just as too few do.
  EXPECT_FALSE(CResponseIntake::IsCommittable(10, 9));
  EXPECT_FALSE(CResponseIntake::IsCommittable(10, 11));
  EXPECT_FALSE(CResponseIntake::IsCommittable(0, 0));  // nothing announced, nothing known
}

}  // namespace
