// The monitor's application opening its property sheet by name instead of through the window
// the program hands it. Built with the application's own flags, it must not compile.
#include "LNM/monitor/app/LnmMonitorApp.h"
#include "LNM/monitor/sheet/PropertiesDlg.h"

void OpenSheet(CLnmMonitorApp& app) {
  CPropertiesDlg::Open(app);
}
