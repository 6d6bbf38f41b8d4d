#pragma once

// The link engine's core (its application object, settings, ranges, monitor server, sharing
// and satellite interfaces, hidden window) is for the core itself, its windows, the engine
// library's entry points and their tests. The link monitor reaches the engine only through
// the monitor protocol (LNM/shared). tzlnmcore passes the scope on to what links it
// (cmake/Tz.cmake, tz_include_scope).
#ifndef TZ_LNMCORE_SCOPE
#error "a link engine core header, included from a target that does not link the link engine's core"
#endif
