/*
 * Sets up a site list that differs from its base only in its caption, image, description, hints
 * and the don't-cache flag by which it picks records.
 */
#include "TzOrrery/session/TzDontCacheSites.h"

#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzOrreryStrings.h"

CTzDontCacheSites::CTzDontCacheSites(CTzMachine& session)
    : CTzBannedSites(session, orrery_strings::kCaptionDontCacheSites,
                     orrery_resources::kNodeImageDontCacheSites, orrery_strings::kDescDontCacheSites,
                     Flag::kDontCache, kHintDontCacheAdded, kHintDontCacheChanged, kHintDontCacheDeleted) {}
