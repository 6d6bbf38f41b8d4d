#pragma once

// The manager's own classes (its session core and its windows) are for the manager's library
// and what links it: the TzManager program and its tests. The link monitor shares only the
// client end of the message layer (common/client), so that a change to the manager's windows
// never reaches into it. tzorrery passes the scope on to what links it (cmake/Tz.cmake,
// tz_include_scope).
#ifndef TZ_ORRERY_SCOPE
#error "a manager's own header, included from a target that does not link the manager"
#endif
