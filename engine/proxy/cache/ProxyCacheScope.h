#pragma once

// The HTTP cache store: for the stages that read or fill it (the connection, the prefetcher)
// and the engine binding, which link tzproxycache.
#ifndef TZ_PROXY_CACHE_SCOPE
#error "a request path header of the cache stage, included from a target that does not link that stage"
#endif
