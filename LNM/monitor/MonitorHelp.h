#pragma once

#include "LNM/monitor/MonitorScope.h"

#include <functional>
#include <string>

class CLnmMonitorApp;

// Help for the monitor's windows. This desktop has no viewer for the program's help file, so
// the viewer is a seam that opens nothing until one is set. With Setup "DebugHelp" 1 a box
// first names the help file and the id, so a help author can check what a window asks for.
namespace monitor_help {

using Viewer = std::function<void(const std::string& helpFile, int helpId)>;
void SetViewer(Viewer viewer);

// The program's help file: beside the program, named after it.
std::string HelpFilePath(const CLnmMonitorApp& app);
// The box with the file and the id, when Setup "DebugHelp" is 1.
void ShowDebugBox(const CLnmMonitorApp& app, int helpId);
// The viewer with the id (nothing without one).
void CallViewer(const CLnmMonitorApp& app, int helpId);
// Both, the box first.
void ShowHelp(const CLnmMonitorApp& app, int helpId);

}  // namespace monitor_help
