#pragma once

#include "LNM/monitor/app/MonitorAppScope.h"

#include <QString>

#include "LNM/shared/AboutDlg.h"

class CLnmMonitorApp;
class QWidget;

// The monitor's pictures and its About box: the link programs' shared box with the
// monitor's own texts and second picture.
namespace monitor_resources {

inline constexpr int kAboutPicture = 279;
inline constexpr int kAboutSmallPicture = 132;

QString BitmapPath(int id);
CAboutDlg::Resources AboutResources();
// Opens the box and returns it at once; it is deleted once closed. Over `parent`'s window it
// holds that window; without one, the whole program, as the tray's box always has. Its icon
// is the tray's, pushed to it while it is open, so it keeps no icon timer of its own.
CAboutDlg* OpenAbout(CLnmMonitorApp& app, QWidget* parent = nullptr);

}  // namespace monitor_resources
