/*
 * Gives the monitor's menu items, status texts and dialog lines their wording by string id.
 * Register hands the table to the platform's string store and tz::LoadString reads from there, so
 * Register has to run before BoxCaption or another lookup of these ids.
 */
#include "LNM/monitor/settings/LnmMonitorStrings.h"

#include "platform/core/StringTable.h"

namespace monitor_strings {

namespace {

// A text with %d or %s needs an argument of that type where it is formatted, so these marks must
// not change on their own. In the menu texts & stands before the shortcut letter, as in "S&top
// Server" with t.
const tz::StringEntry kEntries[] = {
    {kAboutItem, "&About..."},
    {kConnecting, "Connecting"},
    {kPropertiesItem, "&Properties..."},
    {kCloseItem, "&Close"},
    {kStatusUnknown, "Status Unknown"},
    {kStateOnline, "LNM Server is available and connected to the Internet"},
    {kStateOffline, "LNM Server is available, but not connected to the Internet"},
    {kStateUnavailable, "The LNM Server is unavailable"},
    {kConnectItem, "C&onnect"},
    {kDisconnectItem, "&Disconnect"},
    {kProgramName, "Linkwatch"},
    {kLegalNotice, "Copyright (C) Brambleworks. All rights reserved."},
    {kStatusItem, "&Status..."},
    {kStartServerItem, "Start Ser&ver"},
    {kStopServerItem, "S&top Server"},
    {kTheInternet, "the Internet"},
    {kWizardItem, "Network Setup Wizard..."},
    {kFtpItem, "FTP Orrery..."},
    {kIcsItem, "Internet Connection Sharing..."},
    {kDisconnectQuestion,
     "There has been Internet activity in the past %d seconds.\n\nThis command disconnects you and all "
     "others sharing\nthis Internet connection.\n\nAre you sure you want to disconnect from the Internet?"},
    {kProductName, "Linkwatch"},
    {kVersionLine, "Version %s"},
    // The property sheet and the status panel.
    {kNotAvailable, "N/A"},
    {kBitsPerSecond, "bps"},
    {kConnectedTo, "Connected to %s"},
    {kConnectingTo, "Connecting to %s"},
    {kStatusCaption, "Linkwatch Status"},
    {kNotConnected, "Not Connected to the Internet"},
    {kKilobitsPerSecond, "Kbps"},
    {kMegabitsPerSecond, "Mbps"},
    // The LAN test and the pages that edit the engine's settings.
    {kInvalidIpAddress, "Invalid IP address.  Please enter a valid IP address."},
    {kLanTestResult, "%s Bytes (%s KB/sec)"},
};

}  // namespace

// The name is cut at its first line feed; a name without one, like the one in the table, is used
// whole.
std::string BoxCaption() {
  std::string name = tz::LoadString(kProgramName);
  const size_t newline = name.find('\n');
  if (newline != std::string::npos) name.resize(newline);
  return name;
}

void Register() {
  tz::RegisterStrings(kEntries);
}

}  // namespace monitor_strings
