#pragma once

// The link monitor's own classes are for the monitor's library and what links it: the
// LNMMonitor program and its tests. The link engine speaks to the monitor only through the
// monitor protocol (LNM/shared), never through the monitor's classes. tzmonitor passes the
// scope on to what links it (cmake/Tz.cmake, tz_include_scope).
#ifndef TZ_MONITOR_SCOPE
#error "a link monitor's own header, included from a target that does not link the monitor"
#endif
