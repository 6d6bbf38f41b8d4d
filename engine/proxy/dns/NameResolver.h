#pragma once

#include "engine/proxy/dns/ProxyDnsScope.h"

#include <cstdint>
#include <functional>
#include <string>

// The engine's name resolver: IPv4 only, with the dial-on-demand step before a lookup and
// the rule that names go to the upstream proxy unresolved.
//
// The three hooks are the application's (and a test's) way in; each may be empty:
//   dialIfNeeded         asked before a lookup that may dial (1 go on, 0 fail); empty: go on
//   isUpstreamProxyUsed  an upstream HTTP proxy resolves names for us; empty: none
//   lookup               the system resolver (true and the address in network order when
//                        the name resolves); empty: the system's getaddrinfo for IPv4
// Safe from any thread; the hooks are called on the caller's thread with no lock of ours
// held. ResolveName blocks while it dials and looks up: the request road calls it on the
// threads of CNameLookupPool, not on a connection thread.
class CNameResolver {
 public:
  struct Hooks {
    std::function<int32_t()> dialIfNeeded;
    std::function<bool()> isUpstreamProxyUsed;
    std::function<bool(const std::string& name, uint32_t* networkOrder)> lookup;
  };

  // The address of a name that does not resolve.
  static constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

  explicit CNameResolver(Hooks hooks = {});

  // The first IPv4 address of `name` in network order, or kNoAddress. Dotted text is its
  // own address; otherwise, unless `noDial`, dial on demand first and give up when that
  // fails. A name the resolver does not know leaves 10022 as LastError().
  uint32_t ResolveName(const std::string& name, bool noDial) const;
  // The address as dotted text, "" when the name does not resolve; the name itself when an
  // upstream HTTP proxy is in use and `force` is false. Resolving with `force` never dials.
  std::string ResolveToDotted(const std::string& name, bool force) const;

  bool IsUpstreamProxyUsed() const;

  // The socket error that the calling thread's last failed resolution left.
  static int LastError();

  // Four decimal numbers of 0 to 255 with dots between them, nothing else.
  static bool IsDottedAddress(const std::string& text);
  // Dotted text of an address in network order.
  static std::string FormatDotted(uint32_t networkOrder);

 private:
  static bool ParseDotted(const std::string& text, uint32_t* networkOrder);

  Hooks m_hooks;
};
