#pragma once

// The kernel splice that relays a tunnel's bytes: for the connection, which links tzproxytunnel.
#ifndef TZ_PROXY_TUNNEL_SCOPE
#error "a request path header of the tunnel stage, included from a target that does not link that stage"
#endif
