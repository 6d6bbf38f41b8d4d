/*
 * Sets up a site list that differs from its base only in its caption, image, description, hints
 * and the approved flag by which it picks records.
 */
#include "TzOrrery/session/TzApprovedSites.h"

#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzOrreryStrings.h"

CTzApprovedSites::CTzApprovedSites(CTzMachine& session)
    : CTzBannedSites(session, orrery_strings::kCaptionApprovedSites,
                     orrery_resources::kNodeImageApprovedSites, orrery_strings::kDescApprovedSites,
                     Flag::kApproved, kHintApprovedAdded, kHintApprovedChanged, kHintApprovedDeleted) {}
