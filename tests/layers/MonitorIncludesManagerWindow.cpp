// A link-monitor source that reaches for the manager's main window instead of the client end
// of the message layer it shares. Built with the monitor's own flags, it must not compile.
#include "LNM/monitor/app/LnmMonitorApp.h"
#include "TzOrrery/frame/MainFrame.h"

bool IsManagerShown(const CMainFrame& frame) {
  return frame.isVisible();
}
