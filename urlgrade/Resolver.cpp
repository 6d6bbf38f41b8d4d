/*
 * Resolves host names to dotted IPv4 texts through one process-wide function pointer, which falls
 * back to getaddrinfo while it is null. The retry loop knows the resolver only by its return code
 * and the vector it fills, so a replacement has to speak in EAI_ codes too.
 */
#include "urlgrade/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include "urlgrade/urlgrade.h"

namespace urlgrade {

namespace {

int SystemResolve(const std::string& host, std::vector<std::string>* addresses) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0) return rc;
  for (const addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    bool seen = false;
    // getaddrinfo can give one address in several entries; the first is kept, so the order stays
    // the resolver's.
    for (const std::string& a : *addresses) seen = seen || a == text;
    if (!seen) addresses->emplace_back(text);
  }
  freeaddrinfo(result);
  return 0;
}

std::atomic<ResolveFunction> g_resolver{nullptr};

}  // namespace

int ResolveHost(const std::string& host, int attempts, std::vector<std::string>* addresses) {
  const ResolveFunction resolve = g_resolver.load() != nullptr ? g_resolver.load() : &SystemResolve;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // A failed call may have left addresses behind; each attempt starts from an empty list.
    addresses->clear();
    const int rc = resolve(host, addresses);
    if (rc == 0) return 0;
    if (rc != EAI_AGAIN) break;
  }
  addresses->clear();
  // Also reached when attempts is 0 or less, without any resolver call.
  return UG_ERR_RESOLVE;
}

void SetResolverForTest(ResolveFunction resolver) {
  g_resolver.store(resolver);
}

}  // namespace urlgrade
