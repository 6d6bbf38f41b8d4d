#pragma once

// The link monitor's application, its hidden window, its help, its About box and what the pages
// read of it: for the monitor's windows, the LNMMonitor program and its tests. The link engine
// speaks to the monitor only through the monitor protocol (LNM/shared), never through the
// monitor's classes.
#ifndef TZ_MONITOR_APP_SCOPE
#error "a link monitor's own header, included from a target that does not link the monitor (its app)"
#endif
