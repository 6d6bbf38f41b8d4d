// A control-part source that reaches for the client end of the message layer. The engine
// serves its managers and never connects to an engine itself: built with the control part's
// own flags, it must not compile.
#include "common/client/TzSocket.h"
#include "engine/control/app/TzEngineApp.h"

bool IsClosed(const CTzSocket& socket) {
  return socket.IsClosed();
}
