/*
 * Finds this host's IPv4 addresses and its name, and keeps both under one mutex. The interface
 * addresses are read once, by whichever of IsLocalAddress and GetAddresses needs them first, and
 * later calls answer from that copy. The host name and its address are separate from it: they are
 * empty until FindOwnIdentity has run, and each further run replaces them.
 */
#include "common/net/LocalHost.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

constexpr size_t kHostNameLength = 15;

std::optional<uint32_t> ParseDotted(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

std::string Dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace

size_t CLocalHost::GetLocalAddresses(std::vector<std::string>* addresses) {
  addresses->clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so the pointer is tested before the
    // family.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    std::string dotted = Dotted(address->sin_addr);
    if (std::find(addresses->begin(), addresses->end(), dotted) == addresses->end()) {
      addresses->push_back(std::move(dotted));
    }
  }
  ::freeifaddrs(list);
  return addresses->size();
}

std::string CLocalHost::ResolveHostName(const std::string& hostName) {
  if (hostName.empty()) return std::string();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps the resolver from returning the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(hostName.c_str(), nullptr, &hints, &result) != 0 || !result) return std::string();
  std::string dotted;
  for (const addrinfo* entry = result; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr) {
      dotted = Dotted(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
      break;
    }
  }
  ::freeaddrinfo(result);
  return dotted;
}

// The caller holds m_lock, which is not recursive, so it must not be taken here. The flag, not the
// list's size, tells that the read was made, so an empty result is kept too.
void CLocalHost::FillAddressesLocked() {
  if (m_haveAddresses) return;
  GetLocalAddresses(&m_addresses);
  m_haveAddresses = true;
}

bool CLocalHost::IsLocalAddress(const std::string& dotted) {
  const std::optional<uint32_t> address = ParseDotted(dotted);
  if (!address) return false;
  // Loopback addresses are answered before the lock and without reading the interfaces.
  if ((*address >> 24) == 127) return true;
  std::lock_guard<std::mutex> lock(m_lock);
  FillAddressesLocked();
  return std::any_of(m_addresses.begin(), m_addresses.end(),
                     [&](const std::string& own) { return ParseDotted(own) == address; });
}

std::vector<std::string> CLocalHost::GetAddresses() {
  std::lock_guard<std::mutex> lock(m_lock);
  FillAddressesLocked();
  return m_addresses;
}

void CLocalHost::FindOwnIdentity(const Resolver& resolver) {
  char buffer[256] = {};
  std::string name;
  // The last byte of the zeroed buffer is never offered, so the name is terminated even when it
  // was cut.
  if (::gethostname(buffer, sizeof buffer - 1) == 0) name.assign(buffer);
  if (name.size() > kHostNameLength) name.resize(kHostNameLength);
  std::string dotted;
  if (!name.empty()) dotted = resolver ? resolver(name) : ResolveHostName(name);
  if (name.empty() || dotted.empty()) {
    name = "localhost";
    dotted = "127.0.0.1";
  }
  // The lock is taken only once both values are known, so a slow lookup holds up no other caller.
  std::lock_guard<std::mutex> lock(m_lock);
  m_hostName = std::move(name);
  m_dottedAddress = std::move(dotted);
}

std::string CLocalHost::GetHostName() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_hostName;
}

std::string CLocalHost::GetDottedAddress() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_dottedAddress;
}
