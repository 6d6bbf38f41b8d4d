#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <cstdint>

// The hints that the nodes raise for their pages; the object each carries is said beside it
// (message: the received message; record: the record).
enum TzNodeHint : int32_t {
  kHintClientAdded = 101,    // record (stored)
  kHintClientDeleted = 102,  // message and the stored record
  kHintClientChanged = 103,  // record (new)
  kHintPrefetchValue = 104,  // message, split into name and value
  kHintProxyValue = 105,
  kHintCacheValue = 106,
  kHintDialerValue = 107,
  kHintSetupValue = 108,
  kHintSievemarkValue = 109,
  kHintLoginValue = 113,
  kHintGlobalFilterSite = 114,  // record
  kHintDefaultAdSite = 115,     // record
  kHintRequestStarted = 200,    // record (stored)
  kHintRequestEnded = 201,      // record (stored)
  kHintRequestChanged = 202,    // record (new)
  kHintScheduleAdded = 300,
  kHintScheduleChanged = 301,
  kHintScheduleDeleted = 302,
  kHintBannedAdded = 310,
  kHintBannedChanged = 311,
  kHintBannedDeleted = 312,
  kHintApprovedAdded = 313,
  kHintApprovedChanged = 314,
  kHintApprovedDeleted = 315,
  kHintDontCacheAdded = 316,
  kHintDontCacheChanged = 317,
  kHintDontCacheDeleted = 318,
  kHintPrefetchFilterAdded = 320,
  kHintPrefetchFilterChanged = 321,
  kHintPrefetchFilterDeleted = 322,
  kHintPhoneBookEntry = 325,  // record
  kHintPerformance = 330,     // record
  kHintIpMaskAdded = 335,
  kHintIpMaskChanged = 336,
  kHintIpMaskDeleted = 337,
  kHintCheckFilterAdded = 340,
  kHintCheckFilterChanged = 341,
  kHintCheckFilterDeleted = 342,
  kHintFilterSiteAdded = 345,
  kHintFilterSiteChanged = 346,
  kHintFilterSiteDeleted = 347,
  kHintAdSiteAdded = 350,
  kHintAdSiteChanged = 351,
  kHintAdSiteDeleted = 352,
};
