/*
 * Configures the shared site-list node for sites with the don't-cache flag.
 * CDontCacheSitesListView is given the same three hints, so change them together.
 */
#include "TzOrrery/TzDontCacheSites.h"

#include "TzOrrery/TzNodeHints.h"
#include "TzOrrery/TzOrreryResources.h"
#include "TzOrrery/TzOrreryStrings.h"

CTzDontCacheSites::CTzDontCacheSites(CTzMachine& session)
    : CTzBannedSites(session, orrery_strings::kCaptionDontCacheSites,
                     orrery_resources::kNodeImageDontCacheSites, orrery_strings::kDescDontCacheSites,
                     Flag::kDontCache, kHintDontCacheAdded, kHintDontCacheChanged, kHintDontCacheDeleted) {}
