#pragma once

// The client end of the message layer is for the programs that connect to an engine (the
// manager, the link monitor); the engines serve through common/net. tzclient passes the scope
// on to what links it (cmake/Tz.cmake, tz_include_scope).
#ifndef TZ_CLIENT_SCOPE
#error "a client end header, included from a target that does not link the client end"
#endif
