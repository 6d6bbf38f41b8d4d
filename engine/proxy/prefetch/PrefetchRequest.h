#pragma once

#include "engine/proxy/prefetch/ProxyPrefetchScope.h"

#include <cstdint>
#include <string>

#include "engine/proxy/records/HttpHeader.h"

// A page or URL waiting in the prefetch manager's queue for a free thread. A page carries
// the request and response it was read with and its first chunk; a URL only itself, with its
// depth limit, scheduler item, kind and the redirects that led to it.
// A copy of a header record's fields for another thread (the record's own copy goes through
// an archive), without the chunk it points into.
inline void CopyHeaderFields(CHttpHeader& to, const CHttpHeader& from) {
  static_cast<HttpHeaderFields&>(to) = from;
  to.m_currentChunk = {};
}

class CPrefetchRequest {
 public:
  bool IsPage() const { return m_url.empty(); }
  bool IsScheduled() const {
    return IsPage() ? m_request.IsScheduledRequest() : (m_maxDepth >= 0 || m_schedulerItem != 0);
  }
  // Found by prefetching (as opposed to read by a user, or scheduled).
  bool IsPrefetched() const { return IsPage() && m_request.m_hasPrecacheDepth && !IsScheduled(); }
  // The user on whose behalf the item is fetched.
  std::string Client() const {
    if (!IsPage()) return m_client;
    const std::string& precache = m_request.m_precacheClient;
    return precache.empty() || precache == "0" ? m_request.m_clientAddress : precache;
  }

  CHttpHeader m_request;
  CHttpHeader m_response;
  std::string m_page;

  std::string m_url;
  int32_t m_maxDepth = -1;
  uint32_t m_schedulerItem = 0;
  int32_t m_kind = 0;
  int32_t m_hops = 0;
  std::string m_client;      // of the page that redirected to the URL
  std::string m_pageServer;  // likewise
};
