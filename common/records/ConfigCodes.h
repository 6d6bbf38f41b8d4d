#pragma once

#include "common/records/RecordsScope.h"

// The codes of the configuration protocol between a manager and an engine: each message
// starts with one in decimal. Requests (manager to engine) and replies (engine to manager)
// are counted apart, so one number may stand for a request and for an unrelated reply.
namespace config_code {

// A record list is asked for by its list code; its add, change and delete requests are the
// three codes after it.
inline constexpr int kAddAfterList = 1;
inline constexpr int kChangeAfterList = 2;
inline constexpr int kDeleteAfterList = 3;

enum Request : int {
  kSubscribeRequests = 1,
  kUnsubscribeRequests = 2,
  kSubscribeClients = 3,
  kUnsubscribeClients = 4,
  kReadPrefetchValue = 5,
  kWritePrefetchValue = 6,
  kReadProxyValue = 7,
  kWriteProxyValue = 8,
  kListSchedule = 9,
  kRunScheduledItem = 13,
  kListPhoneBook = 14,
  kGetDialEntry = 15,
  kSetDialEntry = 16,
  kReadDialValue = 17,
  kWriteDialValue = 18,
  kClearCache = 19,
  kClearAndDeleteCache = 20,
  kReadCacheValue = 21,
  kWriteCacheValue = 22,
  kCloseRequest = 23,
  kListSites = 24,
  kListPrefetchFilters = 28,
  kCancelPrefetch = 32,
  kCancelScheduled = 33,
  kReadSetupValue = 34,
  kWriteSetupValue = 35,
  kGetPerformance = 36,
  kResetCounters = 37,
  kReadSievemarkValue = 38,
  kWriteSievemarkValue = 39,
  kReadLoginValue = 40,
  kWriteLoginValue = 41,
  kUserId = 42,
  kPassword = 43,
  kListIpMasks = 44,
  kListAlwaysCheckFilters = 48,
  kListFilterSites = 55,
  kGetGlobalFilterSite = 59,
  kSetGlobalFilterSite = 60,
  kListAdSites = 61,
  kGetDefaultAdSite = 65,
  kSetDefaultAdSite = 66,
  kGetAdListTime = 67,
  kSetAdListTime = 68,
};

// A list's records come with its listed-or-added reply; its changes and deletions with the
// two replies after it.
enum Reply : int {
  kReplyRequest = 1,  // a request started
  kReplyRequestEnded = 2,
  kReplyRequestChanged = 3,
  kReplyPerformance = 4,
  kReplySetupValue = 6,
  kReplyClient = 7,  // a client came
  kReplyClientGone = 8,
  kReplyClientChanged = 9,
  kReplyPrefetchValue = 11,
  kReplyProxyValue = 12,
  kReplyScheduleItem = 15,
  kReplyScheduleChanged = 16,
  kReplyScheduleDeleted = 17,
  kReplyCacheValue = 19,
  kReplyDialValue = 21,
  kReplyPhoneBookEntry = 22,
  kReplyDialEntry = 24,
  kReplySite = 26,
  kReplySiteChanged = 27,
  kReplySiteDeleted = 28,
  kReplyPrefetchFilter = 30,
  kReplyPrefetchFilterChanged = 31,
  kReplyPrefetchFilterDeleted = 32,
  kReplySievemarkValue = 33,
  kReplyLoginValue = 35,
  kReplyLogin = 36,
  kReplyIpMask = 39,
  kReplyIpMaskChanged = 40,
  kReplyIpMaskDeleted = 41,
  kReplyAlwaysCheckFilter = 43,
  kReplyAlwaysCheckFilterChanged = 44,
  kReplyAlwaysCheckFilterDeleted = 45,
  kReplyWake = 49,
  kReplyFilterSite = 54,
  kReplyFilterSiteChanged = 55,
  kReplyFilterSiteDeleted = 56,
  kReplyGlobalFilterSite = 57,
  kReplyMessageBox = 58,
  kReplyAdSite = 59,
  kReplyAdSiteChanged = 60,
  kReplyAdSiteDeleted = 61,
  kReplyDefaultAdSite = 62,
  kReplyAdListTime = 66,
};

}  // namespace config_code
