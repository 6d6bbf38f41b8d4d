#pragma once

#include "LNM/monitor/MonitorScope.h"

class CPropPage;
class QWidget;

// The property sheet's optional pages: the LAN test, the engine's server settings, its
// address ranges and its dial-up entry. Each is made here, apart from the sheet, so the sheet
// needs nothing of them but the page base.
CPropPage* MakeTestPage(QWidget* parent = nullptr);
CPropPage* MakeServerPage(QWidget* parent = nullptr);
CPropPage* MakeIpRangesPage(QWidget* parent = nullptr);
CPropPage* MakeDialPage(QWidget* parent = nullptr);
