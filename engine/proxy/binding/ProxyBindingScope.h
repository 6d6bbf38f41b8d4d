#pragma once

// The proxy part and the contexts that bind the request path to the running engine: for the
// engine library's entry points, which link tzproxy.
#ifndef TZ_PROXY_BINDING_SCOPE
#error "a proxy engine binding header, included from a target that does not link the binding"
#endif
