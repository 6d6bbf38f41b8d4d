#pragma once

// The in-flight request list and its shared fetches: for the connection and the engine binding,
// which link tzproxyrequests.
#ifndef TZ_PROXY_REQUESTS_SCOPE
#error "a request path header of the request list stage, included from a target that does not link that stage"
#endif
