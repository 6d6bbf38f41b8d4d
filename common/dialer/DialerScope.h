#pragma once

// The dialer is for the engines that dial (the proxy engine's control part, the link engine);
// the request path and the programs' windows reach a dial through their engine. tzdialer
// passes the scope on to what links it (cmake/Tz.cmake, tz_include_scope).
#ifndef TZ_DIALER_SCOPE
#error "a dialer header, included from a target that does not link the dialer"
#endif
