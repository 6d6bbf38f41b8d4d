/*
 * Checks the translation of errno values to Winsock error numbers, first with a table of pairs run
 * through one loop, then constant by constant. The numbers are written out as literals in both
 * tests, so a wrong value in the header cannot agree with itself.
 */
#include "platform/net/SocketError.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(SocketError, ErrnoValuesMapToTheirWinsockNumbers) {
  struct Case {
    int errnoValue;
    int expected;
  };
  // The mapping cannot be turned round, because several errno values share a result: ECONNRESET
  // and EPIPE both give 10054, ENOBUFS and ENOMEM both give 10055. On Linux EAGAIN and EWOULDBLOCK
  // are the same number, so one switch cannot have a case label for both.
  const Case cases[] = {
      {0, 0},
      {EAGAIN, 10035},
      {EWOULDBLOCK, 10035},
      {EINPROGRESS, 10036},
      {EALREADY, 10037},
      {ENOTSOCK, 10038},
      {EMSGSIZE, 10040},
      {EAFNOSUPPORT, 10047},
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {ENETDOWN, 10050},
      {ENETUNREACH, 10051},
      {ECONNABORTED, 10053},
      {ECONNRESET, 10054},
      {EPIPE, 10054},
      {ENOBUFS, 10055},
      {ENOMEM, 10055},
      {EISCONN, 10056},
      {ENOTCONN, 10057},
      {ESHUTDOWN, 10058},
      {ETIMEDOUT, 10060},
      {ECONNREFUSED, 10061},
      {EHOSTUNREACH, 10065},
      {EINVAL, 10022},
      {EMFILE, 10024},
      {ENFILE, 10024},
      {EACCES, 10013},
      {EPERM, 10013},
      {EBADF, 10009},
      {EINTR, 10004},
      {EOPNOTSUPP, 10045},
      // No socket error of their own.
      {ENOENT, tz::kWsaSysCallFailure},
      {EIO, tz::kWsaSysCallFailure},
      {ENODATA, tz::kWsaSysCallFailure},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tz::SocketErrorFromErrno(c.errnoValue), c.expected) << "errno " << c.errnoValue;
  }
}

TEST(SocketError, NamedConstantsCarryTheWinsockNumbers) {
  EXPECT_EQ(tz::kWsaeWouldBlock, 10035);
  EXPECT_EQ(tz::kWsaeConnReset, 10054);
  EXPECT_EQ(tz::kWsaeConnRefused, 10061);
  EXPECT_EQ(tz::kWsaeTimedOut, 10060);
  EXPECT_EQ(tz::kWsaeConnAborted, 10053);
  EXPECT_EQ(tz::kWsaeNotConn, 10057);
  EXPECT_EQ(tz::kWsaeAddrInUse, 10048);
  EXPECT_EQ(tz::kWsaeHostUnreach, 10065);
  EXPECT_EQ(tz::kWsaeNetUnreach, 10051);
  EXPECT_EQ(tz::kWsaeShutdown, 10058);
}

}  // namespace
