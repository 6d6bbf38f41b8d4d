// A manager or monitor source that binds the sharing plug-in itself instead of asking the
// link engine for its sharing configuration. Built with the program's own flags, it must not
// compile.
#include "LNM/ics/IcsPlugin.h"

bool HasConnect(IcsSwitchProc connect) {
  return connect != nullptr;
}
