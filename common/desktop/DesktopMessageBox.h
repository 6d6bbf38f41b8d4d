#pragma once

#include "common/desktop/DesktopScope.h"

#include <string>

#include "platform/core/MessageBox.h"

// A real box on the desktop for the message-box seam (tz::SetMessageBoxHandler): the buttons,
// icon and default button that `type` asks for, and the answer as the seam's numbers. It
// returns once the box is answered.
int ShowDesktopMessageBox(const std::string& text, const std::string& caption, unsigned type);

// The same box opened without waiting (tz::SetMessageBoxOpener): it is deleted once closed,
// and `answered` runs with the answer then. It is modal over the window in front, and goes
// unanswered when that window goes first; with no window in front it is modal over the whole
// program and belongs to no window. With tz::kMbSystemModal in `type` it is modal over the
// whole program and stands over the program's main window (a shown QMainWindow), which it
// belongs to; over no window when there is none.
void OpenDesktopMessageBox(const std::string& text, const std::string& caption, unsigned type,
                           tz::MessageBoxAnswered answered);

// Both forms of the seam for a program with windows, and their removal at its end.
void InstallDesktopMessageBoxes();
void RemoveDesktopMessageBoxes();

// Whether this process's windows reach a screen: a widgets application on a platform that
// draws somewhere (not "offscreen" or "minimal"). Without one, boxes stay on standard error,
// where nothing waits for a click, and nothing is brought to the front.
bool IsOnAScreen();
