#pragma once

// The engine's settings as its control part reads and writes them, its counters and the
// browser proxy setting it keeps: for the control part's libraries, which link
// tzenginesettings. The request path is handed the values it needs instead.
#ifndef TZ_CONTROL_SETTINGS_SCOPE
#error "an engine settings header, included from a target outside the control part's scope (its settings)"
#endif
