// The monitor's status dialog reaching into the tray-menu extension server instead of asking
// the application. Built with the status dialog's own flags, it must not compile.
#include "LNM/monitor/status/StatusDlg.h"
#include "LNM/monitor/trayext/TrayExtListenSocket.h"

size_t ExtensionClients(CTrayExtListenSocket& server) {
  return server.GetClients().size();
}
