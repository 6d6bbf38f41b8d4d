// A page of the monitor's property sheet that holds the engine link's socket itself instead of
// sending through the application's page link. Built with the sheet's own flags, it must not
// compile.
#include "LNM/monitor/link/EngineLink.h"
#include "LNM/monitor/sheet/PropPage.h"

int SendStraight(CEngineLink& link) {
  return link.SendCode(0);
}
