#pragma once

#include "common/desktop/DesktopScope.h"

#include <string>

// A real box on the desktop for the message-box seam (tz::SetMessageBoxHandler): the buttons,
// icon and default button that `type` asks for, and the answer as the seam's numbers.
int ShowDesktopMessageBox(const std::string& text, const std::string& caption, unsigned type);

// Whether this process's windows reach a screen: a widgets application on a platform that
// draws somewhere (not "offscreen" or "minimal"). Without one, boxes stay on standard error,
// where nothing waits for a click, and nothing is brought to the front.
bool IsOnAScreen();
