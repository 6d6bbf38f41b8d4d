/*
 * Configures the shared site-list node for sites with the approved flag. Caption, image,
 * description, flag and hints differ; the behaviour comes from CTzBannedSites.
 */
#include "TzOrrery/TzApprovedSites.h"

#include "TzOrrery/TzNodeHints.h"
#include "TzOrrery/TzOrreryResources.h"
#include "TzOrrery/TzOrreryStrings.h"

CTzApprovedSites::CTzApprovedSites(CTzMachine& session)
    : CTzBannedSites(session, orrery_strings::kCaptionApprovedSites,
                     orrery_resources::kNodeImageApprovedSites, orrery_strings::kDescApprovedSites,
                     Flag::kApproved, kHintApprovedAdded, kHintApprovedChanged, kHintApprovedDeleted) {}
