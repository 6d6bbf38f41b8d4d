#pragma once

// What the request path needs of the control part is for the engine's two parts alone, which
// link tzengineseams; the other programs have their own string tables and sinks.
// tzengineseams passes the scope on to what links it (cmake/Tz.cmake, tz_include_scope).
#ifndef TZ_SEAMS_SCOPE
#error "an engine seam header, included from a target that does not link the engine's seams"
#endif
