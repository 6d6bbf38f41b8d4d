#pragma once

// The prefetcher, its fetch sockets and the list downloads: for the engine binding, which links
// tzproxyprefetch.
#ifndef TZ_PROXY_PREFETCH_SCOPE
#error "a request path header of the prefetch stage, included from a target that does not link that stage"
#endif
