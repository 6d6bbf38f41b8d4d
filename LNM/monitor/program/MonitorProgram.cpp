/*
 * Fills in the openers for the sheet and the status dialog where the caller left them empty.
 */
#include "LNM/monitor/program/MonitorProgram.h"

#include "LNM/monitor/sheet/PropertiesDlg.h"
#include "LNM/monitor/status/StatusDlg.h"

CLnmMonitorApp::Parts MonitorProgramParts(CLnmMonitorApp::Parts parts) {
  if (!parts.openSheet) parts.openSheet = &CPropertiesDlg::Open;
  if (!parts.openStatus) parts.openStatus = &CStatusDlg::Open;
  return parts;
}
