#include "hosts/SharingRemoval.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "LNM/ics/IcsPlugin.h"
#include "platform/core/Module.h"

namespace {

// The name under which the link engine binds the plug-in beside its host.
constexpr char kPluginName[] = "libicsapi32.so";

}  // namespace

int RemoveConnectionSharing(const std::string& programFolder) {
  const std::string path = programFolder + "/" + kPluginName;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return 0;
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
  if (result == ICS_RESULT_OK) return 0;
  if (result == ICS_RESULT_ACCESS_DENIED) {
    std::fprintf(stderr, "lnm: connection sharing is left as it is: only root may change the network\n");
  } else {
    std::fprintf(stderr, "lnm: connection sharing could not be turned off: %s failed (0x%08X)\n", ICS_DISABLE,
                 static_cast<unsigned>(result));
  }
  return 1;
}
