// A listener source that reaches for the proxy connection instead of its base class. Built
// with the listener stage's own flags, it must not compile: the connection stage builds on the
// listeners, never the other way round.
#include "engine/proxy/connection/HttpProxyConnection.h"
#include "engine/proxy/listeners/HttpProxyConnectionBase.h"

bool IsConnection(const CHttpProxyConnection* connection) {
  return connection != nullptr;
}
