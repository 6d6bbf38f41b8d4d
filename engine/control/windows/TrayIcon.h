#pragma once

#include "engine/control/windows/ControlWindowsScope.h"

// The icon interface is common/desktop's, which the link programs use too.
#include "common/desktop/TrayIcon.h"

// The engine's picture (icon 128) with its transparent colour taken out.
QIcon EngineIcon();

// The proxy engine's icon, with the engine's own picture.
std::unique_ptr<ITrayIcon> CreateSystemTrayIcon(QWidget* owner);
