#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <cstdint>

// The manager's picture ids and help context ids. The pictures are resources/icons, drawn by
// the style (the list pages) or resources/nodes (CTzNodeIcon); the help ids are the contexts
// the help file opens for each page.
namespace orrery_resources {

// The window icons (resources/icons): the program's, large and small ("s" after the id),
// and the connect dialog's.
enum WindowIcon : uint32_t {
  kIconProgram = 128,
  kIconConnect = 189,
};

// The tree's node pictures, by node.
enum NodeImage : uint32_t {
  kNodeImageRequests = 133,
  kNodeImagePerformance = 134,
  kNodeImageTzadmin = 135,
  kNodeImageTzschedule = 139,
  kNodeImageTzstore = 150,
  kNodeImageDialer = 152,
  kNodeImageBannedSites = 155,
  kNodeImageSievemark = 164,
  kNodeImageLogin = 168,
  kNodeImageIpRanges = 169,
  kNodeImageTzfilter = 174,
  // The site-filter and ad-site lists share theirs.
  kNodeImageSiteList = 175,
  kNodeImageAdDatabase = 177,
  kNodeImageTzmonitor = 183,
  kNodeImageTzblock = 209,
  kNodeImageRequesters = 273,
  kNodeImageTzfetch = 274,
  kNodeImageCascadedProxy = 275,
  kNodeImageApprovedSites = 278,
  kNodeImageDontCacheSites = 280,
};

// The list pages' row pictures.
enum ListIcon : uint32_t {
  // Requests: the request kinds.
  kIconUserRequest = 136,
  kIconPrefetchRequest = 271,
  kIconTunnelRequest = 272,
  kIconScheduledRequest = 157,
  // Requests and Active Clients: the requesters.
  kIconUser = 176,
  kIconSchedulerClient = 139,
  kIconPrefetchClient = 277,
  // The site lists.
  kIconBannedSite = 141,
  kIconApprovedSite = 158,
  kIconDontCacheSite = 180,
  // Filter sites and ad sites.
  kIconFilterSite = 175,
  kIconAdSite = kIconFilterSite,
  // The schedule.
  kIconScheduleItem = 140,
  kIconDeleteWhenDone = 162,
  kIconScheduleDisabled = 282,
  kIconScheduleNever = 283,
  kIconListDownload = 164,
  kIconScheduleDone = 203,
  kIconScheduleFailed = 286,
};

// The list pages' help contexts.
enum ListHelp : uint32_t {
  kHelpActiveClients = 1000,
  kHelpBannedSites = 1001,
  kHelpApprovedSites = 1002,
  kHelpDontCacheSites = 1003,
  kHelpRequests = 1004,
  kHelpScheduler = 1005,
  kHelpFilterSites = 1006,
  kHelpAdSites = 1007,
};

}  // namespace orrery_resources
