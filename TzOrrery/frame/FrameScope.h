#pragma once

// The manager's main window, its tree, its own dialogs and the application that makes them
// are for the TzManager program and its tests. A change to them never reaches the link
// monitor, which shares only the client end of the message layer (common/client).
#ifndef TZ_ORRERY_SCOPE
#error "a manager's own header, included from a target that does not link the manager (its windows)"
#endif
