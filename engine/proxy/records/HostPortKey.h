#pragma once

#include "engine/proxy/records/ProxyRecordsScope.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

// How one server is named wherever the proxy keys or addresses it: the host, with ":port"
// for a port other than 80. The cache's host keys, the shared-fetch join keys and the URLs
// the prefetcher asks for are all built by these two, so that a server one of them names is
// the server the others name. It lives with the records, below every stage of the request
// path, because the request record builds its URL with it too.
constexpr int32_t kHttpDefaultPort = 80;

// Appends the key to `out`: nothing is allocated beyond the growth of `out`, so a caller
// that reserved for it builds its whole key in one allocation.
inline void AppendHostPort(std::string& out, std::string_view host, int32_t port) {
  out.append(host);
  if (port == kHttpDefaultPort) return;
  char digits[16];
  digits[0] = ':';
  const std::to_chars_result end = std::to_chars(digits + 1, digits + sizeof(digits), port);
  out.append(digits, end.ptr);
}

// The room a key of `host` needs at most.
inline size_t HostPortKeySize(std::string_view host) {
  return host.size() + 12;
}

inline std::string HostPortKey(std::string_view host, int32_t port) {
  std::string key;
  key.reserve(port == kHttpDefaultPort ? host.size() : HostPortKeySize(host));
  AppendHostPort(key, host, port);
  return key;
}
