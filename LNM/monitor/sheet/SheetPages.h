#pragma once

#include "LNM/monitor/sheet/MonitorSheetScope.h"

class CLnmMonitorApp;
class CPropPage;
class QWidget;

// The property sheet's optional pages: the LAN test, the engine's server settings, its
// address ranges and its dial-up entry. Each is made here, apart from the sheet, so the sheet
// needs nothing of them but the page base.
CPropPage* MakeTestPage(CLnmMonitorApp& app, QWidget* parent = nullptr);
CPropPage* MakeServerPage(CLnmMonitorApp& app, QWidget* parent = nullptr);
CPropPage* MakeIpRangesPage(CLnmMonitorApp& app, QWidget* parent = nullptr);
CPropPage* MakeDialPage(CLnmMonitorApp& app, QWidget* parent = nullptr);
