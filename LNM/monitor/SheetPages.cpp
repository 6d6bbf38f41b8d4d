/*
 * Binds the optional pages to their classes: a call makes a new page on the heap, hands it the app
 * and parent, and returns the base pointer without keeping it.
 */
#include "LNM/monitor/SheetPages.h"

#include "LNM/monitor/DodOptions.h"
#include "LNM/monitor/IpRangesPropPage.h"
#include "LNM/monitor/ServerOptions.h"
#include "LNM/monitor/TestLan.h"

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
