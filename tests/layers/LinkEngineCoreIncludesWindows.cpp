// A link-engine core source that opens the property sheet itself instead of through the
// windows it is given. Built with the core's own flags, it must not compile.
#include "LNM/core/LnmEngineApp.h"
#include "LNM/windows/PropertiesDlg.h"

void OpenSheet(CLnmEngineApp& app) {
  CPropertiesDlg sheet(app);
  sheet.exec();
}
