#pragma once

#include "LNM/monitor/app/MonitorAppScope.h"

#include <functional>
#include <string>

class CLnmMonitorApp;
class QWidget;

// Help for the monitor's windows. The suite ships no help file and this desktop has no viewer
// for one, so the viewer is a seam: until one is set, Help answers with a box that says no
// help is installed. With Setup "DebugHelp" 1 a box first names the help file and the id, so
// a help author can check what a window asks for.
namespace monitor_help {

using Viewer = std::function<void(const std::string& helpFile, int helpId)>;
void SetViewer(Viewer viewer);

// The program's help file: beside the program, named after it.
std::string HelpFilePath(const CLnmMonitorApp& app);
// The box with the file and the id, when Setup "DebugHelp" is 1. `read` runs once it has
// been answered, or at once without it; never when it goes unanswered.
void OpenDebugBox(const CLnmMonitorApp& app, int helpId, std::function<void()> read = {});
// The viewer with the id; without one, the box that says no help is installed.
void CallViewer(const CLnmMonitorApp& app, int helpId);
// Both, the box first; the viewer once it has been read, and only while `window` (when given)
// is still open.
void OpenHelp(const CLnmMonitorApp& app, int helpId, QWidget* window);

}  // namespace monitor_help
