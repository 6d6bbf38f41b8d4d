/*
 * Pins down how wildcard patterns, plain text search and single characters are compared. A '*'
 * stops at the first place where the literal text after it occurs and does not go back for a later
 * one, so some texts fail here that a backtracking matcher would accept. A match must use up the
 * whole text, not just a part of it. The three functions take the same ignoreCase flag, and their
 * tests agree that it folds ASCII letters alone.
 */
#include "common/records/WildcardMatch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the table. Patterns are C++ literals, so each backslash is written twice: "[\\]]x" is
// the five characters [\]]x.
struct MatchCase {
  std::string pattern;
  std::string text;
  bool ignoreCase;
  bool matches;
};

TEST(WildcardMatch, Table) {
  // Two rows traced: for "*ab*c" on "abxabc" the first '*' takes nothing because "ab" is at 0, the
  // second takes "xab", and 'c' ends the text, so it matches. For "*.gif" on "a.gif.gif" the
  // literal is found at 1, which leaves a second ".gif" unused, so it fails. Two stars in a row
  // fail in every row that has them, even on an empty text.
  const MatchCase cases[] = {
      {"*", "", false, true},
      {"*", "anything at all", false, true},
      {"", "", false, true},
      {"", "a", false, false},
      {"abc", "abc", false, true},
      {"abc", "abcd", false, false},
      {"abcd", "abc", false, false},
      {"*.gif", "a.gif", false, true},
      {"*.gif", ".gif", false, true},
      {"*.gif", "a.gif.x", false, false},
      {"*.gif", "a.gif.gif", false, false},  // first occurrence only
      {"*ab*c", "abxabc", false, true},
      {"*b?d", "abxbcd", false, false},  // the later "bcd" is not tried
      {"*b?d", "abcd", false, true},
      {"a**b", "ab", false, false},
      {"a**b", "axxb", false, false},
      {"a*?b", "axb", false, false},
      {"**", "", false, false},
      {"?", "", false, false},
      {"?", "x", false, true},
      {"??", "x", false, false},
      {"a?c", "abc", false, true},
      {"[xyz]1", "y1", false, true},
      {"[xyz]1", "w1", false, false},
      {"[a-c]", "a", false, true},
      {"[a-c]", "-", false, true},
      {"[a-c]", "c", false, true},
      {"[a-c]", "b", false, false},
      {"[abc]", "", false, false},
      {"[ab]x", "bx", false, true},
      {"[\\]]x", "]x", false, true},  // escaped ']' is a member
      {"[\\]]x", "\\x", false, false},
      {"[a\\]b]", "b", false, true},
      {"[a\\]b]", "]", false, true},
      {"[\\*]", "*", false, true},
      {"[abc", "b", false, true},  // an open set runs to the end
      {"[]", "", false, false},
      {"[AB]", "a", true, true},
      {"[AB]", "a", false, false},
      {"*[0-9]", "-", false, true},    // '*' before a set: its empty literal is found at once,
      {"*[0-9]", "x-", false, false},  // so the '*' takes nothing
      {"*\\x", "ax", false, false},    // the same before an escape
      {"*\\x", "x", false, true},
      {"*\\*", "*", false, true},
      {"a\\*b", "a*b", false, true},
      {"a\\*b", "axb", false, false},
      {"a\\*b", "a\\*b", false, false},
      {"a\\?", "a?", false, true},
      {"a\\?", "ab", false, false},
      {"a\\\\", "a\\", false, true},
      {"a\\", "a\\", false, true},  // a trailing '\' is a plain backslash
      {"a\\", "a", false, false},
      {"\\", "\\", false, true},
      {"*.GIF", "x.gif", true, true},
      {"*.GIF", "x.gif", false, false},
      {"HTTP://WWW.*", "http://www.host.com/", true, true},
      {"ab?", "ABC", true, true},
      {"ab?", "ABC", false, false},
      {"\xC4*", "\xE4x", true, false},  // only A to Z fold
      {"*.com/*", "http://a.com/b", false, true},
      {"*.com/*", "http://a.com", false, false},
  };
  for (const MatchCase& c : cases) {
    // The row is printed on failure because all rows share this one line, and EXPECT lets the
    // remaining rows run.
    EXPECT_EQ(WildcardMatch(c.pattern, c.text, c.ignoreCase), c.matches)
        << "pattern '" << c.pattern << "' text '" << c.text << "' ignoreCase " << c.ignoreCase;
  }
}

TEST(WildcardMatch, PatternsLongerThanAnyBuffer) {
  const std::string part(3000, 'k');
  EXPECT_TRUE(WildcardMatch("*" + part + "*", "xx" + part + "yy", false));
  // The '*' takes "ab", then 3000 literal characters must match in one run.
  EXPECT_TRUE(WildcardMatch("x*" + part, "xab" + part, false));
  EXPECT_FALSE(WildcardMatch("*" + part + "z", "xx" + part, false));
  const std::string longText(5000, 'q');
  EXPECT_TRUE(WildcardMatch(longText, longText, false));
  // The '?' needs a character of its own, so 5001 pattern characters cannot match 5000.
  EXPECT_FALSE(WildcardMatch(longText + "?", longText, false));
}

TEST(FindText, Cases) {
  const size_t none = std::string_view::npos;
  struct Case {
    std::string text, part;
    bool ignoreCase;
    size_t at;
  };
  // An empty part is found at 0, even in an empty text. "ab" in "aab" needs a new start at 1 after
  // the try at 0 fails, and "cd" in "abc" begins to match on the last character but must not
  // count.
  const Case cases[] = {
      {"abcabc", "bc", false, 1}, {"abcabc", "BC", false, none}, {"abcabc", "BC", true, 1},
      {"xABc", "abC", true, 1},   {"abc", "", false, 0},         {"abc", "", true, 0},
      {"", "", true, 0},          {"", "a", true, none},         {"ab", "abc", true, none},
      {"aab", "ab", true, 1},     {"abc", "c", true, 2},         {"abcd", "cd", true, 2},
      {"abc", "cd", true, none},  {"[x]", "[X]", true, 0},       {"A1", "a1", true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindText(c.text, c.part, c.ignoreCase), c.at)
        << "'" << c.part << "' in '" << c.text << "' ignoreCase " << c.ignoreCase;
  }
}

TEST(CharEquals, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(CharEquals('a', 'a', false));
  EXPECT_FALSE(CharEquals('a', 'A', false));
  EXPECT_TRUE(CharEquals('a', 'A', true));
  EXPECT_TRUE(CharEquals('Z', 'z', true));
  EXPECT_FALSE(CharEquals('[', '{', true));  // 0x5B and 0x7B differ by the case bit only
  // 0x40 and 0x60 also differ by the case bit alone and lie just below 'A' and 'a', so they test
  // the lower end of the letter range.
  EXPECT_FALSE(CharEquals('@', '`', true));
  EXPECT_FALSE(CharEquals('\xE9', '\xC9', true));
}

}  // namespace
