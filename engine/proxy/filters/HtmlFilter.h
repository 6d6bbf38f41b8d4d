#pragma once

#include "engine/proxy/filters/ProxyFiltersScope.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "engine/proxy/filters/HtmlFilterState.h"
#include "engine/proxy/records/FilterSite.h"

class CAdSiteList;
class CFilterCounts;
class CFilterSiteList;

// Cuts unwanted elements out of HTML on its way to the browser: ads (links, images, frames,
// layers, scripts and forms that point at ad servers), pop-up windows, background images and
// sounds, automatic refresh, Java applets and scripts, each as the page host's effective
// filter-site options say. It works on the body's buffers one at a time without parsing the
// page: at each '<' it tries a fixed table of tag openings and removes or rewrites the
// element in place. An element cut by the end of a buffer is held back in the connection's
// state and joined to the next buffer; held text is capped at kMaxHeldText, beyond which it
// goes on unfiltered, so memory stays bounded whatever the page holds.
//
// Any thread may filter, each connection with its own state; the lists take their own locks.
class CHtmlFilter {
 public:
  // Whether filtering is on (EnableFiltering), asked for each buffer.
  using EnabledSource = std::function<bool()>;

  static constexpr size_t kMaxHeldText = 64 * 1024;

  // `adSites` may be null (then nothing is an ad), and so may `statistics` (nothing is
  // counted); `enabled` empty means on. The lists and statistics must outlive the filter.
  CHtmlFilter(const CFilterSiteList& sites, const CAdSiteList* adSites, CFilterCounts* statistics,
              EnabledSource enabled);

  bool IsEnabled() const { return !m_enabled || m_enabled(); }

  // Filters one buffer of a response body for the page's host. The bytes before `start`
  // (a response header in the first buffer) pass untouched; text held from the previous
  // buffer is put in front of the rest. The buffer may shrink (removals, a new hold) or grow
  // (the held text joined); zero bytes are data like any other. While filtering is off the
  // buffer passes unchanged, after any held text, so a caller that wants to spare the copy
  // skips the call only while !IsEnabled() && !state.HasHeldText().
  void FilterHtmlTags(std::string_view pageHost, std::string& buffer, CHtmlFilterState& state,
                      size_t start = 0) const;

  // True when a link is an advertisement on a page of `pageHost` with these effective
  // options: the link's own host and path are tried first, then the page host with the whole
  // value. Also used by the prefetcher.
  bool IsAdLink(const CFilterSite& options, std::string_view pageHost, std::string_view value,
                std::string_view linkHost, std::string_view linkPath) const;

  // Text helpers shared with the prefetcher's link scan.
  //
  // From `cursor`: white space, '=', white space, then a value in double quotes (the cursor
  // ends after the opening quote and `valueEnd` at the closing one) or up to the nearer of
  // the next white space and '>' (which `valueEnd` names). The value is cut at its first '#'.
  // False, with an empty value, when there is no '=' or the value does not end in `text`.
  static bool ParseAttributeValue(std::string_view text, size_t& cursor, std::string& value,
                                  size_t& valueEnd);
  // The position past blanks, tabs, CR and LF from `cursor`.
  static size_t SkipWhitespace(std::string_view text, size_t cursor);
  // The position of the ')' that closes the '(' at `text`'s start, nested pairs balanced,
  // looking at no more than `limit` + 1 characters; npos when none.
  static size_t FindClosingParen(std::string_view text, size_t limit);
  // False when the nearest character before `pos` other than white space is a quote (the
  // tag is written inside a script string); `before` stands for the text before `text`.
  static bool IsOutsideQuotes(std::string_view text, size_t pos, char before = 0);
  // The host of a link value: after "://" up to the first '/', cut at ':', trimmed and
  // lower-cased; empty without "://".
  static std::string GetLinkHost(std::string_view value);
  // The path of a link value: from the first '/' after "://" (empty when none); without
  // "://", the text after the first blank, trimmed, or empty when there is no blank.
  static std::string GetLinkPath(std::string_view value);

 private:
  class Pass;  // one buffer's scan

  const CFilterSiteList& m_sites;
  const CAdSiteList* m_adSites;
  CFilterCounts* m_statistics;
  EnabledSource m_enabled;
};
