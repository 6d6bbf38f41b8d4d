#pragma once

#include "engine/proxy/prefetch/ProxyPrefetchScope.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What a page links to, as the prefetcher reads it: the link table, which of its rules a
// page is scanned for and in what order, the values of the rules' attributes in the page's
// text, where a value leads, and the path a link names on the page's server. Pure functions
// of the text and the page's facts: no locks, no sockets, no clock. The prefetch thread asks
// the engine (filters, DNS, ad lists) only about the links these leave.
namespace prefetch_links {

// One row of the link table; tags and attributes are compared ignoring case.
struct LinkRule {
  std::string_view tag;
  std::string_view attribute;
  bool embedded;   // may live on another server: its server is related to the page
  bool component;  // a part of the page (image, frame, style sheet...), fetched at its depth
  bool followed;   // a link a user follows (an anchor)
};
inline constexpr std::array<LinkRule, 8> kRules = {{
    {"<a", "href", false, false, true},
    {"<img", "src", false, true, false},
    {"<body", "background", false, true, false},
    {"<frame", "src", false, false, false},
    {"<iframe", "src", true, true, false},
    {"<ilayer", "src", true, true, false},
    {"<layer", "src", true, true, false},
    {"<link", "href", true, true, false},
}};

// The rule tried at `step` (0 to 7): a user's page wants its anchors first, a page found by
// prefetching (or a scheduled one) its parts.
size_t RuleAt(size_t step, bool userPage);

// What decides which rules a page is scanned for.
struct ScanFacts {
  bool userPage = true;
  int32_t linkDepth = 1;  // the depth its links would be fetched at
  int32_t maxDepth = 1;
  bool textOnly = false;  // LoadTextOnly
};
// Beyond the depth only the page's parts; with text only no image or background; a user's
// page only its anchors and the parts whose servers it records.
bool ScansRule(const LinkRule& rule, const ScanFacts& facts);

// The values of one rule's attribute in a text, tag by tag. A tag name that goes on ("<abbr"
// for "<a", "<frameset" for "<frame") is not the rule's tag.
class CTagScan {
 public:
  enum class Read {
    kValue,  // the tag's value, CR and LF removed
    kNone,   // the tag has no such attribute, or no value that parses, or an empty one
    kEnd,    // no ">" closes the tag: the rule's scan ends
  };

  CTagScan(std::string_view text, const LinkRule& rule) : m_text(text), m_rule(rule) {}
  // Moves to the next tag; false when none is left.
  bool NextTag();
  // The value of the tag NextTag found; the scan goes on after it (or after the tag's ">").
  Read ReadValue(std::string* value);

 private:
  std::string_view m_text;
  const LinkRule& m_rule;
  size_t m_pos = 0;
  size_t m_afterTag = 0;
  bool m_ended = false;
};

// Where a value leads: another server ("mailto:", another scheme, another host, or the
// page's own host named without a path) or the page's own; its host (lower-cased) and path.
struct LinkTarget {
  bool otherServer = false;
  std::string host;
  std::string path;
};
LinkTarget Classify(std::string_view value, std::string_view pageHost);

// A value on the page's own server is queued from a page that is not a user's, or as an
// anchor, and only when it holds neither '[' nor ']'.
bool Qualifies(const LinkRule& rule, bool userPage, std::string_view value);

// The path of a URL or request target: from the first "/" after "://" ("/" without one);
// a target without "://" is its own path.
std::string PathOf(std::string_view target);

// The path a link names on the page's server: a link that begins with "/" as it stands,
// any other below the directory of `pagePath`; an absolute URL of the page's own server by
// its path; every "/./" folded to "/" (".." segments stay).
std::string ResolvePath(std::string_view pagePath, std::string_view link);

// Dotted text of four numbers (an address the DNS cache answered).
bool IsDotted(std::string_view text);

}  // namespace prefetch_links
