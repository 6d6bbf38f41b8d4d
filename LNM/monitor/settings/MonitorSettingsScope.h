#pragma once

// The link monitor's settings in its profile, its information file, where its windows stood and
// its texts: for the monitor's libraries above them and its tests.
#ifndef TZ_MONITOR_SETTINGS_SCOPE
#error "a link monitor's own header, included from a target that does not link the monitor (its settings)"
#endif
