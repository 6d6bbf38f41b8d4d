#pragma once

// The routines of stopall and the uninstall extension are for those two deliverables and
// their tests, which link tzstopall (tzuninstall links it too). tzstopall passes the scope
// on to what links it (cmake/Tz.cmake, tz_include_scope).
#ifndef TZ_TOOLS_SCOPE
#error "a tools header, included from a target that does not link the tools' routines"
#endif
