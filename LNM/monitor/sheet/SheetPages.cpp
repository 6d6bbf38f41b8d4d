/*
 * Each function allocates one concrete page with new and returns it as the page base, passing the
 * application and parent straight to its constructor; nothing here keeps the pointer.
 */
#include "LNM/monitor/sheet/SheetPages.h"

#include "LNM/monitor/sheet/DodOptions.h"
#include "LNM/monitor/sheet/IpRangesPropPage.h"
#include "LNM/monitor/sheet/ServerOptions.h"
#include "LNM/monitor/sheet/TestLan.h"

CPropPage* MakeTestPage(CLnmMonitorApp& app, QWidget* parent) {
  return new CTestLan(app, parent);
}

CPropPage* MakeServerPage(CLnmMonitorApp& app, QWidget* parent) {
  return new CServerOptions(app, parent);
}

CPropPage* MakeIpRangesPage(CLnmMonitorApp& app, QWidget* parent) {
  return new CIpRangesPropPage(app, parent);
}

CPropPage* MakeDialPage(CLnmMonitorApp& app, QWidget* parent) {
  return new CDodOptions(app, parent);
}
