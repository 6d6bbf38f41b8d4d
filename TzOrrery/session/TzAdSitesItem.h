#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <string>
#include <vector>

#include "TzOrrery/session/TzMachineItem.h"
#include "common/records/ConfigCodes.h"

// The Ad Sites node: the engine's ad database, one CAdSite per host.
class CTzAdSitesItem : public CTzMachineItem {
 public:
  static constexpr int32_t kAdd = config_code::kListAdSites + config_code::kAddAfterList;
  static constexpr int32_t kChange = config_code::kListAdSites + config_code::kChangeAfterList;
  static constexpr int32_t kDelete = config_code::kListAdSites + config_code::kDeleteAfterList;

  explicit CTzAdSitesItem(CTzMachine& session);

  // Sends a new ad site for an imported entry: the name is its host; of the tokens,
  // "sub-http" and "skip-globals" (any case) set the record's two flags and the others
  // become its URL parts.
  bool ImportAdSite(const std::string& name, const std::vector<std::string>& tokens);
};
