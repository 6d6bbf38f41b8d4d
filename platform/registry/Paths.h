#pragma once

#include "platform/registry/RegistryScope.h"

#include <string>

namespace tz {

// Where the suite keeps its state. Each call reads the environment afresh, so a test can
// point the programs at its own folders at any time. The folders are created (mode 0700,
// with any missing parents) on first use; when that fails the path is still returned and
// the caller's own open reports the failure.

// $TZ_MACHINE_DIR; else $STATE_DIRECTORY, the folder that systemd made for the service
// that runs this process; else /var/lib/brambleworks when it can be written or created;
// else $XDG_STATE_HOME/brambleworks (~/.local/state/brambleworks). Holds the machine hive
// and the engines' data files.
std::string MachineDir();

// $TZ_USER_DIR; else, in a service, $STATE_DIRECTORY (a service has no user of its own
// whose home it may write, and the hives' file names differ); else
// $XDG_CONFIG_HOME/brambleworks (~/.config/brambleworks). Holds the per-user hive.
std::string UserDir();

// $CACHE_DIRECTORY, the folder that systemd made for the service's cache; else the
// machine folder's "HTTP Cache". Where the proxy engine keeps its HTTP cache unless its
// settings name another folder.
std::string CacheDir();

// $TZ_NAMESPACE, empty by default: keeps the named objects of parallel test runs apart.
std::string Namespace();

// Creates `path` and every missing parent with mode 0700; true when it exists as a folder.
bool MakeDirs(const std::string& path);

}  // namespace tz
