// A configuration-protocol source that reaches for the application object and its main
// window instead of its host interface. Built with the protocol's own flags, it must not
// compile: the protocol sits below the application.
#include "engine/control/app/TzEngineWnd.h"
#include "engine/control/config/ConfigProtocol.h"

bool IsSplashUp(const CTzEngineWnd& window) {
  return window.IsSplashVisible();
}
