#include "TzOrrery/TzDontCacheSites.h"

#include "TzOrrery/TzNodeHints.h"
#include "TzOrrery/TzOrreryStrings.h"

CTzDontCacheSites::CTzDontCacheSites(CTzMachine& session)
    : CTzBannedSites(session, orrery_strings::kCaptionDontCacheSites, 280,
                     orrery_strings::kDescDontCacheSites, Flag::kDontCache, kHintDontCacheAdded,
                     kHintDontCacheChanged, kHintDontCacheDeleted) {}
