#pragma once

#include "LNM/shared/LnmSharedScope.h"

#include <cstdint>

// The numbers of the monitor protocol. Requests (monitor to engine) and replies and notices
// (engine to monitor) are numbered apart: the same number means different things in the
// two directions.
namespace monitor_codes {

// Requests.
inline constexpr int kListPhoneBook = 14;
inline constexpr int kGetDialEntry = 15;
inline constexpr int kSetDialEntry = 16;
inline constexpr int kGetDialValue = 17;
inline constexpr int kSetDialValue = 18;
inline constexpr int kGetSetupValue = 34;
inline constexpr int kSetSetupValue = 35;
inline constexpr int kListRanges = 44;
inline constexpr int kAddRange = 45;
inline constexpr int kChangeRange = 46;
inline constexpr int kRemoveRange = 47;
inline constexpr int kGetStatus = 1001;
inline constexpr int kConnect = 1002;
inline constexpr int kDisconnect = 1003;
inline constexpr int kGetLinkStatistics = 1004;
inline constexpr int kGetConnectionName = 1005;
inline constexpr int kQuitEngine = 1006;
inline constexpr int kGetIcsConfiguration = 1008;
inline constexpr int kLanTestEcho = 2009;
inline constexpr int kSetIcsConfiguration = 2012;
inline constexpr int kGetInformation = 2013;

// Replies and notices.
// A message box for the monitor's user: the text, with the box's style as the id.
inline constexpr int kMessageBox = 58;
inline constexpr int kSetupValue = 6;
inline constexpr int kDialValue = 21;
inline constexpr int kPhoneBookEntry = 22;
// After each 22: the id is 1 when the phone book holds a password for the entry the text
// names (an entry chosen without a password of its own dials with it), else 0.
inline constexpr int kPhoneBookPassword = 23;
inline constexpr int kDialEntry = 24;
// The answer to 14 when the phone book cannot be read: the text says why.
inline constexpr int kPhoneBookUnreadable = 25;
inline constexpr int kRange = 39;
inline constexpr int kRangeChanged = 40;
inline constexpr int kRangeRemoved = 41;
inline constexpr int kLanTestReply = 1007;
inline constexpr int kStatus = 2001;
inline constexpr int kAllowConfigDialer = 2002;
inline constexpr int kAllowConfigIcs = 2003;
inline constexpr int kDialerState = 2004;
inline constexpr int kLinkStatistics = 2005;
inline constexpr int kConnectionName = 2006;
inline constexpr int kAllowRemoteConfig = 2007;
inline constexpr int kAllowLanTest = 2008;
inline constexpr int kAllowAdvanced = 2010;
inline constexpr int kIcsBound = 2011;
inline constexpr int kIcsConfiguration = 2012;
inline constexpr int kInformation = 2013;
inline constexpr int kDirecPcPresent = 2014;
inline constexpr int kAllowRemoteDisconnect = 2015;

}  // namespace monitor_codes

// The link status word, a set of bits: the engine computes it, the monitor keeps it and
// passes it on to its tray-menu extension clients.
namespace link_status {

inline constexpr int32_t kOnline = 1;
// The engine is reachable but not connected.
inline constexpr int32_t kOffline = 2;
// Set by the monitor itself while it has no connection to the engine.
inline constexpr int32_t kUnavailable = 4;
inline constexpr int32_t kDialing = 8;
// The connection is the engine's own dial-up or satellite link, which it can hang up.
inline constexpr int32_t kOwnConnection = 16;

}  // namespace link_status
