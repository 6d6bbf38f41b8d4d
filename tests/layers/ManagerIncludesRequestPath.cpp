// A manager source that reaches for the proxy connection's own classes instead of the records
// it is sent. Built with the manager's own flags, it must not compile.
#include "engine/proxy/connection/HttpProxyConnection.h"
#include "engine/proxy/connection/TargetDecision.h"

bool HasConnection(const CHttpProxyConnection* connection) {
  return connection != nullptr;
}
