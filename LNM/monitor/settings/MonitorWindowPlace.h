#pragma once

#include "LNM/monitor/settings/MonitorSettingsScope.h"

#include <string>

class QWidget;

// Where the monitor's windows stood, in its profile: a section per window ("Position" for the
// property sheet, "Position2" for the status dialog) with the frame's rectangle as the numbers
// "Left", "Top", "Right" and "Bottom" and the window's own geometry as the binary value
// "Geometry", which is what puts it back.
namespace monitor_place {

// Before the window first shows: where it stood (see CWindowPlace::Restore).
void Restore(QWidget& window, const std::string& section);
// When it closes.
void Keep(const QWidget& window, const std::string& section);

}  // namespace monitor_place
