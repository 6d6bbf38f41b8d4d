#pragma once

// The request path's name lookups and its DNS cache: for the stages above it (the client list,
// the connection) and the engine binding, which link tzproxydns. The records and the manager
// never resolve names through it.
#ifndef TZ_PROXY_DNS_SCOPE
#error "a request path header of the DNS stage, included from a target that does not link that stage"
#endif
