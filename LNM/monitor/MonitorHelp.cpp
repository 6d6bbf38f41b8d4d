#include "LNM/monitor/MonitorHelp.h"

#include "LNM/monitor/LnmMonitorApp.h"
#include "LNM/monitor/MonitorProfile.h"
#include "common/records/TextFormat.h"
#include "platform/core/MessageBox.h"

namespace monitor_help {

namespace {

constexpr char kHelpFileName[] = "LNMMonitor.hlp";
constexpr char kDebugBoxFormat[] = "Help file path:\t\"%s\"\r\nHelp message ID:\t%d";

Viewer& TheViewer() {
  static Viewer viewer;
  return viewer;
}

}  // namespace

void SetViewer(Viewer viewer) {
  TheViewer() = std::move(viewer);
}

std::string HelpFilePath() {
  const CLnmMonitorApp* app = CLnmMonitorApp::Current();
  const std::string folder = app ? app->ProgramFolder() : std::string();
  return (folder.empty() ? std::string(".") : folder) + "/" + kHelpFileName;
}

void ShowDebugBox(int helpId) {
  if (CMonitorProfile::GetInt("Setup", "DebugHelp", 0) != 1) return;
  tz::ShowMessageBox(FormatText(kDebugBoxFormat, {HelpFilePath(), std::to_string(helpId)}),
                     CLnmMonitorApp::BoxCaption(), tz::kMbOk | tz::kMbIconInformation);
}

void CallViewer(int helpId) {
  // A copy: the viewer may replace itself.
  const Viewer viewer = TheViewer();
  if (viewer) viewer(HelpFilePath(), helpId);
}

void ShowHelp(int helpId) {
  ShowDebugBox(helpId);
  CallViewer(helpId);
}

}  // namespace monitor_help
