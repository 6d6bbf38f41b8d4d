#pragma once

// What a manager program started on this machine's engine finds and leaves: the engine as the
// only server it has saved, and the engine among its recent servers once it has logged in.

#include <chrono>
#include <cstdint>
#include <string>

#include "TzOrrery/session/ManagerSettings.h"
#include "common/settings/SettingsStore.h"
#include "platform/registry/Registry.h"
#include "tests/support/Wait.h"

namespace manager_start {

// The engine whose configuration server listens on `configPort` as the only saved server,
// with the login the manager remembers for it.
inline void SaveOnlyServer(const CManagerSettings& settings, unsigned configPort,
                           const std::string& userId = "", const std::string& password = "") {
  SavedServers servers;
  servers.names = {"127.0.0.1"};
  servers.ports = {static_cast<int32_t>(configPort)};
  servers.userIds = {userId};
  servers.passwords = {password};
  settings.WriteServers(servers);
}

// Whether the manager logged in within `bound`: it adds the engine to its recent servers then.
// A plain read: the settings' reads write defaults back, which would race the manager's own
// writes.
inline bool WaitUntilLoggedIn(std::chrono::milliseconds bound) {
  const std::string key = std::string(kManagerBaseKey) + "Most Recent Servers";
  return testsupport::WaitFor(
      [&key] {
        std::string name;
        return tz::Registry::GetString(tz::RegRoot::kUsers, key, "Server 1", &name) && name == "127.0.0.1";
      },
      bound, std::chrono::milliseconds(50));
}

}  // namespace manager_start
