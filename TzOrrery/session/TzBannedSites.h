#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <cstdint>

#include "TzOrrery/session/TzMachineItem.h"
#include "common/records/ConfigCodes.h"

// The site-list nodes: Banned Sites, and Approved Sites and Don't Cache Sites built on it.
// The three share the node type and the request (24, sent once for the three), and each
// keeps the sites that carry its own flag; a deletion notice is taken by the node that holds
// the site.
class CTzBannedSites : public CTzMachineItem {
 public:
  static constexpr int32_t kRequest = config_code::kListSites;
  static constexpr int32_t kAdd = kRequest + config_code::kAddAfterList;
  static constexpr int32_t kChange = kRequest + config_code::kChangeAfterList;
  static constexpr int32_t kDelete = kRequest + config_code::kDeleteAfterList;
  static constexpr int32_t kListedOrAdded = config_code::kReplySite;
  static constexpr int32_t kChanged = config_code::kReplySiteChanged;
  static constexpr int32_t kDeleted = config_code::kReplySiteDeleted;

  explicit CTzBannedSites(CTzMachine& session);

 protected:
  enum class Flag { kBanned, kApproved, kDontCache };
  CTzBannedSites(CTzMachine& session, uint32_t captionId, uint32_t imageId, uint32_t descriptionId, Flag flag,
                 int32_t hintAdded, int32_t hintChanged, int32_t hintDeleted);

  bool TakesRecord(const CTzObject& record) const override;
  // A new site gets the node's approved and don't-cache flags, and the banned flag when the
  // node has neither.
  void PrepareNew(CTzObject& record) override;

 private:
  const Flag m_flag;
};
