/*
 * Supplies the plain connection for protocols that keep no per-connection state.
 */
#include "common/net/ConfigServerOwner.h"

#include "common/net/ConfigClientSocket.h"

std::unique_ptr<CConfigClientSocket> CConfigServerOwner::CreateClient(CConfigListenSocket& server) {
  return std::make_unique<CConfigClientSocket>(server);
}
