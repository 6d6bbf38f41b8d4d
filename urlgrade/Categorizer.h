#pragma once

#include "urlgrade/UrlgradeScope.h"

#include <string>

#include "urlgrade/Service.h"

namespace urlgrade {

// Categorises a URL into the area (bits replaced): 12 with the key text of the hit, 14,
// or an error. The caller has checked the service and the area.
int Categorize(UgService& service, const char* url, UgTypeArea* area, std::string* keyText);

// Adds or updates the URL in the service's local site list.
int UpdateSiteList(UgService& service, const char* url, UgTypeArea* area);

// The policy decision: 1 blocked (reason set), 15 allowed, 0 no decision, or 1014.
int UrlCheck(UgService& service, const char* url, const char* query, const UgTypeArea* policy,
             UgTypeArea* urlArea, UgTypeArea* reason);

}  // namespace urlgrade
