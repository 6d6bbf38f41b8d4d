#pragma once

// The engine's dialogs and its tray icon: for the application, which links
// tzenginewindows. The protocol and the lists answer managers and never open a window.
#ifndef TZ_CONTROL_WINDOWS_SCOPE
#error "an engine window header, included from a target outside the control part's scope (its windows)"
#endif
