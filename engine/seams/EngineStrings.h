/*
 * Gives names to the string ids that engine code uses, and declares the call that registers their
 * texts. The numbers are the lookup keys; the names exist only at compile time.
 */
#pragma once

#include "engine/seams/SeamsScope.h"

// The engine's string table: every user-visible text of the proxy engine, by string id.
namespace engine_strings {

// Unscoped, so a name converts to a plain number without a cast. Some gaps are taken: 110, 146 and
// 211 to 228 have rows in the table but no name here, so a new constant must avoid them.
enum : unsigned {
  kSocketsInitFailed = 101,
  kBadArchiveRenamed = 102,
  kListenSocketCreated = 103,
  kListeningOnPort = 104,
  kUnableToListen = 105,
  kUnableToCreateListenSocket = 106,
  kUnableToAccept = 107,
  kUnableToCreateServerSocket = 108,
  kUnableToConnectServerSocket = 109,
  kAppTitle = 113,
  kUsingBackupArchive = 118,
  kLoadingSievemarkLibrary = 120,
  kInitializingSievemark = 121,
  kLoadingSievemarkLists = 122,
  kSievemarkNotUsed = 123,
  kSievemarkInUse = 125,
  kInitProxySettings = 127,
  kMenuProperties = 128,
  kMenuShutDown = 129,
  kTipInitializing = 130,
  kTipState = 131,
  kStateRunning = 132,
  kStateNotListening = 133,
  kStateShuttingDown = 134,
  kUsersUnlimited = 135,
  kDialerInitialized = 137,
  // The host program compares status ids with its own copy of 138 to tell systemd the service is
  // ready; change both together.
  kAcceptingConnections = 138,
  kVersionLine = 139,
  kInitFilterSites = 141,
  kInitAdSites = 142,
  kMenuFiltering = 143,
  kMenuCancelPrefetch = 144,
  kMenuCancelScheduled = 145,
  kLoading = 185,
  kInitDnsCache = 186,
  kInitClientList = 187,
  kInitPrefetchFilters = 188,
  kInitAlwaysCheckFilters = 189,
  kInitIpMasks = 190,
  kInitSites = 191,
  kInitHttpCache = 192,
  kInitRequestList = 193,
  kOpeningListenSocket = 194,
  kOpeningConfigSocket = 195,
  kInitPrefetchThreads = 196,
  kStartingSievemarkLoader = 197,
  kInitDialer = 198,
  kInitScheduler = 199,
  kSievemarkListExpired = 200,
  kMenuSievemark = 201,
  kInvalidLogin = 202,
  kFindingIdentity = 204,
  kSievemarkListsOld = 209,
  kMenuPrefetch = 210,
  kOpeningLinkwatchSocket = 229,
  kInitSnmp = 238,
  kSievemarkListsMissing = 251,
};

// Makes the table above available through tz::LoadString; safe to call more than once.
void Register();

}  // namespace engine_strings
