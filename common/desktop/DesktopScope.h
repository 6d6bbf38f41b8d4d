#pragma once

// The desktop pieces are for the programs' windows, which link tzdesktop and with it Qt
// Widgets; the engine's request path and the services show nothing. tzdesktop passes the
// scope on to what links it (cmake/Tz.cmake, tz_include_scope).
#ifndef TZ_DESKTOP_SCOPE
#error "a desktop header, included from a target that does not link the desktop pieces"
#endif
