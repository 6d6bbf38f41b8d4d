#pragma once

// The proxy connection: its target decision, the server-side socket, forwarding, the cache's
// answers and the generated pages. For the engine binding, which links tzproxyconnection; no
// stage below it and not the manager.
#ifndef TZ_PROXY_CONNECTION_SCOPE
#error "a request path header of the connection stage, included from a target that does not link that stage"
#endif
