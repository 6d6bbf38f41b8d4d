/*
 * Builds a CConfigClientSocket bound to the given server and passes its ownership to the caller.
 */
#include "engine/control/shared/ConfigServerOwner.h"

#include "engine/control/shared/ConfigClientSocket.h"

std::unique_ptr<CConfigClientSocket> CConfigServerOwner::CreateClient(CConfigListenSocket& server) {
  return std::make_unique<CConfigClientSocket>(server);
}
