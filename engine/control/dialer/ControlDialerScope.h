#pragma once

// Dial on demand and the link to the link engine's monitor as the engine uses them: for the
// configuration protocol and the application, which link tzenginedialer.
#ifndef TZ_CONTROL_DIALER_SCOPE
#error "an engine dialer header, included from a target outside the control part's scope (its dialer)"
#endif
