#pragma once

// The site, ad and filter lists and the HTML filter: for the stages that filter (the browser
// socket, the prefetcher) and the engine binding, which link tzproxyfilters.
#ifndef TZ_PROXY_FILTERS_SCOPE
#error "a request path header of the filter stage, included from a target that does not link that stage"
#endif
