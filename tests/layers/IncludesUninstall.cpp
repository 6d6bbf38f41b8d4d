// A manager or monitor source that runs the uninstall routine itself instead of leaving it to
// the uninstall extension. Built with the program's own flags, it must not compile.
#include "tools/Uninstall.h"

std::string WhereInstalled() {
  return InstallFolder();
}
