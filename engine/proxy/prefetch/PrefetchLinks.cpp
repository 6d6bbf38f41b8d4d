/*
 * Finds link values in a page's text and prepares them for fetching. RuleAt and ScansRule choose
 * the rules and their order; for each rule a CTagScan alternates NextTag and ReadValue, sharing
 * the position m_pos, the tag end m_afterTag and the flag m_ended. Classify and Qualifies sort the
 * values, and ResolvePath turns one into a path on the server.
 */
#include "engine/proxy/prefetch/PrefetchLinks.h"

#include <algorithm>
#include <cctype>

#include "engine/proxy/filters/HtmlFilter.h"
#include "engine/proxy/records/HttpHeaderText.h"

namespace prefetch_links {

namespace {

// A value naming another scheme than http ("mailto:", "javascript:", "ftp://"...).
bool HasOtherScheme(std::string_view value) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  // A character that no scheme can hold means the colon belongs to a path or query, as in "/a:b",
  // and the value is relative. "https" does count as another scheme.
  for (size_t i = 0; i < colon; ++i) {
    const char c = value[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return ToLowerAscii(value.substr(0, colon)) != "http";
}

}  // namespace

size_t RuleAt(size_t step, bool userPage) {
  // A user's page takes the rules in table order, other pages in reverse: with 5 rules, step 0
  // gives rule 4. `step` must be below the number of rules.
  return userPage ? step : kRules.size() - 1 - step;
}

bool ScansRule(const LinkRule& rule, const ScanFacts& facts) {
  // Parts of the page keep its depth, so they are still scanned when its links would be too deep.
  if (facts.linkDepth > facts.maxDepth && !rule.component) return false;
  if (facts.textOnly && rule.component && !rule.embedded) return false;
  // An embedded rule that is not followed is still scanned here, although Qualifies refuses its
  // values on a user's page.
  if (facts.userPage && !rule.followed && !rule.embedded) return false;
  return true;
}

bool CTagScan::NextTag() {
  while (!m_ended) {
    const std::ptrdiff_t found = FindNoCase(m_text.substr(m_pos), m_rule.tag);
    if (found < 0) break;
    m_afterTag = m_pos + static_cast<size_t>(found) + m_rule.tag.size();
    m_pos = m_afterTag;
    // A letter or digit right after the match means a longer tag name: a rule for "<a" passes over
    // "<area".
    if (m_afterTag < m_text.size() && std::isalnum(static_cast<unsigned char>(m_text[m_afterTag]))) continue;
    return true;
  }
  m_ended = true;
  return false;
}

// Needs a NextTag that returned true, since it reads from m_afterTag. kNone means this tag has no
// usable value and the scan can go on; kEnd means the tag is never closed.
CTagScan::Read CTagScan::ReadValue(std::string* value) {
  value->clear();
  const size_t close = m_text.find('>', m_afterTag);
  if (close == std::string_view::npos) {
    m_ended = true;
    return Read::kEnd;
  }
  const std::ptrdiff_t name = FindNoCase(m_text.substr(m_afterTag, close - m_afterTag), m_rule.attribute);
  m_pos = close + 1;
  if (name < 0) return Read::kNone;
  size_t cursor = m_afterTag + static_cast<size_t>(name) + m_rule.attribute.size();
  size_t valueEnd = 0;
  if (!CHtmlFilter::ParseAttributeValue(m_text, cursor, *value, valueEnd)) return Read::kNone;
  // A quoted value may hold a ">" of its own, so the scan resumes past whichever ends later, the
  // tag or the value.
  m_pos = std::max(close, valueEnd) + 1;
  // A value wrapped over several lines is joined; a break left in would split a request line built
  // from it.
  value->erase(std::remove_if(value->begin(), value->end(), [](char c) { return c == '\r' || c == '\n'; }),
               value->end());
  return value->empty() ? Read::kNone : Read::kValue;
}

LinkTarget Classify(std::string_view value, std::string_view pageHost) {
  LinkTarget target;
  target.host = CHtmlFilter::GetLinkHost(value);
  target.path = CHtmlFilter::GetLinkPath(value);
  // A value that names the page's own host but no path also counts as another server.
  target.otherServer = FindNoCase(value, "mailto:") >= 0 || HasOtherScheme(value) ||
                       (!target.host.empty() && target.host != pageHost) ||
                       (!target.host.empty() && target.host == pageHost && target.path.empty());
  return target;
}

bool Qualifies(const LinkRule& rule, bool userPage, std::string_view value) {
  if (userPage && !rule.followed) return false;
  return value.find_first_of("[]") == std::string_view::npos;
}

std::string PathOf(std::string_view target) {
  const size_t scheme = target.find("://");
  if (scheme == std::string_view::npos) return std::string(target);
  // The search starts after "://", so its slashes are not taken for the path. An absolute target
  // without a path gives "/".
  const size_t slash = target.find('/', scheme + 3);
  return slash == std::string_view::npos ? std::string("/") : std::string(target.substr(slash));
}

std::string ResolvePath(std::string_view pagePath, std::string_view link) {
  std::string path;
  if (link.starts_with('/')) {
    path = link;
  } else {
    // npos + 1 is 0: a page path without "/" has no directory.
    path = std::string(pagePath.substr(0, pagePath.rfind('/') + 1));
    path += link;
  }
  // An absolute link was glued to the page's directory above; PathOf drops everything up to its
  // host, leaving its own path.
  if (path.find("://") != std::string::npos) path = PathOf(path);
  // Each search starts from the front, so overlapping pairs go too: "/././b" becomes "/./b", then
  // "/b". Segments of ".." are kept.
  for (size_t dot = path.find("/./"); dot != std::string::npos; dot = path.find("/./"))
    path.replace(dot, 3, "/");
  return path;
}

bool IsDotted(std::string_view text) {
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace prefetch_links
