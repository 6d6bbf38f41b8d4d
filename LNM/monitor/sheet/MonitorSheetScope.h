#pragma once

// The property sheet and its pages: for the program that opens them and its tests. The
// application opens the sheet only through the window it is handed (CLnmMonitorApp::Parts).
#ifndef TZ_MONITOR_SHEET_SCOPE
#error \
    "a link monitor's own header, included from a target that does not link the monitor (its property sheet)"
#endif
