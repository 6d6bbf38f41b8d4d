#pragma once

#include "engine/proxy/filters/ProxyFiltersScope.h"

#include <cstddef>
#include <string>
#include <string_view>

class CHtmlFilterState;

// What the browser-side socket filters the bodies of text responses with: the engine's HTML
// filter over its filter sites and ad sites, or a test's own.
//
// Called on connection threads, any number at once: implementations lock what they share.
class CHtmlFilterProvider {
 public:
  virtual ~CHtmlFilterProvider() = default;

  // Whether body buffers are to be filtered at all: false while there are no filter sites or
  // filtering is switched off, so that a buffer can go out without a copy.
  virtual bool IsFilteringOn() = 0;
  // Filters one buffer of a text body for pages of `host` from `start` on, with the held
  // text of `state` put in front (CHtmlFilter::FilterHtmlTags). False, with nothing changed,
  // when there is nothing to filter with.
  virtual bool FilterHtmlTags(std::string_view host, std::string& buffer, CHtmlFilterState& state,
                              size_t start) = 0;
};
