/*
 * Builds the tree node that holds the single default ad site record and passes a request for data
 * on to the nodes below it.
 */
#include "TzOrrery/session/TzAdDatabaseItem.h"

#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/records/ConfigCodes.h"
#include "engine/proxy/records/AdSite.h"

CTzAdDatabaseItem::CTzAdDatabaseItem(CTzMachine& session)
    : CTzMachineItem(session, kNodeAdDatabase, orrery_strings::kCaptionAdDatabase,
                     orrery_resources::kNodeImageAdDatabase, orrery_strings::kDescAdDatabase, 0) {
  TakeSingleRecord<CAdSite>(config_code::kReplyDefaultAdSite, kHintDefaultAdSite);
}

void CTzAdDatabaseItem::RequestData() {
  CTzMachineItem::RequestData();
  // The loop asks whatever children exist at this moment, so they must be attached before the
  // request is made.
  for (size_t i = 0; i < GetChildCount(); ++i) GetChild(i)->RequestData();
}
