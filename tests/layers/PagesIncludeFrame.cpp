// A page's source that reaches up into the main window for its tree. A page tells the frame
// through the hooks the frame installs and registers its dialogs with the session: built with
// the list pages' own flags, it must not compile.
#include "TzOrrery/frame/MainFrame.h"
#include "TzOrrery/pages/list/ItemListView.h"

bool FrameHasTree(const CMainFrame& frame) {
  return frame.GetTreeView() != nullptr;
}
