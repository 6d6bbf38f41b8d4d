// A request-path source that reaches for a desktop piece (a menu item, which needs no widget
// itself). Built with the request path's own flags, it must not compile.
#include "common/desktop/MenuItemList.h"
#include "engine/proxy/connection/ProxyConnectionContext.h"

size_t MenuSize(const CMenuItemList& items) {
  return items.GetCount();
}
