#pragma once

#include "common/records/RecordsScope.h"

#include <cstddef>
#include <string_view>

// Pattern matching for URL lists. Case folding covers the ASCII letters only.

// True when the whole `text` matches the whole `pattern`:
//   '*'    the text up to the first occurrence of the literal that follows it (the rest of
//          the pattern up to the next '*', '?', '[' or '\'); that first occurrence is
//          never reconsidered. A final '*' takes the rest of the text. "**" and "*?" never
//          match.
//   '?'    any one character.
//   [set]  any one character of the set; '\' makes the next character a plain member
//          (also ']'); '-' is an ordinary member, not a range.
//   '\'    the next character plainly; a '\' that ends the pattern is itself plain.
bool WildcardMatch(std::string_view pattern, std::string_view text, bool ignoreCase);

// The position of the first occurrence of `part` in `text`, or npos. An empty part is found
// at the start.
size_t FindText(std::string_view text, std::string_view part, bool ignoreCase);

// Equal characters; compared upper-cased when case is ignored.
bool CharEquals(char a, char b, bool ignoreCase);
