#include "engine/proxy/filters/HtmlFilter.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/records/WildcardMatch.h"
#include "engine/proxy/filters/AdSiteList.h"
#include "engine/proxy/filters/FilterSiteList.h"
#include "engine/seams/FilterCounts.h"

namespace {

constexpr size_t npos = std::string_view::npos;

// White space as the tag test knows it (after a tag that must be followed by some).
bool IsTagSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// White space as the attribute reader and the quote test know it.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return CharEquals(x, y, true); });
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsTagSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTagSpace(text.back())) text.remove_suffix(1);
  return text;
}

enum class Kind { kAd, kPopup, kAttribute, kElement, kScript };

// The closing texts, each searched at most once per stretch of unchanged buffer.
enum Closing : size_t {
  kGt,
  kScriptEnd,
  kIframeEnd,
  kIlayerEnd,
  kLayerEnd,
  kAppletEnd,
  kFormEnd,
  kClosingCount
};
constexpr std::array<std::string_view, kClosingCount> kClosingTexts = {
    ">", "/script>", "/iframe>", "/ilayer>", "/layer>", "/applet>", "/form>"};

// kOptionJavaScript stands for "JavaScript or VBScript" in script rules.
struct Rule {
  std::string_view tag;
  bool anyNext;  // the tag may be followed by any character, not only white space
  Kind kind;
  FilterSiteOption option;
  Closing closing;
  std::string_view attribute;
  FilterCounter counter;  // script rules count JavaScript or VBScript by what they found
};

// Tried in this order at every '<'.
constexpr std::array<Rule, 20> kRules = {{
    {"<a", false, Kind::kAd, kOptionAdvertisements, kGt, "href", FilterCounter::kAds},
    {"<script", true, Kind::kAd, kOptionAdvertisements, kScriptEnd, "src", FilterCounter::kAds},
    {"<script", true, Kind::kPopup, kOptionPopupWindows, kScriptEnd, "window.open(",
     FilterCounter::kPopupWindows},
    {"<script", true, Kind::kPopup, kOptionPopupWindows, kScriptEnd, "open(", FilterCounter::kPopupWindows},
    {"<img", false, Kind::kAd, kOptionAdvertisements, kGt, "src", FilterCounter::kAds},
    {"<body", false, Kind::kAttribute, kOptionBackgroundImages, kGt, "background",
     FilterCounter::kBackgroundImages},
    {"<embed", false, Kind::kElement, kOptionBackgroundSound, kGt, "src", FilterCounter::kBackgroundSounds},
    {"<bgsound", true, Kind::kElement, kOptionBackgroundSound, kGt, "id", FilterCounter::kBackgroundSounds},
    {"<bgsound", true, Kind::kElement, kOptionBackgroundSound, kGt, "src", FilterCounter::kBackgroundSounds},
    {"<body", false, Kind::kScript, kOptionJavaScript, kGt, "onunload", FilterCounter::kJavaScript},
    {"<iframe", false, Kind::kAd, kOptionAdvertisements, kIframeEnd, "src", FilterCounter::kAds},
    {"<ilayer", false, Kind::kAd, kOptionAdvertisements, kIlayerEnd, "src", FilterCounter::kAds},
    {"<layer", false, Kind::kAd, kOptionAdvertisements, kLayerEnd, "src", FilterCounter::kAds},
    {"<meta", false, Kind::kElement, kOptionAutoRefresh, kGt, "http-equiv", FilterCounter::kAutoRefreshes},
    {"<script", true, Kind::kScript, kOptionJavaScript, kScriptEnd, "language", FilterCounter::kJavaScript},
    {"<a", false, Kind::kScript, kOptionJavaScript, kGt, "onMouseover", FilterCounter::kJavaScript},
    {"<a", false, Kind::kScript, kOptionJavaScript, kGt, "onMouseout", FilterCounter::kJavaScript},
    {"<body", false, Kind::kScript, kOptionJavaScript, kGt, "onload", FilterCounter::kJavaScript},
    {"<applet", true, Kind::kElement, kOptionJavaApplets, kAppletEnd, "code", FilterCounter::kJavaApplets},
    {"<form", false, Kind::kAd, kOptionAdvertisements, kFormEnd, "action", FilterCounter::kAds},
}};
constexpr size_t kAnchorRule = 0;

constexpr std::string_view kPopupReplacement = "new Object()";

// Why a value could not be read: no '=' (the element is left alone), or the buffer ended
// before the value did (more text may finish it).
enum class ValueResult { kRead, kNoValue, kUnfinished };

ValueResult ReadAttributeValue(std::string_view text, size_t& cursor, std::string& value, size_t& valueEnd) {
  value.clear();
  size_t at = CHtmlFilter::SkipWhitespace(text, cursor);
  if (at == text.size()) return ValueResult::kUnfinished;
  if (text[at] != '=') return ValueResult::kNoValue;
  at = CHtmlFilter::SkipWhitespace(text, at + 1);
  if (at == text.size()) return ValueResult::kUnfinished;
  size_t end;
  if (text[at] == '"') {
    ++at;
    end = text.find('"', at);
  } else {
    end = at;
    while (end < text.size() && !IsBlank(text[end]) && text[end] != '>') ++end;
    if (end == text.size()) end = npos;
  }
  if (end == npos) return ValueResult::kUnfinished;
  cursor = at;
  valueEnd = end;
  std::string_view found = text.substr(at, end - at);
  found = found.substr(0, found.find('#'));
  value.assign(found);
  return ValueResult::kRead;
}

}  // namespace

// One buffer's scan: positions are indexes into the buffer, which shrinks in place as
// elements go.
class CHtmlFilter::Pass {
 public:
  Pass(const CHtmlFilter& filter, const CFilterSite& options, std::string_view pageHost, std::string& buffer,
       CHtmlFilterState& state)
      : m_filter(filter), m_options(options), m_pageHost(pageHost), m_buffer(buffer), m_state(state) {
    ForgetSearches();
  }

  // Scans from `start`; returns where the buffer was cut for a hold, or npos.
  size_t Run(size_t start) {
    size_t pos = start;
    size_t changesHere = 0;
    while ((pos = m_buffer.find('<', pos)) != npos) {
      size_t next = pos + 1;
      switch (TryRules(pos, next)) {
        case Outcome::kHold:
          return pos;
        case Outcome::kChanged:
          // Rewrites cannot bring back what they replaced, so this ends; the bound is a guard.
          if (++changesHere <= m_buffer.size()) continue;
          break;
        case Outcome::kNone:
          break;
      }
      pos = next;
      changesHere = 0;
    }
    return npos;
  }

 private:
  enum class Outcome { kNone, kChanged, kHold };

  bool RuleApplies(const Rule& rule) const {
    if (rule.kind == Kind::kScript) {
      return m_options.IsOn(kOptionJavaScript) || m_options.IsOn(kOptionVbScript);
    }
    return m_options.IsOn(rule.option);
  }

  // Text from `pos` to the end may be held when it fits under the cap.
  bool CanHold(size_t pos) const { return m_buffer.size() - pos <= kMaxHeldText; }

  size_t FindClosing(Closing closing, size_t from) {
    if (m_missingFrom[closing] != npos && from >= m_missingFrom[closing]) return npos;
    const size_t found = FindText(std::string_view(m_buffer).substr(from), kClosingTexts[closing], true);
    if (found == npos) {
      m_missingFrom[closing] = from;
      return npos;
    }
    return from + found;
  }

  void ForgetSearches() { m_missingFrom.fill(npos); }

  void Count(FilterCounter counter) const {
    if (m_filter.m_statistics) m_filter.m_statistics->CountFiltered(counter);
  }

  void Remove(size_t from, size_t to, FilterCounter counter) {
    m_buffer.erase(from, to - from);
    m_state.m_removedTotal += to - from;
    ForgetSearches();
    Count(counter);
  }

  // Where an attribute's removal ends: after its value (and a quoted value's closing quote)
  // and the white space that follows; an unquoted value's closing '>' stays.
  size_t AttributeEnd(size_t valueEnd) const {
    size_t end = valueEnd;
    if (end < m_buffer.size() && m_buffer[end] == '"') ++end;
    return SkipWhitespace(m_buffer, end);
  }

  // Removes an attribute, unless the buffer ends in the white space after it (a '>' inside
  // the value closed the element early): then the next buffer tells how much goes.
  Outcome RemoveAttribute(size_t pos, size_t nameStart, size_t valueEnd, FilterCounter counter) {
    const size_t end = AttributeEnd(valueEnd);
    if (end == m_buffer.size() && CanHold(pos)) return Outcome::kHold;
    Remove(nameStart, end, counter);
    return Outcome::kChanged;
  }

  Outcome TryRules(size_t pos, size_t& next) {
    const std::string_view text(m_buffer);
    const size_t left = text.size() - pos;
    int outsideQuotes = -1;  // not yet asked
    for (size_t r = 0; r < kRules.size(); ++r) {
      const Rule& rule = kRules[r];
      if (!RuleApplies(rule)) continue;

      // A buffer that ends inside the tag, or right after a tag that needs white space next,
      // is held: the next buffer tells.
      const size_t need = rule.tag.size() + (rule.anyNext ? 0 : 1);
      if (left < need) {
        const size_t part = std::min(left, rule.tag.size());
        if (EqualsNoCase(text.substr(pos, part), rule.tag.substr(0, part))) return Outcome::kHold;
        continue;
      }
      if (!EqualsNoCase(text.substr(pos, rule.tag.size()), rule.tag)) continue;
      if (!rule.anyNext && !IsTagSpace(text[pos + rule.tag.size()])) continue;
      if (outsideQuotes < 0) outsideQuotes = IsOutsideQuotes(text, pos, m_state.m_lastMark) ? 1 : 0;
      if (!outsideQuotes) continue;

      const size_t close = FindClosing(rule.closing, pos);
      if (close == npos) {
        if (CanHold(pos)) return Outcome::kHold;
        continue;  // past the cap the element goes on as it is
      }
      const size_t elementEnd = close + kClosingTexts[rule.closing].size();

      const size_t found = FindText(text.substr(pos + 1, close - pos - 1), rule.attribute, true);
      if (found == npos) continue;
      const size_t nameStart = pos + 1 + found;
      const size_t nameEnd = nameStart + rule.attribute.size();

      if (rule.kind == Kind::kPopup) {
        const size_t paren = nameEnd - 1;
        const size_t closeParen = FindClosingParen(text.substr(paren), elementEnd - 1 - paren);
        if (closeParen != npos) {
          const size_t span = paren + closeParen + 1 - nameStart;
          if (span < kPopupReplacement.size()) continue;
          m_buffer.replace(nameStart, span, kPopupReplacement);
          m_state.m_removedTotal += span - kPopupReplacement.size();
          ForgetSearches();
          Count(rule.counter);
          return Outcome::kChanged;
        }
      }

      size_t cursor = nameEnd;
      size_t valueEnd = 0;
      std::string value;
      switch (ReadAttributeValue(text, cursor, value, valueEnd)) {
        case ValueResult::kRead:
          break;
        case ValueResult::kNoValue:
          continue;
        case ValueResult::kUnfinished:
          if (CanHold(pos)) return Outcome::kHold;
          continue;
      }

      switch (rule.kind) {
        case Kind::kAttribute:
          return RemoveAttribute(pos, nameStart, valueEnd, rule.counter);
        case Kind::kElement:
          Remove(pos, elementEnd, rule.counter);
          return Outcome::kChanged;
        case Kind::kPopup:
          break;  // the call's parentheses do not close inside the element
        case Kind::kScript: {
          const std::string lower = Lower(value);
          if (m_options.IsOn(kOptionJavaScript) && lower.starts_with("javascript")) {
            Remove(pos, elementEnd, FilterCounter::kJavaScript);
            return Outcome::kChanged;
          }
          if (m_options.IsOn(kOptionVbScript) && lower.starts_with("vbscript")) {
            Remove(pos, elementEnd, FilterCounter::kVbScript);
            return Outcome::kChanged;
          }
          if (m_options.IsOn(kOptionJavaScript)) {
            return RemoveAttribute(pos, nameStart, valueEnd, FilterCounter::kJavaScript);
          }
          break;
        }
        case Kind::kAd: {
          if (!m_filter.IsAdLink(m_options, m_pageHost, value, GetLinkHost(value), GetLinkPath(value))) break;
          size_t end = elementEnd;
          if (r == kAnchorRule) {
            // The link goes with its content through "</a>", but never past a table cell's
            // end. Without either yet, the next buffer decides.
            const std::string_view rest = text.substr(elementEnd);
            const size_t anchorEnd = FindText(rest, "</a>", true);
            const size_t cellEnd = FindText(rest, "</t", true);
            if (anchorEnd != npos && (cellEnd == npos || cellEnd > anchorEnd)) {
              end = elementEnd + anchorEnd + 4;
            } else if (anchorEnd == npos && cellEnd == npos && CanHold(pos)) {
              return Outcome::kHold;
            }
          }
          Remove(pos, end, rule.counter);
          return Outcome::kChanged;
        }
      }
      next = cursor;  // nothing removed: go on from the value
    }
    return Outcome::kNone;
  }

  const CHtmlFilter& m_filter;
  const CFilterSite& m_options;
  std::string_view m_pageHost;
  std::string& m_buffer;
  CHtmlFilterState& m_state;
  // Per closing text: a search from this position found nothing (npos: not searched).
  std::array<size_t, kClosingCount> m_missingFrom;
};

namespace {

// The last character other than white space in `text`, or `previous` when there is none.
char LastMark(std::string_view text, char previous) {
  for (size_t i = text.size(); i > 0; --i) {
    if (!IsBlank(text[i - 1])) return text[i - 1];
  }
  return previous;
}

}  // namespace

CHtmlFilter::CHtmlFilter(const CFilterSiteList& sites, const CAdSiteList* adSites, CFilterCounts* statistics,
                         EnabledSource enabled)
    : m_sites(sites), m_adSites(adSites), m_statistics(statistics), m_enabled(std::move(enabled)) {}

void CHtmlFilter::FilterHtmlTags(std::string_view pageHost, std::string& buffer, CHtmlFilterState& state,
                                 size_t start) const {
  start = std::min(start, buffer.size());
  // Held text always comes first, so the page keeps its order even when filtering was
  // switched off in the middle of a response.
  if (!state.m_heldText.empty()) {
    buffer.insert(start, state.m_heldText);
    state.m_heldText.clear();
  }
  if (IsEnabled()) {
    const CFilterSite options = m_sites.GetSiteOptions(pageHost);
    Pass pass(*this, options, pageHost, buffer, state);
    const size_t cut = pass.Run(start);
    if (cut != npos) {
      state.m_heldText.assign(buffer, cut, npos);
      buffer.resize(cut);
    }
  }
  state.m_lastMark = LastMark(buffer, state.m_lastMark);
}

bool CHtmlFilter::IsAdLink(const CFilterSite& options, std::string_view pageHost, std::string_view value,
                           std::string_view linkHost, std::string_view linkPath) const {
  if (!options.IsOn(kOptionAdvertisements) || !m_adSites) return false;
  if (!linkHost.empty() || !linkPath.empty()) {
    if (m_adSites->IsAd("://" + std::string(linkHost), linkPath)) return true;
  }
  if (!pageHost.empty() || !value.empty()) return m_adSites->IsAd("://" + std::string(pageHost), value);
  return false;
}

bool CHtmlFilter::ParseAttributeValue(std::string_view text, size_t& cursor, std::string& value,
                                      size_t& valueEnd) {
  return ReadAttributeValue(text, cursor, value, valueEnd) == ValueResult::kRead;
}

size_t CHtmlFilter::SkipWhitespace(std::string_view text, size_t cursor) {
  while (cursor < text.size() && IsBlank(text[cursor])) ++cursor;
  return cursor;
}

size_t CHtmlFilter::FindClosingParen(std::string_view text, size_t limit) {
  if (text.empty() || text[0] != '(') return npos;
  size_t depth = 0;
  const size_t last = std::min(text.size() - 1, limit);
  for (size_t i = 0; i <= last; ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')' && --depth == 0) {
      return i;
    }
  }
  return npos;
}

bool CHtmlFilter::IsOutsideQuotes(std::string_view text, size_t pos, char before) {
  char mark = before;
  for (size_t i = std::min(pos, text.size()); i > 0; --i) {
    if (!IsBlank(text[i - 1])) {
      mark = text[i - 1];
      break;
    }
  }
  return mark != '"' && mark != '\'';
}

std::string CHtmlFilter::GetLinkHost(std::string_view value) {
  const size_t scheme = value.find("://");
  if (scheme == npos) return {};
  std::string_view host = value.substr(scheme + 3);
  host = host.substr(0, host.find('/'));
  host = host.substr(0, host.find(':'));
  return Lower(Trim(host));
}

std::string CHtmlFilter::GetLinkPath(std::string_view value) {
  const size_t scheme = value.find("://");
  if (scheme != npos) {
    const size_t slash = value.find('/', scheme + 3);
    return slash == npos ? std::string() : std::string(value.substr(slash));
  }
  const size_t blank = value.find(' ');
  if (blank == npos) return {};
  return std::string(Trim(value.substr(blank + 1)));
}
