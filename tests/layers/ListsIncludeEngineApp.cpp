// A list source that reaches for the application object and its main window. The lists sit
// below the application, which hands them what they need: built with their own flags, it
// must not compile.
#include "engine/control/app/TzEngineWnd.h"
#include "engine/control/lists/IPMaskList.h"

bool IsSplashUp(const CTzEngineWnd& window) {
  return window.IsSplashVisible();
}
