// A request-path source that reaches for the property-page base (the remembered page, which
// needs no widget itself). The request path shows no sheet: built with its own flags, it must
// not compile.
#include "common/pages/RememberedPage.h"
#include "engine/proxy/connection/ProxyConnectionContext.h"

int StartPage(const CRememberedPage& remembered) {
  return remembered.StartPage(1);
}
