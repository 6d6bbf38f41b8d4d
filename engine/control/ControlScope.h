#pragma once

// The control part's own classes (the application object, its settings, dialer, scheduler,
// lists and windows) are for the control part itself, the engine library's entry points and
// the proxy's engine binding. The proxy's request path reaches the engine through its
// context seams instead, so that a change inside the control part never reaches into it.
// Each target that may use these classes links tzcontrolscope (PRIVATE) in its CMakeLists.txt.
#ifndef TZ_CONTROL_SCOPE
#error "a control part's own header, included from a target outside the control part's scope"
#endif
