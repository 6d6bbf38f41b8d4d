#include "engine/proxy/connection/TargetDecision.h"

#include <arpa/inet.h>

namespace target_decision {

namespace {

// A browser's dotted address (the engine's own clients are named "0.0.0.1" and "0").
bool IsBrowserAddress(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) != 0;
}

}  // namespace

bool IsBlocked(const BlockFacts& facts) {
  bool blocked = facts.dnsBlocked || facts.banned;
  bool checkCategory = true;
  if (blocked) {
    blocked = !facts.approved;
    checkCategory = !blocked;
  }
  if (checkCategory && !facts.categoryAllowed) blocked = true;
  if (facts.targetLocal && (!facts.subjectLocal || facts.proxyPort)) blocked = true;
  return blocked;
}

const std::string& BlockSubject(bool internal, const std::string& precacheClient,
                                const std::string& clientAddress) {
  return internal && IsBrowserAddress(precacheClient) ? precacheClient : clientAddress;
}

int UpstreamScheme(bool connect, std::string_view url) {
  return connect || url.starts_with("https://") ? CProxyConnectionContext::kSchemeSecure
                                                : CProxyConnectionContext::kSchemeHttp;
}

Mode DecideMode(bool connect, std::string_view method, bool upstream) {
  Mode mode;
  if (connect) {
    // Either way the browser's bytes go on raw; without an upstream proxy the engine opens
    // the tunnel itself.
    mode.passThrough = true;
    mode.tunnelLocal = !upstream;
  } else if (method == "POST") {
    mode.passThrough = true;
  }
  return mode;
}

Route DirectRoute(const CProxyConnectionContext::Resolved& target, const std::string& targetHost,
                  int32_t targetPort) {
  Route route;
  route.reachable = target.known;
  route.connectAddress = target.known ? target.dotted : targetHost;
  route.connectPort = targetPort;
  if (target.known) route.serverAddress = target.dotted;
  return route;
}

Route UpstreamRoute(const CProxyConnectionContext::Resolved& proxy, const std::string& proxyName,
                    int32_t proxyPort, const std::string& targetHost) {
  Route route;
  route.reachable = proxy.known;
  route.connectAddress = proxy.known ? proxy.dotted : proxyName;
  route.connectPort = proxyPort;
  route.serverAddress = targetHost;
  return route;
}

Verdict Decide(CProxyConnectionContext& context, const TargetRequest& request,
               const CProxyConnectionContext::LookedUpNames& lookedUp) {
  Verdict verdict;
  const int scheme = UpstreamScheme(request.connect, request.url);
  verdict.upstream = context.IsUpstreamProxyUsed(scheme);
  const CProxyConnectionContext::Resolved resolved = context.ResolveWithVerdict(
      request.targetHost, CProxyConnectionContext::FindLookedUp(lookedUp, request.targetHost),
      verdict.upstream);

  // Each question only while its answer can still change the verdict.
  BlockFacts facts;
  facts.dnsBlocked = resolved.blocked;
  if (!facts.dnsBlocked) facts.banned = context.MatchBannedUrl(request.url);
  if (facts.dnsBlocked || facts.banned) facts.approved = context.MatchApprovedUrl(request.url);
  if (!(facts.dnsBlocked || facts.banned) || facts.approved)
    facts.categoryAllowed = context.IsUrlAllowedByCategory(request.url);
  facts.targetLocal = resolved.known && context.IsLocalAddress(resolved.dotted);
  if (facts.targetLocal) {
    facts.subjectLocal = context.IsLocalAddress(request.subject);
    if (facts.subjectLocal) facts.proxyPort = context.IsProxyPort(request.targetPort);
  }
  if (IsBlocked(facts)) return verdict;

  verdict.mode = DecideMode(request.connect, request.method, verdict.upstream);
  if (verdict.upstream) {
    const std::string name = context.GetUpstreamProxyName(scheme);
    const CProxyConnectionContext::Resolved proxy =
        context.ResolveUpstreamProxy(name, CProxyConnectionContext::FindLookedUp(lookedUp, name));
    verdict.route = UpstreamRoute(proxy, name, context.GetUpstreamProxyPort(scheme), request.targetHost);
  } else {
    verdict.route = DirectRoute(resolved, request.targetHost, request.targetPort);
  }
  verdict.target = verdict.route.reachable ? Target::kConnect : Target::kUnreachable;
  return verdict;
}

}  // namespace target_decision
