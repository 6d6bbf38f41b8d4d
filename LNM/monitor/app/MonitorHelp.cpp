#include "LNM/monitor/app/MonitorHelp.h"

#include <QPointer>
#include <QWidget>

#include "LNM/monitor/app/LnmMonitorApp.h"
#include "LNM/monitor/settings/LnmMonitorStrings.h"
#include "LNM/monitor/settings/MonitorProfile.h"
#include "common/records/TextFormat.h"
#include "platform/core/MessageBox.h"

namespace monitor_help {

namespace {

constexpr char kHelpFileName[] = "LNMMonitor.hlp";
constexpr char kDebugBoxFormat[] = "Help file path:\t\"%s\"\r\nHelp message ID:\t%d";
constexpr char kNoHelpText[] = "No help is installed.";

Viewer& TheViewer() {
  static Viewer viewer;
  return viewer;
}

}  // namespace

void SetViewer(Viewer viewer) {
  TheViewer() = std::move(viewer);
}

std::string HelpFilePath(const CLnmMonitorApp& app) {
  const std::string& folder = app.ProgramFolder();
  return (folder.empty() ? std::string(".") : folder) + "/" + kHelpFileName;
}

void OpenDebugBox(const CLnmMonitorApp& app, int helpId, std::function<void()> read) {
  if (CMonitorProfile::GetInt("Setup", "DebugHelp", 0) != 1) {
    if (read) read();
    return;
  }
  tz::OpenMessageBox(FormatText(kDebugBoxFormat, {HelpFilePath(app), std::to_string(helpId)}),
                     monitor_strings::BoxCaption(), tz::kMbOk | tz::kMbIconInformation,
                     [read = std::move(read)](int) {
                       if (read) read();
                     });
}

void CallViewer(const CLnmMonitorApp& app, int helpId) {
  // A copy: the viewer may replace itself.
  const Viewer viewer = TheViewer();
  if (viewer) {
    viewer(HelpFilePath(app), helpId);
    return;
  }
  // The suite ships no help file: Help says so rather than doing nothing.
  tz::OpenMessageBox(kNoHelpText, monitor_strings::BoxCaption(), tz::kMbOk | tz::kMbIconInformation);
}

void OpenHelp(const CLnmMonitorApp& app, int helpId, QWidget* window) {
  // The viewer follows once the box has been read, for the window that asked while it is
  // still open: help for a window that has closed meanwhile helps with nothing.
  OpenDebugBox(app, helpId, [&app, helpId, asking = QPointer<QWidget>(window), byWindow = window != nullptr] {
    if (byWindow && (!asking || !asking->isVisible())) return;
    CallViewer(app, helpId);
  });
}

}  // namespace monitor_help
