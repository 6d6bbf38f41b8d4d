#pragma once

// The proxy's records (sites, filters, clients, the request record with its header texts and
// dates) are shared by the request path and the manager, which shows them; nothing else uses
// them. tzproxyrecords passes the scope on to what links it (cmake/Tz.cmake, tz_include_scope).
#ifndef TZ_PROXY_RECORDS_SCOPE
#error "a proxy record header, included from a target that does not link the proxy's records"
#endif
