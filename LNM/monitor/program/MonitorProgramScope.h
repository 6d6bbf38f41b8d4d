#pragma once

// The monitor's application put together with its windows: for the LNMMonitor program and its
// tests.
#ifndef TZ_MONITOR_PROGRAM_SCOPE
#error "a link monitor's own header, included from a target that does not link the monitor (its program)"
#endif
