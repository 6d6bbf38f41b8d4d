#pragma once

#include "LNM/monitor/tray/MonitorTrayScope.h"

#include <memory>
#include <string>

// The notification-area icon interface that the engine and the link programs share.
#include "common/desktop/TrayIcon.h"

class QIcon;

// The monitor's icon also changes its picture with the link state.
class IMonitorTrayIcon : public ITrayIcon {
 public:
  // Shows the picture of icon resource `iconId` (MonitorIcon); false when no icon is shown.
  virtual bool SetImage(int iconId) = 0;
  // A message by the icon where the desktop shows them; false where it does not.
  virtual bool ShowMessage(const std::string& title, const std::string& text) = 0;
};

// The desktop's own status icon; tests use a fake (a headless session has no tray).
std::unique_ptr<IMonitorTrayIcon> CreateMonitorSystemTrayIcon();

// The 16 by 16 picture of icon resource 99 (connected), 105 (reachable, not connected), 106
// (unavailable) or 107 (the second picture of the traffic and dialing alternation).
QIcon MonitorIcon(int iconId);
