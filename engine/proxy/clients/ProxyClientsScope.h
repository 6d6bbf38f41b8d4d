#pragma once

// The list of the browsers the proxy serves and its notices to the managers: for the engine
// binding, which links tzproxyclients; the manager sees the clients only as records.
#ifndef TZ_PROXY_CLIENTS_SCOPE
#error "a request path header of the client list stage, included from a target that does not link that stage"
#endif
