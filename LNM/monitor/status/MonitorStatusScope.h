#pragma once

// The status panel and the status dialog: for the property sheet (whose Connection page shows
// the same panel), the program that opens them and its tests. The application opens the dialog
// only through the window it is handed (CLnmMonitorApp::Parts).
#ifndef TZ_MONITOR_STATUS_SCOPE
#error \
    "a link monitor's own header, included from a target that does not link the monitor (its status dialog)"
#endif
