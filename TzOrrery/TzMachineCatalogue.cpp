/*
 * Builds the fixed set of nodes for one session and wires each to its message codes. A node gets
 * the request it sends for its data, the reply codes it listens to with the hints they raise, and
 * the codes for sending a record back. Codes sent and codes received are numbered apart, so the
 * same number may appear in both roles with different meanings. Each builder sets up a child fully
 * before moving it into its parent.
 */
#include "TzOrrery/TzMachineCatalogue.h"

#include "TzOrrery/TzAdDatabaseItem.h"
#include "TzOrrery/TzAdSitesItem.h"
#include "TzOrrery/TzApprovedSites.h"
#include "TzOrrery/TzBannedSites.h"
#include "TzOrrery/TzDialerItem.h"
#include "TzOrrery/TzDontCacheSites.h"
#include "TzOrrery/TzLiveItem.h"
#include "TzOrrery/TzMachineItem.h"
#include "TzOrrery/TzNodeHints.h"
#include "TzOrrery/TzOrreryStrings.h"
#include "TzOrrery/TzPerformanceItem.h"
#include "TzOrrery/TzRequestsItem.h"
#include "TzOrrery/TzScheduleItem.h"
#include "engine/control/shared/IPMask.h"
#include "engine/proxy/ClientConnection.h"
#include "engine/proxy/Filter.h"
#include "engine/proxy/FilterSite.h"

namespace s = orrery_strings;

namespace {

// Names the last argument of Node, which a bare true would not explain.
constexpr bool kCollapsed = true;

// A request code of 0 means that the node's RequestData sends nothing.
std::unique_ptr<CTzMachineItem> Node(CTzMachine& session, int32_t type, uint32_t captionId, uint32_t imageId,
                                     uint32_t descriptionId, int32_t requestCode, bool collapsed = false) {
  return std::make_unique<CTzMachineItem>(session, type, captionId, imageId, descriptionId, requestCode,
                                          collapsed);
}

std::unique_ptr<CTzMachineItem> Tzmonitor(CTzMachine& session) {
  auto node = Node(session, kNodeTzmonitor, s::kCaptionTzmonitor, 183, s::kDescTzmonitor, 0);
  node->AddChild(std::make_unique<CTzRequestsItem>(session));
  node->AddChild(std::make_unique<CTzPerformanceItem>(session));
  auto requesters = std::make_unique<CTzLiveItem>(session, kNodeRequesters, s::kCaptionRequesters, 273,
                                                  s::kDescRequesters, 3, 4);
  // The codes 7, 9, 8 are not in rising order, unlike the other record calls here. Their position
  // gives them their role, so do not sort them.
  requesters->TakeRecords<CClientConnection>(7, 9, 8, kHintClientAdded, kHintClientChanged,
                                             kHintClientDeleted);
  node->AddChild(std::move(requesters));
  return node;
}

std::unique_ptr<CTzMachineItem> Tzfilter(CTzMachine& session) {
  auto node = Node(session, kNodeTzfilter, s::kCaptionTzfilter, 174, s::kDescTzfilter, 0, kCollapsed);
  // This 55 is the request that is sent; the 55 in the next call is a reply code.
  auto filterSites = Node(session, kNodeSiteFilterSettings, s::kCaptionSiteFilterSettings, 175,
                          s::kDescSiteFilterSettings, 55);
  filterSites->TakeRecords<CFilterSite>(54, 55, 56, kHintFilterSiteAdded, kHintFilterSiteChanged,
                                        kHintFilterSiteDeleted);
  // Add, change and remove, in that order. This is the one list built here with a change code of
  // its own.
  filterSites->SetSendCodes(56, 57, 58);
  filterSites->AddMenuEntry(1040, s::kMenuNewFilterSite);
  // AddUrls calls this for each dropped pair. The URL goes into the host field uncut and the title
  // becomes the description; nothing is sent until the user accepts the record's dialog.
  filterSites->AcceptUrlsAs([](const std::string& title, const std::string& url) {
    auto site = std::make_unique<CFilterSite>();
    site->m_host = url;
    site->m_description = title;
    return std::unique_ptr<CTzObject>(std::move(site));
  });
  node->AddChild(std::move(filterSites));
  // AddChild returns the node now owned by its parent, and the reference stays good. Ad Sites must
  // hang below it, because the Ad Database node loads its list by asking its children.
  auto& adDatabase = node->AddChild(std::make_unique<CTzAdDatabaseItem>(session));
  adDatabase.AddChild(std::make_unique<CTzAdSitesItem>(session));
  return node;
}

std::unique_ptr<CTzMachineItem> Tzblock(CTzMachine& session) {
  auto node = Node(session, kNodeTzblock, s::kCaptionTzblock, 209, s::kDescTzblock, 0, kCollapsed);
  // The same class as in the site filter list, but as a single record: it is parsed for the hint
  // and kept in no list.
  node->TakeSingleRecord<CFilterSite>(57, kHintGlobalFilterSite);
  node->AddChild(std::make_unique<CTzBannedSites>(session));
  node->AddChild(std::make_unique<CTzApprovedSites>(session));
  auto sievemark = Node(session, kNodeSievemark, s::kCaptionSievemark, 164, s::kDescSievemark, 0);
  sievemark->TakeValues(33, kHintSievemarkValue);
  node->AddChild(std::move(sievemark));
  return node;
}

std::unique_ptr<CTzMachineItem> Tzfetch(CTzMachine& session) {
  auto node = Node(session, kNodeTzfetch, s::kCaptionTzfetch, 274, s::kDescTzfetch, 28);
  // One node may listen to both kinds: code 11 brings name and value pairs, while 30 to 32 concern
  // the filter records.
  node->TakeValues(11, kHintPrefetchValue);
  node->TakeRecords<CFilter>(30, 31, 32, kHintPrefetchFilterAdded, kHintPrefetchFilterChanged,
                             kHintPrefetchFilterDeleted);
  // The 0 means there is no change code, so Change() returns false without sending. The 31 sent
  // here removes a filter and is unrelated to the reply code 31 above.
  node->SetSendCodes(29, 0, 31);
  return node;
}

std::unique_ptr<CTzMachineItem> Tzstore(CTzMachine& session) {
  auto node = Node(session, kNodeTzstore, s::kCaptionTzstore, 150, s::kDescTzstore, 48, kCollapsed);
  node->TakeValues(19, kHintCacheValue);
  node->TakeRecords<CFilter>(43, 44, 45, kHintCheckFilterAdded, kHintCheckFilterChanged,
                             kHintCheckFilterDeleted);
  // No change code here either; filters can only be added or removed.
  node->SetSendCodes(49, 0, 51);
  node->AddChild(std::make_unique<CTzDontCacheSites>(session));
  return node;
}

std::unique_ptr<CTzMachineItem> Tzadmin(CTzMachine& session) {
  auto node = Node(session, kNodeTzadmin, s::kCaptionTzadmin, 135, s::kDescTzadmin, 0, kCollapsed);
  // Setup, login and proxy each have a value code and a hint of their own (6, 35 and 12), so a
  // page can tell its own values by the hint.
  node->TakeValues(6, kHintSetupValue);
  auto login = Node(session, kNodeLogin, s::kCaptionLogin, 168, s::kDescLogin, 0);
  login->TakeValues(35, kHintLoginValue);
  node->AddChild(std::move(login));
  node->AddChild(std::make_unique<CTzDialerItem>(session));
  auto proxy = Node(session, kNodeCascadedProxy, s::kCaptionCascadedProxy, 275, s::kDescCascadedProxy, 0);
  proxy->TakeValues(12, kHintProxyValue);
  node->AddChild(std::move(proxy));
  auto ipRanges = Node(session, kNodeIpRanges, s::kCaptionIpRanges, 169, s::kDescIpRanges, 44);
  ipRanges->TakeRecords<CIPMask>(39, 40, 41, kHintIpMaskAdded, kHintIpMaskChanged, kHintIpMaskDeleted);
  // As with the filters, a change cannot be sent, only an add or a remove.
  ipRanges->SetSendCodes(45, 0, 47);
  node->AddChild(std::move(ipRanges));
  return node;
}

}  // namespace

// The caller owns the nodes, which keep a reference to the session and so must not outlive it. The
// vector keeps the order of these calls.
std::vector<std::unique_ptr<CTzMachineItem>> CreateMachineNodes(CTzMachine& session) {
  std::vector<std::unique_ptr<CTzMachineItem>> nodes;
  nodes.push_back(Tzmonitor(session));
  nodes.push_back(Tzfilter(session));
  nodes.push_back(Tzblock(session));
  nodes.push_back(Tzfetch(session));
  nodes.push_back(std::make_unique<CTzScheduleItem>(session));
  nodes.push_back(Tzstore(session));
  nodes.push_back(Tzadmin(session));
  return nodes;
}
