// A session-core source that reaches for the manager's tree to show what it does. The session
// tells the windows through the hooks they install and keeps its dialogs itself: built with the
// session core's own flags, it must not compile.
#include "TzOrrery/frame/TzOrreryTreeView.h"
#include "TzOrrery/session/TzMachine.h"

bool TreeIsFilling(const CTzOrreryTreeView& tree) {
  return tree.IsPopulating();
}
