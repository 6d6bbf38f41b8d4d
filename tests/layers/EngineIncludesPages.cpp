// A control-part source that reaches for the property-page base. The engine's windows are its
// tray and its boxes; the sheets belong to the programs that configure it: built with the
// control part's own flags, it must not compile.
#include "common/pages/PropertyPage.h"
#include "engine/control/app/TzEngineApp.h"

bool IsPageModified(const CPropertyPage& page) {
  return page.IsModified();
}
