/*
 * Receives the default ad site as a single record, which is handed to the views and not stored
 * here, and passes a data request on to the child nodes.
 */
#include "TzOrrery/TzAdDatabaseItem.h"

#include "TzOrrery/TzNodeHints.h"
#include "TzOrrery/TzOrreryResources.h"
#include "TzOrrery/TzOrreryStrings.h"
#include "common/records/ConfigCodes.h"
#include "engine/proxy/AdSite.h"

CTzAdDatabaseItem::CTzAdDatabaseItem(CTzMachine& session)
    : CTzMachineItem(session, kNodeAdDatabase, orrery_strings::kCaptionAdDatabase,
                     orrery_resources::kNodeImageAdDatabase, orrery_strings::kDescAdDatabase, 0) {
  TakeSingleRecord<CAdSite>(config_code::kReplyDefaultAdSite, kHintDefaultAdSite);
}

// The node is built with request code 0, so the base call sends nothing and the children do the
// asking.
void CTzAdDatabaseItem::RequestData() {
  CTzMachineItem::RequestData();
  for (size_t i = 0; i < GetChildCount(); ++i) GetChild(i)->RequestData();
}
