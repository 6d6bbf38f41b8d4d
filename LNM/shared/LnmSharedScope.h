#pragma once

// The link engine's records and windows that the monitor shares are for the two link programs,
// which link tzlnmshared. tzlnmshared passes the scope on to what links it (cmake/Tz.cmake,
// tz_include_scope).
#ifndef TZ_LNMSHARED_SCOPE
#error "a link engine shared header, included from a target that does not link tzlnmshared"
#endif
