/*
 * Turns host names into IPv4 addresses, or passes them on unresolved for an upstream proxy.
 * ResolveToDotted applies the proxy rule and formats what ResolveName finds; ResolveName tries the
 * text as an address, then dials if allowed, then asks the lookup hook or the system. Addresses
 * stay in network byte order between these steps.
 */
#include "engine/proxy/dns/NameResolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <utility>

#include "platform/net/SocketError.h"
#include "platform/thread/RunGate.h"

namespace {

// Per thread, so lookups elsewhere don't overwrite it. A success does not clear it, so it means
// something only after a failure.
thread_local int t_lastError = 0;

bool SystemLookup(const std::string& name, uint32_t* networkOrder) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // With one socket type given, getaddrinfo does not list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The lookup waits on the network. The request road has it done on the lookup pool's
  // threads, which hold no slot; a connection thread that still resolves itself (the pool
  // refused the lookup) lets its slot go meanwhile.
  tz::RunGate::Leave waiting;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  bool ok = false;
  for (const addrinfo* it = found; it != nullptr; it = it->ai_next) {
    if (it->ai_family == AF_INET && it->ai_addr != nullptr && it->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in address{};
      std::memcpy(&address, it->ai_addr, sizeof(address));
      *networkOrder = address.sin_addr.s_addr;
      ok = true;
      break;
    }
  }
  ::freeaddrinfo(found);
  return ok;
}

}  // namespace

CNameResolver::CNameResolver(Hooks hooks) : m_hooks(std::move(hooks)) {}

bool CNameResolver::IsDottedAddress(const std::string& text) {
  return ParseDotted(text, nullptr);
}

bool CNameResolver::ParseDotted(const std::string& text, uint32_t* networkOrder) {
  unsigned char bytes[4] = {};
  int parts = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t digits = 0;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      // The limit stops value at 9999 at most, so it can't overflow. "001" is read as 1, while
      // "0001" is refused.
      if (++digits > 3) return false;
      ++i;
    }
    if (digits == 0 || value > 255) return false;
    bytes[parts++] = static_cast<unsigned char>(value);
    if (i == text.size()) break;
    // Refusing a dot after the fourth number keeps parts inside the array: "1.2.3.4.5" ends here,
    // before a fifth byte is stored.
    if (text[i] != '.' || parts == 4) return false;
    ++i;
    if (i == text.size()) return false;
  }
  if (parts != 4) return false;
  // The first number goes to the lowest address, which is network order on any machine. The output
  // is written only on success.
  if (networkOrder != nullptr) std::memcpy(networkOrder, bytes, sizeof(bytes));
  return true;
}

std::string CNameResolver::FormatDotted(uint32_t networkOrder) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&networkOrder);
  // Every request to a server by address comes here: four numbers without a format
  // string's parse, which cost more than the rest of the lookup.
  std::string text;
  text.reserve(15);
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    char digits[3];
    // A byte has at most three digits, so the conversion always fits, and ptr marks the end of
    // what was written.
    text.append(digits, std::to_chars(digits, digits + sizeof(digits), bytes[i]).ptr);
  }
  return text;
}

int CNameResolver::LastError() {
  return t_lastError;
}

bool CNameResolver::IsUpstreamProxyUsed() const {
  return m_hooks.isUpstreamProxyUsed && m_hooks.isUpstreamProxyUsed();
}

uint32_t CNameResolver::ResolveName(const std::string& name, bool noDial) const {
  uint32_t dotted = 0;
  if (ParseDotted(name, &dotted)) return dotted;
  if (!noDial && m_hooks.dialIfNeeded && m_hooks.dialIfNeeded() == 0) return kNoAddress;
  uint32_t networkOrder = kNoAddress;
  const bool found = m_hooks.lookup ? m_hooks.lookup(name, &networkOrder) : SystemLookup(name, &networkOrder);
  if (!found) {
    t_lastError = tz::kWsaeInval;
    return kNoAddress;
  }
  return networkOrder;
}

std::string CNameResolver::ResolveToDotted(const std::string& name, bool force) const {
  if (!force && IsUpstreamProxyUsed()) return name;
  const uint32_t address = ResolveName(name, force);
  return address == kNoAddress ? std::string() : FormatDotted(address);
}
