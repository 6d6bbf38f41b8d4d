#pragma once

// The framed sockets, the frame reader and writer and the configuration server are for what
// links tznet: the engines, and the client end that is built on them. tznet passes the scope
// on to what links it (cmake/Tz.cmake, tz_include_scope).
#ifndef TZ_NET_SCOPE
#error "a message layer header, included from a target that does not link tznet"
#endif
