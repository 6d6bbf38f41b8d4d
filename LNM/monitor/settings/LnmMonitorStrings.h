#pragma once

#include "LNM/monitor/settings/MonitorSettingsScope.h"

#include <cstdint>
#include <string>

// The link monitor's texts by string id (registered once at start-up).
namespace monitor_strings {

inline constexpr uint32_t kAboutItem = 101;
inline constexpr uint32_t kConnecting = 102;
inline constexpr uint32_t kPropertiesItem = 104;
inline constexpr uint32_t kCloseItem = 105;
inline constexpr uint32_t kStatusUnknown = 106;
inline constexpr uint32_t kStateOnline = 107;
inline constexpr uint32_t kStateOffline = 108;
inline constexpr uint32_t kStateUnavailable = 109;
inline constexpr uint32_t kConnectItem = 110;
inline constexpr uint32_t kDisconnectItem = 111;
inline constexpr uint32_t kProgramName = 112;
inline constexpr uint32_t kLegalNotice = 113;
inline constexpr uint32_t kStatusItem = 118;
inline constexpr uint32_t kStartServerItem = 122;
inline constexpr uint32_t kStopServerItem = 123;
inline constexpr uint32_t kTheInternet = 134;
inline constexpr uint32_t kWizardItem = 135;
inline constexpr uint32_t kFtpItem = 136;
inline constexpr uint32_t kIcsItem = 137;
inline constexpr uint32_t kDisconnectQuestion = 138;
inline constexpr uint32_t kProductName = 161;
inline constexpr uint32_t kVersionLine = 176;
// The LAN test and the pages that edit the engine's settings.
inline constexpr uint32_t kInvalidIpAddress = 121;
inline constexpr uint32_t kLanTestResult = 124;

// The property sheet and the status panel.
inline constexpr uint32_t kNotAvailable = 114;
inline constexpr uint32_t kBitsPerSecond = 115;
inline constexpr uint32_t kConnectedTo = 116;
inline constexpr uint32_t kConnectingTo = 117;
inline constexpr uint32_t kStatusCaption = 119;
inline constexpr uint32_t kNotConnected = 120;
inline constexpr uint32_t kKilobitsPerSecond = 125;
inline constexpr uint32_t kMegabitsPerSecond = 126;

// The caption of the program's boxes: the first line of its name.
std::string BoxCaption();

// Registers the table (once per process is enough; again does no harm).
void Register();

}  // namespace monitor_strings
