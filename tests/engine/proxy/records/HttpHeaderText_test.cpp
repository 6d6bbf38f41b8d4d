/*
 * Checks the free functions that read and edit raw HTTP header text: where a header block ends,
 * where its lines end, what a named field holds, and which status or content class the text gives.
 * Tables of fixed blocks pin single results, while the header end and the field lookup are also
 * compared with slow, plain models written inside the tests. The split field lines are in turn
 * held to the byte scan, so a change to the lookup rule has to reach both. Several out parameters
 * start with a marker value, which shows whether a call wrote to them.
 */
#include "engine/proxy/records/HttpHeaderText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HttpHeaderTextTest, HeaderEndIsTheEarliestEndOfAnySeparator) {
  // The end is the offset just past the blank line, so the first block gives 14 + 2 + 7 + 4 = 27,
  // and -1 means that no blank line has arrived. The separator is the byte length of the sequence
  // that ended the header.
  struct Case {
    std::string block;
    std::ptrdiff_t end;
    size_t separator;
  };
  const Case cases[] = {
      {"GET / HTTP/1.0\r\nHost: a\r\n\r\nbody", 27, 4},
      {"GET / HTTP/1.0\nHost: a\n\nbody", 24, 2},
      {"GET / HTTP/1.0\rHost: a\r\rbody", 24, 2},
      {"GET / HTTP/1.0\n\r\n\rbody", 18, 4},
      // "\n\n" inside a "\r\n" block ends it earlier than the later "\r\n\r\n".
      {"GET / HTTP/1.0\r\nA: b\n\nC: d\r\n\r\n", 22, 2},
      {"GET / HTTP/1.0\r\n\r\n", 18, 4},
      {"GET / HTTP/1.0\r\nHost: a\r\n", -1, 0},
      {"GET / HTTP/1.0\r\nHost: a\r\n\r", -1, 0},
      {"", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.block));
    // No separator is 99 bytes long. When no end is found the value has to stay 99, which shows
    // that the out parameter is written on success only.
    size_t separator = 99;
    EXPECT_EQ(FindHeaderEnd(c.block, &separator), c.end);
    EXPECT_EQ(separator, c.end < 0 ? 99 : c.separator);
  }
  EXPECT_EQ(FindHeaderEnd("A\r\n\r\n"), 5);  // without the length out
}

// The earliest end over each separator's first occurrence, whatever mix of line breaks a
// block has and wherever it ends: every block of up to eight bytes of "\r", "\n" and "a",
// each also followed by a body without line breaks, against the four searches it stands for.
TEST(HttpHeaderTextTest, HeaderEndOfEveryShortMixOfLineBreaksIsTheEarliestSeparatorEnd) {
  // The last two bytes of the four separators all differ, so no two of them can end at the same
  // offset and their order in the array decides nothing.
  const auto fourSearches = [](std::string_view buffer, size_t* length) {
    const std::string_view separators[] = {"\r\n\r\n", "\n\r\n\r", "\n\n", "\r\r"};
    size_t best = std::string_view::npos;
    for (std::string_view separator : separators) {
      const size_t at = buffer.find(separator);
      if (at != std::string_view::npos && at + separator.size() < best) {
        best = at + separator.size();
        *length = separator.size();
      }
    }
    return best == std::string_view::npos ? std::ptrdiff_t{-1} : static_cast<std::ptrdiff_t>(best);
  };
  // Each block is a base-3 number over these symbols: size is its digit count and code its value,
  // lowest digit first. For size 2, code 5 has the digits 2 and 1, which makes the block "a\n".
  const char alphabet[] = {'\r', '\n', 'a'};
  int blocks = 0;
  for (size_t size = 0; size <= 8; ++size) {
    size_t count = 1;
    for (size_t i = 0; i < size; ++i) count *= 3;
    for (size_t code = 0; code < count; ++code) {
      std::string block;
      for (size_t i = 0, rest = code; i < size; ++i, rest /= 3) block += alphabet[rest % 3];
      // The tail cannot complete a separator, so both buffers must give the same result. When
      // there is no end, it makes the search run 5000 bytes beyond the last line break.
      for (const std::string& buffer : {block, block + std::string(5000, 'b')}) {
        size_t expectedLength = 0;
        size_t length = 0;
        const std::ptrdiff_t expected = fourSearches(buffer, &expectedLength);
        ASSERT_EQ(FindHeaderEnd(buffer, &length), expected) << testing::PrintToString(block);
        if (expected >= 0) {
          ASSERT_EQ(length, expectedLength) << testing::PrintToString(block);
        }
        ++blocks;
      }
    }
  }
  // The counts 3^0 to 3^8 add up to (3^9 - 1) / 2 = 9841, and each block is tried in two buffers.
  // This catches a loop that silently skips cases.
  EXPECT_EQ(blocks, 2 * 9841);
}

TEST(HttpHeaderTextTest, SearchesAndLineEnds) {
  // The result is the offset of the match: "Proxy-Connection:" takes 17 bytes and the blank one
  // more, hence 18.
  EXPECT_EQ(FindNoCase("Proxy-Connection: Keep-Alive", "KEEP-alive"), 18);
  EXPECT_EQ(FindNoCase("abc", "abcd"), -1);
  EXPECT_EQ(FindNoCase("abc", "x"), -1);
  EXPECT_EQ(FindNoCase("abc", ""), 0);
  // A line ends at the offset of its first break byte, here the "\r" at 14 and not the "\n" behind
  // it.
  EXPECT_EQ(FindLineEnd("GET / HTTP/1.0\r\n"), 14);
  EXPECT_EQ(FindLineEnd("abc\ndef"), 3);
  EXPECT_EQ(FindLineEnd("abc"), -1);
}

TEST(HttpHeaderTextTest, FieldNamesMatchOnlyAtLineStartsInsideTheHeader) {
  // The lines before "host:good.example " hold the name in the request target, at the end of a
  // longer name and inside a value, and none of these is a field line of that name. The second
  // Host line shows that the first match wins.
  const std::string block =
      "GET /host: HTTP/1.0\r\n"
      "X-Forwarded-Host: evil.example\r\n"
      "Referer: http://a/?Host: evil\r\n"
      "host:good.example \r\n"
      "Host: second.example\r\n"
      "Empty:\r\n"
      "\r\n"
      "Cookie: in-the-body\r\n";
  std::string value = "stale";
  EXPECT_TRUE(GetFieldValue("Host:", block, &value));
  EXPECT_EQ(value, "good.example ");  // first line only, leading blanks skipped, no blank needed
  EXPECT_TRUE(GetFieldValue("Empty:", block, &value));
  EXPECT_EQ(value, "");
  // This name does stand at a line start, but behind the blank line, where the body begins.
  EXPECT_FALSE(GetFieldValue("Cookie:", block, &value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(GetFieldValue("GET", block, &value));  // the request line is no field

  // Without a blank line yet, the field area is the first 64 KiB.
  std::string open = "GET / HTTP/1.0\r\n" + std::string(kMaxHeaderBlockBytes, 'x') + "\r\nHost: late\r\n";
  // The Host line starts 16 + kMaxHeaderBlockBytes + 2 bytes into the block, beyond the area that
  // is searched.
  EXPECT_FALSE(GetFieldValue("Host:", open, &value));
  EXPECT_TRUE(GetFieldValue("Host:", "GET / HTTP/1.0\nHost: lf\n", &value));
  EXPECT_EQ(value, "lf");
}

// Any mix of line breaks (CR, LF, CRLF, blank lines) finds the same field line as a plain
// byte-by-byte reading of "a line start that begins with the name, never the first line".
TEST(HttpHeaderTextTest, FieldLinesAreFoundAfterEveryKindOfLineBreak) {
  const auto reference = [](std::string_view area, std::string_view name, std::string* value) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
    // Position 0 has no break before it, so starting at 1 is what leaves out the first line.
    for (size_t pos = 1; pos + name.size() <= area.size(); ++pos) {
      // In "\r\n" the "\n" also follows a break, but being a break itself it starts no line. The
      // same test passes over blank lines.
      if (!isBreak(area[pos - 1]) || isBreak(area[pos])) continue;
      size_t i = 0;
      while (i < name.size() && lower(area[pos + i]) == lower(name[i])) ++i;
      if (i != name.size()) continue;
      // The value loses its leading blanks and is cut at the next break. If nothing but blanks is
      // left, the search gives npos, which min limits to the length of the rest, and the value is
      // empty.
      std::string_view rest = area.substr(pos + name.size());
      rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
      *value = std::string(rest.substr(0, rest.find_first_of("\r\n")));
      return true;
    }
    value->clear();
    return false;
  };
  // These symbols can spell "Host:" in mixed case and also near misses of it. The array has no
  // terminator, so sizeof gives exactly the 10 symbols.
  static constexpr char kAlphabet[] = {'\r', '\n', 'h', 'H', 'o', 's', 't', ':', ' ', 'x'};
  // The fixed seed gives the same areas in every run, so a failing round can be repeated.
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after a few steps, the lowest one simply
    // alternating, so they are dropped before the modulo.
    return seed >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string area;
    const size_t length = next() % 48;
    for (size_t i = 0; i < length; ++i) area += kAlphabet[next() % sizeof(kAlphabet)];
    std::string expected = "unset";
    std::string value = "unset";
    const bool found = reference(area, "Host:", &expected);
    ASSERT_EQ(GetFieldValueInArea("Host:", area, &value), found) << testing::PrintToString(area);
    ASSERT_EQ(value, expected) << testing::PrintToString(area);
  }
  // The rounds above search a ready-made area; these cases pass a whole block to GetFieldValue,
  // which has to limit the search itself.
  struct Case {
    const char* block;
    const char* value;  // null: not found
  };
  const Case cases[] = {
      {"GET / HTTP/1.0\rHost: cr\r\r", "cr"},
      {"GET / HTTP/1.0\r\nA: 1\rHost: after-cr\r\n\r\n", "after-cr"},
      {"GET / HTTP/1.0\n\rHost: lf-cr\n\n", "lf-cr"},
      {"Host: first-line-only\r\n\r\n", nullptr},
      {"GET / HTTP/1.0\r\nX-Host: no\r\nhOsT:yes\r\n\r\n", "yes"},
      {"GET / HTTP/1.0\r\nHost", nullptr},
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(GetFieldValue("Host:", c.block, &value), c.value != nullptr) << testing::PrintToString(c.block);
    if (c.value != nullptr) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// The split lines answer every lookup as the byte scan does, whatever the line breaks.
TEST(HttpHeaderTextTest, SplitFieldLinesAnswerAsTheScanOfTheBlock) {
  // Seventy numbered fields and a closing Host make a long list, looked up at its first,
  // seventieth and last entry.
  std::string many = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 70; ++i) many += "X-" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
  many += "Host: last\r\n\r\n";
  const std::string blocks[] = {
      "GET http://a/ HTTP/1.1\r\nHost: a\r\nhost: second\r\nAccept:\r\nAccept-Language: \t en\r\n\r\n",
      "HTTP/1.0 200 OK\nContent-type: text/html\rDate: x\n\rVary:  *  \r\n\r\n",
      "Host: first line is no field\r\nHost: b\r\n\r\n",
      "\r\nHost: after a leading break\r\n\r\n",
      "GET / HTTP/1.0\r\nX-Host: no\r\n Host: folded\r\nHost:b:80\r\nHost",
      many,
  };
  // Names without a colon are included on purpose: "Accept-" ends in the middle of
  // "Accept-Language:", and the split lines must treat such a prefix, and the empty name, just as
  // the scan does.
  const char* names[] = {
      "Host:", "host:", "Accept:", "Accept-Language:", "Content-type:", "Date:", "Vary:",       "X-69:",
      "X-0:",  "Host",  "",        "Missing:",         "Accept-",       "X-",    "Content-type"};
  for (const std::string& block : blocks) {
    const std::string_view area = HeaderFieldArea(block);
    const CHeaderFieldLines lines(area);
    for (const char* name : names) {
      SCOPED_TRACE(block.substr(0, 40) + " / " + name);
      std::string scanned = "unset";
      std::string split = "unset";
      EXPECT_EQ(lines.Get(name, &split), GetFieldValueInArea(name, area, &scanned));
      EXPECT_EQ(split, scanned);
    }
  }
}

TEST(HttpHeaderTextTest, StatusOfRawText) {
  struct Case {
    const char* block;
    int32_t status;
  };
  // The protocol name is accepted in all capitals or all small letters, but not as "Http". A
  // missing, zero, non-numeric or overflowing number gives -1, and so does one on the second line.
  // Status 100 also gives -1, while 101 is reported as it is.
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", 200},
      {"http/1.0 404 Not Found\r\n", 404},
      {"HTTP/1.1 304 Not Modified\r\n\r\n", 304},
      {"HTTP/1.1 301", 301},
      {"HTTP/1.1 100 Continue\r\n\r\n", -1},
      {"HTTP/1.1 101 Switching Protocols\r\n\r\n", 101},
      {"HTTP/1.0 0\r\n", -1},
      {"HTTP/1.0 OK\r\n", -1},
      {"HTTP/1.0\r\n200 OK\r\n", -1},
      {"Http/1.0 200 OK\r\n", -1},
      {"GET / HTTP/1.0\r\n\r\n", -1},
      {"HTTP/1.0 99999999999999999999\r\n", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(GetStatus(c.block), c.status);
  }
  EXPECT_TRUE(IsStatus200("HTTP/1.0 200 OK\r\n"));
  EXPECT_TRUE(IsStatus404("HTTP/1.0 404 Not Found\r\n"));
  EXPECT_TRUE(IsStatus301("HTTP/1.0 301 Moved Permanently\r\n"));
  EXPECT_FALSE(IsStatus301("HTTP/1.0 302 Moved Temporarily\r\n"));
}

TEST(HttpHeaderTextTest, ContentClasses) {
  struct Case {
    const char* type;
    uint32_t contentClass;
  };
  // Parameters after the type do not change the class, but they stay in the returned type text. A
  // Content-Type that is empty or not recognised gives 0x80000000, which differs from the 0 for a
  // block without the field.
  const Case cases[] = {
      {"text/html", 0x10000001},
      {"text/html; charset=iso-8859-1", 0x10000001},
      {"image/gif", 0x2},
      {"TEXT/HTML", 0x80000000},  // the search is case sensitive
      {"text/plain", 0x10000010},
      {"text/css", 0x10000004},
      {"video/quicktime", 0x2000020},
      {"audio/basic", 0x20000008},
      {"application/java/x", 0x41000000},
      {"application/octet-stream", 0x40000000},
      {"", 0x80000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string type;
    EXPECT_EQ(
        ClassifyContentType(std::string("HTTP/1.0 200 OK\r\nContent-Type: ") + c.type + "\r\n\r\n", &type),
        c.contentClass);
    EXPECT_EQ(type, c.type);
  }
  // With no Content-Type field the old text has to be cleared, or a caller would see the type of
  // an earlier block.
  std::string type = "stale";
  EXPECT_EQ(ClassifyContentType("HTTP/1.0 200 OK\r\n\r\n", &type), 0u);
  EXPECT_EQ(type, "");
}

TEST(HttpHeaderTextTest, RemoveHeaderLine) {
  struct Case {
    const char* name;
    std::string block;
    std::string after;
  };
  const Case cases[] = {
      {"Proxy-Connection:", "GET / HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nHost: a\r\n\r\n",
       "GET / HTTP/1.0\r\nHost: a\r\n\r\n"},
      // Every occurrence and every case variant; other fields that merely contain the name stay.
      {"Proxy-Connection:",
       "GET / HTTP/1.0\r\nproxy-connection: a\r\nX-Proxy-Connection: b\r\nPROXY-CONNECTION: c\r\n\r\n",
       "GET / HTTP/1.0\r\nX-Proxy-Connection: b\r\n\r\n"},
      // The last line without a line end: the block ends where the name began.
      {"Tz-Precache-Depth:", "GET / HTTP/1.0\r\nHost: a\r\nTz-Precache-Depth: 1",
       "GET / HTTP/1.0\r\nHost: a\r\n"},
      // Line feeds alone end a line too, so the next field survives.
      {"Tz-Precache-Depth:", "GET / HTTP/1.0\nTz-Precache-Depth: 1\nHost: a\n\n",
       "GET / HTTP/1.0\nHost: a\n\n"},
      // The body is never touched.
      {"If-Modified-Since:", "POST / HTTP/1.0\r\nA: b\r\n\r\nIf-Modified-Since: x\r\n",
       "POST / HTTP/1.0\r\nA: b\r\n\r\nIf-Modified-Since: x\r\n"},
      {"If-Modified-Since:", "GET / HTTP/1.0\r\nIf-Modified-Since: x\r\n\r\nIf-Modified-Since: y\r\n",
       "GET / HTTP/1.0\r\n\r\nIf-Modified-Since: y\r\n"},
      {"Host:", "GET / HTTP/1.0\r\nA: b\r\n\r\n", "GET / HTTP/1.0\r\nA: b\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.block));
    std::string block = c.block;
    // The return value is the number of bytes removed over all matching lines, their line ends
    // included. In the first case "Proxy-Connection: Keep-Alive" and its "\r\n" make 28 + 2 = 30;
    // without a match it is 0.
    EXPECT_EQ(RemoveHeaderLine(c.name, block), c.block.size() - c.after.size());
    EXPECT_EQ(block, c.after);
  }
}

// ReadDecimal skips leading blanks, takes a sign and stops at the first other character, so "
// 42abc" reads as 42. It fails without a digit, and also when the number does not fit 64 bits.
TEST(HttpHeaderTextTest, Decimals) {
  int64_t value = 0;
  EXPECT_TRUE(ReadDecimal(" 42abc", &value));
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(ReadDecimal("-7", &value));
  EXPECT_EQ(value, -7);
  EXPECT_FALSE(ReadDecimal("", &value));
  EXPECT_FALSE(ReadDecimal("x1", &value));
  EXPECT_FALSE(ReadDecimal("+", &value));
  EXPECT_FALSE(ReadDecimal("99999999999999999999", &value));
}

}  // namespace
