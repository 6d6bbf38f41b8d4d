// Number formatting (an English locale, set by the test's environment), host addresses and
// the parse of received messages.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>

#include "TzOrrery/session/HostAddress.h"
#include "common/client/NumberFormat.h"
#include "common/client/TzMessage.h"
#include "platform/net/SocketError.h"

namespace {

TEST(NumberFormat, GroupsOfThreeWithTheLocaleSeparatorsAndNegativesInParentheses) {
  EXPECT_EQ(FormatGroupedInteger(0), "0");
  EXPECT_EQ(FormatGroupedInteger(999), "999");
  EXPECT_EQ(FormatGroupedInteger(1234567), "1,234,567");
  EXPECT_EQ(FormatGroupedInteger(-1234), "(1,234)");
  // INT32_MIN has no positive int32_t counterpart, so the magnitude has to be taken in a wider or
  // unsigned type before it is grouped.
  EXPECT_EQ(FormatGroupedInteger(INT32_MIN), "(2,147,483,648)");
  EXPECT_EQ(FormatGroupedReal(0.5, 2), "0.50");
  EXPECT_EQ(FormatGroupedReal(1234567.891, 1), "1,234,567.9");
  EXPECT_EQ(FormatGroupedReal(-1234.5, 2), "(1,234.50)");
  // The sign is judged after rounding: -0.001 to two places is zero, so it gets no parentheses,
  // while -1234.5 keeps them.
  EXPECT_EQ(FormatGroupedReal(-0.001, 2), "0.00");
  EXPECT_EQ(FormatGroupedReal(12.0, 0), "12");
  // Counts pass 32 bits exactly, never as a negative number.
  EXPECT_EQ(FormatGroupedCount(0), "0");
  EXPECT_EQ(FormatGroupedCount(2147483648u), "2,147,483,648");
  EXPECT_EQ(FormatGroupedCount(UINT64_MAX), "18,446,744,073,709,551,615");
  // Another locale's separators.
  EXPECT_EQ(FormatGroupedReal(1234567.25, 2, ".", ","), "1.234.567,25");
  // The separator is a string, not a single char: C2 A0 is the UTF-8 no-break space, two bytes
  // long. The expected literal is split because a hex escape would otherwise swallow the zeros
  // that follow it.
  EXPECT_EQ(FormatGroupedInteger(1000, "\xC2\xA0"),
            "1\xC2\xA0"
            "000");
}

TEST(HostAddress, DottedAddressesAsTheyStandAndUnresolvedNamesEmpty) {
  EXPECT_EQ(FormatHostAddress("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(FormatHostAddress("10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(FormatHostAddress("localhost"), "127.0.0.1");
  int error = 0;
  // Failure comes back as the all-ones address, with the reason in the optional second argument.
  // FormatHostAddress turns the same failure into an empty string.
  EXPECT_EQ(ResolveHostAddress("", &error), 0xFFFFFFFFu);
  EXPECT_EQ(error, tz::kWsaeInval);
  EXPECT_EQ(FormatHostAddress(""), "");
  EXPECT_EQ(FormatHostAddress("no such host"), "");
  // The address is in network byte order, ready for a socket address structure, hence htonl on the
  // expected value.
  EXPECT_EQ(ResolveHostAddress("127.0.0.1"), htonl(0x7F000001));
}

TEST(TzMessage, ParsesCodeIdFlagAndText) {
  struct Case {
    std::string payload;
    int32_t code;
    uint32_t id;
    int32_t ok;
    std::string text;
  };
  // Explicit lengths keep the zero bytes in the payloads. Missing fields read as 0 or empty. A
  // third field that is neither + nor - stays part of the text, so "6 1 x rest" gives flag 0 and
  // text "x rest". A code too large for its type reads as 0 and the fields after it still parse.
  const Case cases[] = {
      {std::string("49 1 +\0", 7), 49, 1, 1, ""},
      {std::string("58 16 + Disk full\0", 18), 58, 16, 1, "Disk full"},
      {std::string("36 1 + 1 3.0.1\0", 15), 36, 1, 1, "1 3.0.1"},
      {std::string("66 915148800\0", 13), 66, 915148800, 0, ""},
      {std::string("28 7 - CSite \0", 14), 28, 7, 0, "CSite "},
      {std::string("24", 2), 24, 0, 0, ""},
      {std::string("6 1 x rest", 10), 6, 1, 0, "x rest"},
      {std::string("5 4000000000 + big", 18), 5, 4000000000u, 1, "big"},
      // The text ends at the first zero byte: a record's bytes are never text.
      {std::string("26 9 + CSite \0"
                   "26 1 + Other",
                   25),
       26, 9, 1, "CSite "},
      {std::string("99999999999999999999 1 + x", 27), 0, 1, 1, "x"},
      {std::string(""), 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    const CTzMessage message(c.payload);
    EXPECT_EQ(message.GetCode(), c.code) << c.payload;
    EXPECT_EQ(message.GetId(), c.id) << c.payload;
    EXPECT_EQ(message.GetOk(), c.ok) << c.payload;
    EXPECT_EQ(message.GetText(), c.text) << c.payload;
    // The raw payload stays whole, including bytes after the zero byte that ends the text; binary
    // records are read from there.
    EXPECT_EQ(message.GetRaw(), c.payload);
  }
}

TEST(TzMessage, NameAndValueSplitAtTheFirstBlankAndMatchByTheWholeName) {
  CTzMessage value(std::string("11 1 + PrefetchEnabled 1 2\0", 27));
  // The split is a separate step that must come before GetName, GetValue or NameIs. Later blanks
  // stay in the value, so "1 2" survives.
  value.SplitNameValue();
  EXPECT_EQ(value.GetName(), "PrefetchEnabled");
  EXPECT_EQ(value.GetValue(), "1 2");
  EXPECT_TRUE(value.NameIs("PrefetchEnabled"));
  EXPECT_FALSE(value.NameIs("Prefetch"));
  EXPECT_FALSE(value.NameIs("PrefetchEnabledX"));

  // Without a blank there is nothing to split, and the lone word is not taken as a name.
  CTzMessage bare(std::string("6 1 + Port\0", 11));
  bare.SplitNameValue();
  EXPECT_EQ(bare.GetName(), "");
  EXPECT_EQ(bare.GetValue(), "");
}

}  // namespace
