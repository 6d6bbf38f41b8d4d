// A record source that reaches into the request path for a helper of the cache stage. Built
// with the records' own flags, it must not compile: the manager links the records without the
// request path.
#include "engine/proxy/cache/HttpCache.h"
#include "engine/proxy/records/HttpHeader.h"

bool IsCachedHost(const CHttpHeader& header) {
  return !header.m_host.empty();
}
