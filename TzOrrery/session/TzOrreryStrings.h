#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <cstdint>

#include "common/client/ClientStrings.h"

// The manager's string table: node captions and descriptions, menu entries and the session's
// messages, by string id. RegisterManagerStrings puts them into the program's table; the
// program calls it once at start (tests too).
namespace orrery_strings {

enum : uint32_t {
  // Node captions.
  kCaptionRequests = 101,
  kCaptionPerformance = 102,
  kCaptionTzadmin = 105,
  kCaptionCascadedProxy = 116,
  kCaptionDialer = 135,
  kCaptionBannedSites = 140,
  kCaptionRequesters = 146,
  kCaptionApprovedSites = 156,
  kAppName = client_strings::kAppName,
  kCaptionSievemark = 165,
  kCaptionLogin = 171,
  kCaptionIpRanges = 175,
  kCaptionDontCacheSites = 179,
  kCaptionTzfilter = 193,
  kCaptionAdDatabase = 195,
  kCaptionAdSites = 196,
  kCaptionSiteFilterSettings = 197,
  kCaptionTzstore = 198,
  kCaptionTzfetch = 199,
  kCaptionTzmonitor = 200,
  kCaptionTzschedule = 253,
  kCaptionTzblock = 254,
  // Node descriptions (tooltips).
  kDescAdDatabase = 209,
  kDescAdSites = 210,
  kDescApprovedSites = 211,
  kDescDontCacheSites = 212,
  kDescBannedSites = 213,
  kDescTzadmin = 215,
  kDescTzfetch = 216,
  kDescTzfilter = 217,
  kDescSiteFilterSettings = 218,
  kDescIpRanges = 219,
  kDescLogin = 220,
  kDescTzmonitor = 221,
  kDescPerformance = 222,
  kDescCascadedProxy = 224,
  kDescDialer = 225,
  kDescRequests = 226,
  kDescTzschedule = 227,
  kDescSievemark = 228,
  kDescTzstore = 231,
  kDescRequesters = 233,
  kDescTzblock = 255,
  // Context-menu entries (the string of each entry has its command's id).
  // The Requests and Active Clients pages.
  kColCommand = 106,
  kColPath = 107,
  kColType = 109,
  kColHost = 110,
  kColCreated = 113,
  kColLastAccessed = 114,
  kPrefetchClient = 115,
  kSchedulerClient = 117,
  kMenuCancel = 137,
  kMenuCopyUrl = 138,
  kMenuCancelPrefetch = 142,
  kMenuCancelScheduled = 144,
  kColRequester = 145,
  kColRequestedBy = 147,
  kSizeUnknown = 149,
  kColComplete = 150,
  kProgressFormat = 151,
  kSizeBytes = 152,
  kSizeKilobytes = 153,
  kSizeGigabytes = 154,
  kTypeSsl = 155,
  kSizeMegabytes = 229,
  kMenuNewScheduleItem = 1025,
  kMenuScheduleSievemark = 1026,
  kMenuNewSite = 1034,
  kMenuResetPerformance = 1039,
  kMenuNewFilterSite = 1040,
  kMenuNewAdSite = 1043,
  // The session's messages.
  kUnableToConnect = client_strings::kUnableToConnect,
  kConnectionClosed = client_strings::kConnectionClosed,
  kInvalidLogin = 4003,
  kVersionsDiffer = 4004,
  kNotConnected = 4005,
  kNoHelp = 4006,
  // What the session waits for, and how its waits end.
  kNameNotFound = 4030,
  kLoginNotAnswered = 4031,
  kConnectingTo = 4032,
  kLoggingIn = 4033,
  kWaitingForEngine = 4034,
  kRepliesNotAnswered = 4036,
  // The shell's own texts.
  kEngineVersion = 4010,
  kVersionFormat = 4011,
  kLoginCaption = 4012,
  kOptionsCaption = 4013,
  kAboutCaption = 4014,
  kLegalWarning = 4015,
  kCustomizeCaption = 4016,
  kNoBrowser = 4035,  // %s: the address that no browser opened
  kMenuCustomizeToolbar = 1084,
  kMenuFlatToolbar = 1085,
  kFrameTitle = 57344,  // the caption's program part while connected to this computer
  kMruEntryPrompt = 57616,
  // Commands: the text after the line break names the command, the text before it is the
  // status line's.
  kCmdDelete = 32777,
  kCmdEdit = 32780,
  kCmdNew = 32781,
  kCmdConnect = 32797,
  kCmdDisconnect = 32798,
  kCmdOptions = 32801,
  kCmdCheckForUpdate = 32802,
  kCmdHelpSelected = 32804,
  kCmdAlwaysOnTop = 32806,
  kCmdHelpOverview = 32858,
  kCmdAbout = 57664,
  kCmdExit = 57665,
  kCmdHelpTopics = 57667,
};

// Registers every text above with tz::RegisterStrings.
void RegisterManagerStrings();

}  // namespace orrery_strings
