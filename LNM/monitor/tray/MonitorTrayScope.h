#pragma once

// The link monitor's notification-area icon and its pictures: for the monitor's application,
// the windows that show the same picture, and its tests.
#ifndef TZ_MONITOR_TRAY_SCOPE
#error "a link monitor's own header, included from a target that does not link the monitor (its tray icon)"
#endif
