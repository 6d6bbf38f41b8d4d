#pragma once

#include "LNM/monitor/tray/MonitorTrayScope.h"

// The icon resources of the link monitor.
namespace monitor_icons {

inline constexpr int kConnected = 99;  // also the program's icon
inline constexpr int kOffline = 105;
inline constexpr int kUnavailable = 106;
inline constexpr int kActivity = 107;

}  // namespace monitor_icons
