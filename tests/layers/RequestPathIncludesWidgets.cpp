// A request-path source that reaches for a widget. The request path runs on the engine's
// worker threads and builds on Qt Core only: built with its own flags, this must not compile.
#include <QWidget>

#include "engine/proxy/connection/ProxyConnectionContext.h"

bool IsWindowShown(const QWidget& window) {
  return window.isVisible();
}
