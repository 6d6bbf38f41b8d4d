#pragma once

// The listening sockets, the connection threads and the browser-side socket: for the stages
// built on them (the connection, the prefetcher's own peers) and the engine binding, which link
// tzproxylisteners. They hand a browser to a connection through CHttpProxyConnectionBase and
// never include the connection stage.
#ifndef TZ_PROXY_LISTENERS_SCOPE
#error "a request path header of the listener stage, included from a target that does not link that stage"
#endif
