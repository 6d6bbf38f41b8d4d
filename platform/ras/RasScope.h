#pragma once

// The dial-up service is for the dialer (common/dialer) and what links it; the request path
// learns of the link only through the engine's seams. tzplatform_ras passes the scope on to
// what links it (cmake/Tz.cmake, tz_include_scope).
#ifndef TZ_RAS_SCOPE
#error "a dial-up service header, included from a target that does not link the dial-up service"
#endif
