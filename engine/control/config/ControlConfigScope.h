#pragma once

// The engine's configuration server, its admission and its notices to managers, with the
// proxy part as the control part reaches it: for the application and the proxy's engine
// binding, which link tzengineconfig. The request path reaches the engine through its
// context seams instead.
#ifndef TZ_CONTROL_CONFIG_SCOPE
#error \
    "an engine configuration header, included from a target outside the control part's scope (its configuration protocol)"
#endif
