#include "LNM/monitor/MonitorHelp.h"

#include <QPointer>
#include <QWidget>

#include "LNM/monitor/LnmMonitorApp.h"
#include "LNM/monitor/MonitorProfile.h"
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

void ShowDebugBox(const CLnmMonitorApp& app, int helpId) {
  if (CMonitorProfile::GetInt("Setup", "DebugHelp", 0) != 1) return;
  tz::ShowMessageBox(FormatText(kDebugBoxFormat, {HelpFilePath(app), std::to_string(helpId)}),
                     CLnmMonitorApp::BoxCaption(), tz::kMbOk | tz::kMbIconInformation);
}

void CallViewer(const CLnmMonitorApp& app, int helpId) {
  // A copy: the viewer may replace itself.
  const Viewer viewer = TheViewer();
  if (viewer) {
    viewer(HelpFilePath(app), helpId);
    return;
  }
  // The suite ships no help file: Help says so rather than doing nothing.
  tz::ShowMessageBox(kNoHelpText, CLnmMonitorApp::BoxCaption(), tz::kMbOk | tz::kMbIconInformation);
}

void ShowHelp(const CLnmMonitorApp& app, int helpId, QWidget* window) {
  const QPointer<QWidget> asking(window);
  ShowDebugBox(app, helpId);
  // The box runs a loop of its own: a quit or the window's end meanwhile leaves nothing to
  // help with.
  if (app.QuitRequested() || (window != nullptr && !asking)) return;
  CallViewer(app, helpId);
}

}  // namespace monitor_help
