#pragma once

#include "engine/proxy/connection/ProxyConnectionScope.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/proxy/connection/ProxyConnectionContext.h"

// Where a prepared request goes: answered here with a 403 (blocked), with a 503 (a name
// that does not resolve), or connected to the upstream proxy or the origin itself. The
// verdicts are pure functions over what the engine knows of the request; Decide asks the
// context only the questions the answer still depends on, in a fixed order (a categoriser
// is not consulted for a request that the site lists already decided).
namespace target_decision {

// What the block verdict depends on.
struct BlockFacts {
  bool dnsBlocked = false;      // the DNS cache's banned/approved marks block the host
  bool banned = false;          // the URL matches the banned list
  bool approved = false;        // ... and the approved list
  bool categoryAllowed = true;  // the categoriser lets it through
  bool targetLocal = false;     // the host resolved to one of this machine's own addresses
  bool subjectLocal = true;     // the browser the request is for is on this machine
  bool proxyPort = false;       // the target port is one the proxy listens on
};

// Approved sites override both bans (the DNS cache's and the banned list); a site the lists
// leave allowed still needs the categoriser's consent; this machine's own addresses are
// reachable from this machine only, and never on the proxy's own ports (a request to
// itself would loop).
bool IsBlocked(const BlockFacts& facts);

// The browser whose ban applies: a fetch the engine makes for a browser on another machine
// keeps that browser's (its "Tz-Precache-Client" address), otherwise the connection's peer.
const std::string& BlockSubject(bool internal, const std::string& precacheClient,
                                const std::string& clientAddress);

// The scheme whose upstream proxy a request asks for: the secure one for a CONNECT tunnel
// and for a request for an "https://" URL (`url` as the request record gives it, its
// scheme lower-cased), http for every other.
int UpstreamScheme(bool connect, std::string_view url);

// How the browser's bytes move: raw for a tunnel and a request body; a tunnel without an
// upstream proxy is opened by the engine itself.
struct Mode {
  bool passThrough = false;
  bool tunnelLocal = false;
};
Mode DecideMode(bool connect, std::string_view method, bool upstream);

// Where the connection goes.
struct Route {
  bool reachable = false;      // false: a 503 page (host unreachable)
  std::string connectAddress;  // dotted when reachable, else the name that failed
  int32_t connectPort = 80;
  std::string serverAddress;  // what the request record names as its server ("" unknown)
};
// Straight to the origin, by its resolved address.
Route DirectRoute(const CProxyConnectionContext::Resolved& target, const std::string& targetHost,
                  int32_t targetPort);
// Through the upstream proxy `proxyName`:`proxyPort` (resolved as `proxy`); the record
// names the origin host as its server.
Route UpstreamRoute(const CProxyConnectionContext::Resolved& proxy, const std::string& proxyName,
                    int32_t proxyPort, const std::string& targetHost);

// The request as the decision sees it.
struct TargetRequest {
  bool connect = false;
  std::string method;
  std::string url;
  std::string targetHost;
  int32_t targetPort = 80;
  std::string subject;  // BlockSubject
};

enum class Target {
  kBlocked,      // the 403 page
  kUnreachable,  // the 503 page: the host (or the upstream proxy) does not resolve
  kConnect,      // route.connectAddress:route.connectPort
};

struct Verdict {
  Target target = Target::kBlocked;
  bool upstream = false;  // through the upstream proxy of the request's UpstreamScheme
  Mode mode;              // both false when blocked
  Route route;
};

// `lookedUp`: the names the request's own lookups answered, which are not looked up again.
// Any other name that needs a lookup blocks the calling thread while it is looked up.
Verdict Decide(CProxyConnectionContext& context, const TargetRequest& request,
               const CProxyConnectionContext::LookedUpNames& lookedUp = {});

}  // namespace target_decision
