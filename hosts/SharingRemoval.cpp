#include "hosts/SharingRemoval.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "LNM/ics/IcsPlugin.h"
#include "platform/core/Module.h"
#include "platform/registry/Registry.h"

namespace {

// The name under which the link engine binds the plug-in beside its host.
constexpr char kPluginName[] = "libicsapi32.so";
// Where the link engine keeps whether sharing is on; an engine that finds "1" there at its
// start turns sharing on again.
constexpr char kSharingKey[] = "System\\CurrentControlSet\\Services\\ICSharing\\Settings\\General";
constexpr char kEnabledValue[] = "Enabled";

// Sharing is off now: so says the stored value too, so that the suite installed again does
// not turn it back on by itself. Nothing is created where nothing was stored.
int StoreSharingOff() {
  std::string enabled;
  if (!tz::Registry::GetString(tz::RegRoot::kLocalMachine, kSharingKey, kEnabledValue, &enabled) ||
      enabled == "0")
    return 0;
  if (tz::Registry::SetString(tz::RegRoot::kLocalMachine, kSharingKey, kEnabledValue, "0")) return 0;
  std::fprintf(stderr, "lnm: sharing is off, but its setting could not be stored: %s\n",
               tz::Registry::LastError().c_str());
  return 1;
}

}  // namespace

int RemoveConnectionSharing(const std::string& programFolder) {
  const std::string path = programFolder + "/" + kPluginName;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return StoreSharingOff();
  std::string error;
  const tz::Module plugin = tz::LoadModule(path, &error);
  if (!plugin) {
    std::fprintf(stderr, "lnm: connection sharing is left as it is: cannot load %s: %s\n", path.c_str(),
                 error.c_str());
    return 1;
  }
  const auto disable = plugin.Symbol<IcsSwitchProc>(ICS_DISABLE, &error);
  if (!disable) {
    std::fprintf(stderr, "lnm: connection sharing is left as it is: %s lacks %s\n", path.c_str(),
                 ICS_DISABLE);
    return 1;
  }
  // The plug-in's Disable takes back exactly what an Enable of any earlier run added, and
  // leaves forwarding alone when it was on before sharing began; with sharing never turned
  // on it changes nothing.
  const uint32_t result = disable(0);
  if (result == ICS_RESULT_OK) return StoreSharingOff();
  if (result == ICS_RESULT_ACCESS_DENIED) {
    std::fprintf(stderr, "lnm: connection sharing is left as it is: only root may change the network\n");
  } else {
    std::fprintf(stderr, "lnm: connection sharing could not be turned off: %s failed (0x%08X)\n", ICS_DISABLE,
                 static_cast<unsigned>(result));
  }
  return 1;
}
