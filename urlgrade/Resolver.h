#pragma once

#include "urlgrade/UrlgradeScope.h"

#include <string>
#include <vector>

namespace urlgrade {

// One resolver call: 0 with the host's IPv4 addresses in dotted form, EAI_AGAIN when the
// resolver asks to try again, another EAI_ code on failure.
using ResolveFunction = int (*)(const std::string& host, std::vector<std::string>* addresses);

// Resolves a host name with up to `attempts` calls, retrying only while the resolver asks
// to try again. 0 with the addresses, or 1014.
int ResolveHost(const std::string& host, int attempts, std::vector<std::string>* addresses);

// Tests replace the resolver; null restores the system's. Not exported.
void SetResolverForTest(ResolveFunction resolver);

}  // namespace urlgrade
