#pragma once

#include "urlgrade/UrlgradeScope.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "urlgrade/urlgrade.h"

namespace urlgrade {

// One kept TCP connection to a category server: the URL goes out as a line, one reply line
// "%c %d %ld %s" (letter, result code, server bits, one word of text) comes back.
class CategoryServerClient {
 public:
  static constexpr uint32_t kFlagCaller = 0x01;  // stored only
  static constexpr uint32_t kFlagConnected = 0x02;
  static constexpr uint32_t kFlagConfigured = 0x04;

  CategoryServerClient() = default;
  ~CategoryServerClient();
  CategoryServerClient(const CategoryServerClient&) = delete;
  CategoryServerClient& operator=(const CategoryServerClient&) = delete;

  // Stores the server: a dotted address, or a host name to resolve (1014 when it fails).
  int Configure(const char* address, int port, int flag);
  bool Configured() const { return (m_flags & kFlagConfigured) != 0; }
  uint32_t Flags() const { return m_flags; }

  // Asks for one URL. On code 12 the area's categories and the key text are set. Returns
  // the server's code, 1009 for a malformed reply, 1015 when the server is unreachable or
  // closed the connection (the next call connects again).
  int Ask(const char* url, UgTypeArea* area, std::string* keyText);

  // Parses one reply line; 0 with its parts, or 1009.
  static int ParseReply(std::string_view line, char* letter, int* code, uint32_t* serverBits,
                        std::string* text);

 private:
  bool Connect();
  void Close();

  uint32_t m_address = 0;  // network byte order
  uint16_t m_port = 0;
  int m_socket = -1;
  uint32_t m_flags = 0;
};

}  // namespace urlgrade
