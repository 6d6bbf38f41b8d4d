/*
 * Builds the tree of nodes for one session and wires each node to the engine messages it handles.
 * A helper makes each branch in the same order: create the node, register its reply families and
 * send codes, then move it into its parent, which owns it from then on. After that the nodes work
 * from this wiring: RequestData sends a node's request code, OnMessage matches incoming codes
 * against its families and raises the paired hints, and Add, Change and Delete use its send codes.
 * Nodes keep a reference to the session, so it must outlive them.
 */
#include "TzOrrery/session/TzMachineCatalogue.h"

#include "TzOrrery/session/TzAdDatabaseItem.h"
#include "TzOrrery/session/TzAdSitesItem.h"
#include "TzOrrery/session/TzApprovedSites.h"
#include "TzOrrery/session/TzBannedSites.h"
#include "TzOrrery/session/TzDialerItem.h"
#include "TzOrrery/session/TzDontCacheSites.h"
#include "TzOrrery/session/TzLiveItem.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "TzOrrery/session/TzPerformanceItem.h"
#include "TzOrrery/session/TzRequestsItem.h"
#include "TzOrrery/session/TzScheduleItem.h"
#include "common/records/ConfigCodes.h"
#include "common/records/IPMask.h"
#include "engine/proxy/records/ClientConnection.h"
#include "engine/proxy/records/Filter.h"
#include "engine/proxy/records/FilterSite.h"

namespace s = orrery_strings;
namespace cc = config_code;
namespace img = orrery_resources;

namespace {

constexpr bool kCollapsed = true;

// A request code of 0 means that RequestData sends nothing for the node. Any other code is cleared
// when it is used, so it goes out once at most. The caption text is loaded in the constructor, so
// the string table must be ready before the tree is built.
std::unique_ptr<CTzMachineItem> Node(CTzMachine& session, int32_t type, uint32_t captionId, uint32_t imageId,
                                     uint32_t descriptionId, int32_t requestCode, bool collapsed = false) {
  return std::make_unique<CTzMachineItem>(session, type, captionId, imageId, descriptionId, requestCode,
                                          collapsed);
}

std::unique_ptr<CTzMachineItem> Tzmonitor(CTzMachine& session) {
  auto node =
      Node(session, kNodeTzmonitor, s::kCaptionTzmonitor, img::kNodeImageTzmonitor, s::kDescTzmonitor, 0);
  node->AddChild(std::make_unique<CTzRequestsItem>(session));
  node->AddChild(std::make_unique<CTzPerformanceItem>(session));
  auto requesters = std::make_unique<CTzLiveItem>(session, kNodeRequesters, s::kCaptionRequesters,
                                                  img::kNodeImageRequesters, s::kDescRequesters,
                                                  cc::kSubscribeClients, cc::kUnsubscribeClients);
  // Three reply codes come first, then their three hints in the same order. All six are plain
  // integers, so a swapped pair would still compile and raise the wrong hint. This has to run
  // before the move below, which leaves `requesters` null.
  requesters->TakeRecords<CClientConnection>(cc::kReplyClient, cc::kReplyClientChanged, cc::kReplyClientGone,
                                             kHintClientAdded, kHintClientChanged, kHintClientDeleted);
  node->AddChild(std::move(requesters));
  return node;
}

std::unique_ptr<CTzMachineItem> Tzfilter(CTzMachine& session) {
  auto node = Node(session, kNodeTzfilter, s::kCaptionTzfilter, img::kNodeImageTzfilter, s::kDescTzfilter, 0,
                   kCollapsed);
  auto filterSites = Node(session, kNodeSiteFilterSettings, s::kCaptionSiteFilterSettings,
                          img::kNodeImageSiteList, s::kDescSiteFilterSettings, cc::kListFilterSites);
  // An added reply whose nonzero id is already held raises the changed hint, not the added one.
  // Because this node's type is 51, it also keeps the text of messages with code 51 for its list
  // page.
  filterSites->TakeRecords<CFilterSite>(cc::kReplyFilterSite, cc::kReplyFilterSiteChanged,
                                        cc::kReplyFilterSiteDeleted, kHintFilterSiteAdded,
                                        kHintFilterSiteChanged, kHintFilterSiteDeleted);
  // The add, change and delete codes are offsets from the code that requests the same list, so
  // both must name the same list.
  filterSites->SetSendCodes(cc::kListFilterSites + cc::kAddAfterList,
                            cc::kListFilterSites + cc::kChangeAfterList,
                            cc::kListFilterSites + cc::kDeleteAfterList);
  filterSites->AddMenuEntry(1040, s::kMenuNewFilterSite);
  // Setting a maker is what turns on AcceptsUrls and CanCreateNew here. The maker never returns
  // null, so no entry is skipped: 3 titles with 2 URLs give 2 records, offered one dialog at a
  // time. The URL goes into m_host whole.
  filterSites->AcceptUrlsAs([](const std::string& title, const std::string& url) {
    auto site = std::make_unique<CFilterSite>();
    site->m_host = url;
    site->m_description = title;
    return std::unique_ptr<CTzObject>(std::move(site));
  });
  node->AddChild(std::move(filterSites));
  // AddChild returns the child itself, not its slot in the parent, so the reference stays good
  // after ownership has moved and a grandchild can be added through it.
  auto& adDatabase = node->AddChild(std::make_unique<CTzAdDatabaseItem>(session));
  adDatabase.AddChild(std::make_unique<CTzAdSitesItem>(session));
  return node;
}

std::unique_ptr<CTzMachineItem> Tzblock(CTzMachine& session) {
  auto node =
      Node(session, kNodeTzblock, s::kCaptionTzblock, img::kNodeImageTzblock, s::kDescTzblock, 0, kCollapsed);
  // This record is not stored in the node. It is freed once the hint has been handled, so a page
  // must copy what it needs during the hint and cannot find it later through GetRecord.
  node->TakeSingleRecord<CFilterSite>(cc::kReplyGlobalFilterSite, kHintGlobalFilterSite);
  node->AddChild(std::make_unique<CTzBannedSites>(session));
  node->AddChild(std::make_unique<CTzApprovedSites>(session));
  auto sievemark =
      Node(session, kNodeSievemark, s::kCaptionSievemark, img::kNodeImageSievemark, s::kDescSievemark, 0);
  sievemark->TakeValues(cc::kReplySievemarkValue, kHintSievemarkValue);
  node->AddChild(std::move(sievemark));
  return node;
}

std::unique_ptr<CTzMachineItem> Tzfetch(CTzMachine& session) {
  auto node = Node(session, kNodeTzfetch, s::kCaptionTzfetch, img::kNodeImageTzfetch, s::kDescTzfetch,
                   cc::kListPrefetchFilters);
  node->TakeValues(cc::kReplyPrefetchValue, kHintPrefetchValue);
  node->TakeRecords<CFilter>(cc::kReplyPrefetchFilter, cc::kReplyPrefetchFilterChanged,
                             cc::kReplyPrefetchFilterDeleted, kHintPrefetchFilterAdded,
                             kHintPrefetchFilterChanged, kHintPrefetchFilterDeleted);
  // The 0 makes Change return false without sending. Changed replies from the engine are still
  // taken, through the family registered above.
  node->SetSendCodes(cc::kListPrefetchFilters + cc::kAddAfterList, 0,
                     cc::kListPrefetchFilters + cc::kDeleteAfterList);
  return node;
}

std::unique_ptr<CTzMachineItem> Tzstore(CTzMachine& session) {
  auto node = Node(session, kNodeTzstore, s::kCaptionTzstore, img::kNodeImageTzstore, s::kDescTzstore,
                   cc::kListAlwaysCheckFilters, kCollapsed);
  // Values and records can share a node because OnMessage checks each kind of family separately. A
  // value is only split and passed on with the hint, while filters stay in the node's record list.
  node->TakeValues(cc::kReplyCacheValue, kHintCacheValue);
  node->TakeRecords<CFilter>(cc::kReplyAlwaysCheckFilter, cc::kReplyAlwaysCheckFilterChanged,
                             cc::kReplyAlwaysCheckFilterDeleted, kHintCheckFilterAdded,
                             kHintCheckFilterChanged, kHintCheckFilterDeleted);
  node->SetSendCodes(cc::kListAlwaysCheckFilters + cc::kAddAfterList, 0,
                     cc::kListAlwaysCheckFilters + cc::kDeleteAfterList);
  node->AddChild(std::make_unique<CTzDontCacheSites>(session));
  return node;
}

std::unique_ptr<CTzMachineItem> Tzadmin(CTzMachine& session) {
  auto node =
      Node(session, kNodeTzadmin, s::kCaptionTzadmin, img::kNodeImageTzadmin, s::kDescTzadmin, 0, kCollapsed);
  node->TakeValues(cc::kReplySetupValue, kHintSetupValue);
  auto login = Node(session, kNodeLogin, s::kCaptionLogin, img::kNodeImageLogin, s::kDescLogin, 0);
  login->TakeValues(cc::kReplyLoginValue, kHintLoginValue);
  node->AddChild(std::move(login));
  node->AddChild(std::make_unique<CTzDialerItem>(session));
  auto proxy = Node(session, kNodeCascadedProxy, s::kCaptionCascadedProxy, img::kNodeImageCascadedProxy,
                    s::kDescCascadedProxy, 0);
  proxy->TakeValues(cc::kReplyProxyValue, kHintProxyValue);
  node->AddChild(std::move(proxy));
  auto ipRanges = Node(session, kNodeIpRanges, s::kCaptionIpRanges, img::kNodeImageIpRanges, s::kDescIpRanges,
                       cc::kListIpMasks);
  // A changed reply finds its stored record by the message's id. If none is held, the changed hint
  // is still raised with the new record, but nothing is added to the list.
  ipRanges->TakeRecords<CIPMask>(cc::kReplyIpMask, cc::kReplyIpMaskChanged, cc::kReplyIpMaskDeleted,
                                 kHintIpMaskAdded, kHintIpMaskChanged, kHintIpMaskDeleted);
  ipRanges->SetSendCodes(cc::kListIpMasks + cc::kAddAfterList, 0, cc::kListIpMasks + cc::kDeleteAfterList);
  node->AddChild(std::move(ipRanges));
  return node;
}

}  // namespace

// The caller owns the returned nodes, and through them their children.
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
