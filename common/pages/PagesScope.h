#pragma once

// The property-page base is for the programs' sheets (the manager's, the link monitor's, the
// link engine's), which link tzpages and with it Qt Widgets; the proxy engine's request path
// and its control part show no sheet. tzpages passes the scope on to what links it
// (cmake/Tz.cmake, tz_include_scope).
#ifndef TZ_PAGES_SCOPE
#error "a property-page header, included from a target that does not link the page base"
#endif
