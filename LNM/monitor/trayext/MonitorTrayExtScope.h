#pragma once

// The tray-menu extension server, whose clients put rows into the monitor's tray menu. Only the
// monitor's application holds it (tzmonitorapp links it PRIVATE): no window reaches it.
#ifndef TZ_MONITOR_TRAY_EXT_SCOPE
#error \
    "a link monitor's own header, included from a target that does not link the monitor (its tray-extension server)"
#endif
