#pragma once

#include "LNM/monitor/program/MonitorProgramScope.h"

#include "LNM/monitor/app/LnmMonitorApp.h"

// The program's parts: what `parts` leaves empty of the windows the tray opens becomes the
// property sheet and the status dialog. The application stands below its windows and opens
// them only through these.
CLnmMonitorApp::Parts MonitorProgramParts(CLnmMonitorApp::Parts parts = {});
