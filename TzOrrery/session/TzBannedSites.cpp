/*
 * Implements the site lists that share one set of message codes and differ by a flag fixed at
 * construction. That flag is used in both directions: TakesRecord reads it to choose which
 * incoming sites belong to the node, and PrepareNew writes it into a site created there, so that
 * the new site passes the same node's test.
 */
#include "TzOrrery/session/TzBannedSites.h"

#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/records/Site.h"

CTzBannedSites::CTzBannedSites(CTzMachine& session)
    : CTzBannedSites(session, orrery_strings::kCaptionBannedSites, orrery_resources::kNodeImageBannedSites,
                     orrery_strings::kDescBannedSites, Flag::kBanned, kHintBannedAdded, kHintBannedChanged,
                     kHintBannedDeleted) {}

CTzBannedSites::CTzBannedSites(CTzMachine& session, uint32_t captionId, uint32_t imageId,
                               uint32_t descriptionId, Flag flag, int32_t hintAdded, int32_t hintChanged,
                               int32_t hintDeleted)
    : CTzMachineItem(session, kNodeSiteList, captionId, imageId, descriptionId, kRequest), m_flag(flag) {
  TakeRecords<CSite>(kListedOrAdded, kChanged, kDeleted, hintAdded, hintChanged, hintDeleted);
  SetSendCodes(kAdd, kChange, kDelete);
  AddMenuEntry(1034, orrery_strings::kMenuNewSite);
  AcceptUrlsAs([](const std::string& title, const std::string& url) {
    auto site = std::make_unique<CSite>();
    site->m_name = title;
    site->m_address = url;
    return std::unique_ptr<CTzObject>(std::move(site));
  });
}

// Only the node's own flag is tested, so a site marked both approved and don't-cache is accepted
// by both of those lists. A record of another type is refused.
bool CTzBannedSites::TakesRecord(const CTzObject& record) const {
  const auto* site = dynamic_cast<const CSite*>(&record);
  if (site == nullptr) return false;
  switch (m_flag) {
    case Flag::kBanned:
      return site->m_banned;
    case Flag::kApproved:
      return site->m_approved;
    case Flag::kDontCache:
      return site->m_dontCache;
  }
  return false;
}

void CTzBannedSites::PrepareNew(CTzObject& record) {
  auto* site = dynamic_cast<CSite*>(&record);
  if (site == nullptr) return;
  // All three flags are assigned, not just the node's own, so values left in the record are
  // overwritten and exactly one flag ends up set.
  site->m_approved = m_flag == Flag::kApproved;
  site->m_dontCache = m_flag == Flag::kDontCache;
  site->m_banned = m_flag == Flag::kBanned;
}
