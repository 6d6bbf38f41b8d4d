// A configuration-protocol source that reaches for the engine's tray to show a manager's
// change. The protocol answers managers and never opens a window: built with its own flags,
// it must not compile.
#include "engine/control/config/ConfigProtocol.h"
#include "engine/control/windows/EngineTray.h"

bool IsTrayShown(const CEngineTray& tray) {
  return tray.ShowsIcon();
}
