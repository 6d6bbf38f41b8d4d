#include "LNM/monitor/SheetPages.h"

#include "LNM/monitor/DodOptions.h"
#include "LNM/monitor/IpRangesPropPage.h"
#include "LNM/monitor/ServerOptions.h"
#include "LNM/monitor/TestLan.h"

CPropPage* MakeTestPage(QWidget* parent) {
  return new CTestLan(parent);
}

CPropPage* MakeServerPage(QWidget* parent) {
  return new CServerOptions(parent);
}

CPropPage* MakeIpRangesPage(QWidget* parent) {
  return new CIpRangesPropPage(parent);
}

CPropPage* MakeDialPage(QWidget* parent) {
  return new CDodOptions(parent);
}
