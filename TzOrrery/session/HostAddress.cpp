/*
 * Looks up IPv4 addresses with blocking system calls. FormatHostAddress is built on
 * ResolveHostAddress, so the text and numeric forms accept the same names and fail together.
 */
#include "TzOrrery/session/HostAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "platform/net/SocketError.h"

// `socketError` is written only on failure, so a caller sets it to 0 first.
uint32_t ResolveHostAddress(const std::string& name, int* socketError) {
  in_addr address{};
  if (inet_pton(AF_INET, name.c_str(), &address) == 1) return address.s_addr;
  if (!name.empty() && name.size() < 256) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
      const uint32_t first = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
      freeaddrinfo(found);
      return first;
    }
    if (found != nullptr) freeaddrinfo(found);
  }
  if (socketError != nullptr) *socketError = tz::kWsaeInval;
  return 0xFFFFFFFFu;
}

std::string FormatHostAddress(const std::string& name) {
  int error = 0;
  const uint32_t address = ResolveHostAddress(name, &error);
  if (error != 0) return std::string();
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  char text[16];
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

std::string ReadLocalHostName() {
  char name[256] = {};
  // The last byte is withheld and stays zero, so a name that fills the buffer still ends.
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  std::string text(name);
  if (text.size() > 15) text.resize(15);
  return text;
}
