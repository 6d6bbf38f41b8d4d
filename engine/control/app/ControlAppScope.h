#pragma once

// The engine's application object and its main window are for the control part's
// application library itself, the engine library's entry points and the proxy's engine
// binding. The libraries below it (settings, lists, schedule, dialer, configuration
// protocol, windows) never reach up into it, and the proxy's request path reaches the engine
// through its context seams instead, so that a change inside the control part never reaches
// into it. Each target that may use these classes links tzcontrolscope (PRIVATE) in its
// CMakeLists.txt.
#ifndef TZ_CONTROL_SCOPE
#error \
    "a control part's own header, included from a target outside the control part's scope (its application)"
#endif
