// A request-path source that reads a hive itself instead of having the engine's contexts
// hand it the setting. Built with the request path's own flags, it must not compile.
#include "engine/proxy/connection/ProxyConnectionContext.h"
#include "platform/registry/Registry.h"

bool HasSetting(const std::string& key, const std::string& name) {
  std::string value;
  return tz::Registry::GetString(tz::RegRoot::kUsers, key, name, &value);
}
