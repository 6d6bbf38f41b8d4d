#pragma once

// The registry layer is for the programs' own settings objects (the engines', the manager's)
// and their hosts; the request path is handed the values it needs and never reads the
// registry itself. tzsettings passes the scope on to what links it (cmake/Tz.cmake,
// tz_include_scope).
#ifndef TZ_SETTINGS_SCOPE
#error "a registry layer header, included from a target that does not link the settings"
#endif
