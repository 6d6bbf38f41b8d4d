// A request-path source that reaches for a widget through Qt's module folder, which Qt Core
// puts on the include path of every target that links it. Built with the request path's own
// flags, this must not compile either.
#include <QtWidgets/QWidget>

#include "engine/proxy/connection/ProxyConnectionContext.h"

bool IsWindowShown(const QWidget& window) {
  return window.isVisible();
}
