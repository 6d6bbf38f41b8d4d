/*
 * Tries a category-list file in the first library that loads and exports the three needed
 * functions, using a service created for that one load and freed before the result is returned.
 */
#include "engine/control/lists/SievemarkTrial.h"

#include "platform/core/Module.h"
#include "urlgrade/urlgrade.h"

int32_t SievemarkTrialLoad(const std::vector<std::string>& libraries, const std::string& listPath) {
  using InitFn = UgService* (*)();
  using LoadListFn = int (*)(UgService*, const UgTypeArea*, const char*);
  using FreeServiceFn = int (*)(UgService*);
  // A path that is not absolute, does not load or lacks a function is passed over. The first
  // complete library decides: when its init gives null, later paths are not tried.
  for (const std::string& path : libraries) {
    if (path.empty() || path[0] != '/') continue;
    tz::Module library = tz::LoadModule(path);
    if (!library) continue;
    const auto init = library.Symbol<InitFn>("UG_Init");
    const auto load = library.Symbol<LoadListFn>("UG_LoadAshcombeControlList");
    const auto freeService = library.Symbol<FreeServiceFn>("UG_FreeService");
    if (!init || !load || !freeService) continue;
    UgService* service = init();
    if (!service) return -1;
    const int result = load(service, nullptr, listPath.c_str());
    freeService(service);
    return result;
  }
  return -1;
}
