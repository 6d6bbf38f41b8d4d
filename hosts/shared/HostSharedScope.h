#pragma once

// The pieces the host programs share are for the hosts and the service host, which link
// tzhostshared. tzhostshared passes the scope on to what links it (cmake/Tz.cmake,
// tz_include_scope).
#ifndef TZ_HOSTSHARED_SCOPE
#error "a host program's shared header, included from a target that does not link tzhostshared"
#endif
