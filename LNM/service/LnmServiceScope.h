#pragma once

// The service host's routines (its unit, its notices, its options) are for the LNMNT program
// (hosts/) and its tests, which link tzlnmnt. tzlnmnt passes the scope on to what links it
// (cmake/Tz.cmake, tz_include_scope).
#ifndef TZ_LNMSERVICE_SCOPE
#error "a service host header, included from a target that does not link the service host"
#endif
