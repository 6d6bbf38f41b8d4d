#pragma once

// The hives and the state folders are for what keeps settings or files in them (the settings
// layer, the programs, the link engine, the tools) and links tzplatform_registry; the request
// path keeps none and does not link it. tzplatform_registry passes the scope on to what links
// it (cmake/Tz.cmake, tz_include_scope).
#ifndef TZ_REGISTRY_SCOPE
#error "a registry header, included from a target that does not link the registry"
#endif
