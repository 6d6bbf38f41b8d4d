/*
 * Asks a remote server for the category of a URL over one TCP connection, opened on first use and
 * kept between calls. Configure stores the address and drops the old connection. Ask connects if
 * need be, sends the URL, gathers bytes until a reply line is complete and has ParseReply split
 * it. A socket failure on the way closes the connection, so the next Ask starts with a new one.
 * The socket and flags are shared by these calls, so calls on one object must not overlap.
 */
#include "urlgrade/CategoryServerClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "urlgrade/Resolver.h"
#include "urlgrade/ServerBits.h"

namespace urlgrade {

namespace {

constexpr size_t kReplyBuffer = 2560;
constexpr size_t kKeyTextMax = 1024;
// A server that stops answering must not hold the caller for ever.
constexpr int kTimeoutMs = 30000;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Next whitespace-separated token of `rest`, consumed from it.
std::string_view NextToken(std::string_view* rest) {
  size_t i = 0;
  while (i < rest->size() && IsSpace((*rest)[i])) ++i;
  size_t j = i;
  while (j < rest->size() && !IsSpace((*rest)[j])) ++j;
  const std::string_view token = rest->substr(i, j - i);
  rest->remove_prefix(j);
  return token;
}

// from_chars accepts a minus but no plus, so a leading plus is dropped first. The whole token must
// be used up: "12" gives 12, while "12x" and an empty token fail.
bool ParseInteger(std::string_view token, int64_t* value) {
  if (!token.empty() && token[0] == '+') token.remove_prefix(1);
  if (token.empty()) return false;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), *value);
  return ec == std::errc() && end == token.data() + token.size();
}

}  // namespace

CategoryServerClient::~CategoryServerClient() {
  Close();
}

int CategoryServerClient::Configure(const char* address, int port, int flag) {
  if (address == nullptr || port < 0 || port > 65535) return UG_ERR_ARGUMENT;
  Close();
  // Cleared before the lookup, so that a name that does not resolve leaves Configured() false.
  m_flags &= ~kFlagConfigured;
  if (flag != 0) m_flags |= kFlagCaller;
  m_port = static_cast<uint16_t>(port);
  in_addr parsed{};
  // A host name may begin with a digit too; inet_pton then refuses it and the resolver gets it.
  if (address[0] >= '0' && address[0] <= '9' && inet_pton(AF_INET, address, &parsed) == 1) {
    m_address = parsed.s_addr;
  } else {
    std::vector<std::string> addresses;
    if (ResolveHost(address, 1, &addresses) != 0 || addresses.empty() ||
        inet_pton(AF_INET, addresses.front().c_str(), &parsed) != 1)
      return UG_ERR_RESOLVE;
    m_address = parsed.s_addr;
  }
  m_flags |= kFlagConfigured;
  return 0;
}

// May return false with the socket still open; Ask calls Close in that case. The connected flag is
// set only after the last step that can fail.
bool CategoryServerClient::Connect() {
  m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_socket < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(m_port);
  to.sin_addr.s_addr = m_address;

  // Connect with a bound wait, then go back to blocking calls with bound waits.
  const int fileFlags = fcntl(m_socket, F_GETFL, 0);
  if (fileFlags < 0 || fcntl(m_socket, F_SETFL, fileFlags | O_NONBLOCK) != 0) return false;
  if (connect(m_socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd pfd{m_socket, POLLOUT, 0};
    int ready = 0;
    do {
      ready = poll(&pfd, 1, kTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    // A refused connection also ends the poll, so only SO_ERROR tells whether the connect
    // succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  if (fcntl(m_socket, F_SETFL, fileFlags) != 0) return false;
  // The limit of 30 seconds holds for each send or recv, not for the whole exchange.
  const timeval timeout{kTimeoutMs / 1000, 0};
  setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const int on = 1;
  setsockopt(m_socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  m_flags |= kFlagConnected;
  return true;
}

void CategoryServerClient::Close() {
  if (m_socket >= 0) close(m_socket);
  m_socket = -1;
  m_flags &= ~kFlagConnected;
}

int CategoryServerClient::Ask(const char* url, UgTypeArea* area, std::string* keyText) {
  if ((m_flags & kFlagConnected) == 0 && !Connect()) {
    Close();
    return UG_ERR_SERVER;
  }

  std::string request(url != nullptr ? url : "");
  request += '\n';
  size_t sent = 0;
  while (sent < request.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE,
    // which ends the process by default. A send may take only part of the request, hence the loop.
    const ssize_t n = send(m_socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Close();
      return UG_ERR_SERVER;
    }
    sent += static_cast<size_t>(n);
  }

  char buffer[kReplyBuffer];
  size_t filled = 0;
  size_t lineEnd = 0;
  bool haveLine = false;
  while (!haveLine) {
    const ssize_t n = recv(m_socket, buffer + filled, kReplyBuffer - 1 - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the server closed the connection, a negative count an error or a timeout. Closing
    // here also keeps a late reply from being read as the answer to the next URL.
    if (n <= 0) {
      Close();
      return UG_ERR_SERVER;
    }
    for (size_t i = filled; i < filled + static_cast<size_t>(n); ++i) {
      if (buffer[i] == '\n') {
        lineEnd = i;
        haveLine = true;
        break;
      }
    }
    filled += static_cast<size_t>(n);
    // After 2559 bytes without a newline, what has arrived is taken as the line.
    if (!haveLine && filled >= kReplyBuffer - 1) {
      lineEnd = filled;
      haveLine = true;
    }
  }

  char letter = 0;
  int code = 0;
  uint32_t serverBits = 0;
  std::string text;
  if (ParseReply(std::string_view(buffer, lineEnd), &letter, &code, &serverBits, &text) != 0)
    return UG_ERR_ARGUMENT;
  if (code == UG_CATEGORIZED) {
    area->categories = ServerBitsToCategories(serverBits);
    *keyText = text.substr(0, kKeyTextMax);
  }
  return code;
}

// "A 12 -1 NAME" gives letter A, code 12, bits 0xFFFFFFFF and text "NAME"; 4294967295 in place of
// -1 gives the same bits. Further words are ignored, and a missing last word leaves the text
// empty.
int CategoryServerClient::ParseReply(std::string_view line, char* letter, int* code, uint32_t* serverBits,
                                     std::string* text) {
  if (line.empty() || (line[0] != 'A' && line[0] != 'D')) return UG_ERR_ARGUMENT;
  *letter = line[0];
  std::string_view rest = line.substr(1);
  int64_t number = 0;
  if (!ParseInteger(NextToken(&rest), &number) || number < INT32_MIN || number > INT32_MAX)
    return UG_ERR_ARGUMENT;
  *code = static_cast<int>(number);
  // The word may be sent signed or unsigned; either way it must fit 32 bits.
  if (!ParseInteger(NextToken(&rest), &number) || number < INT32_MIN || number > int64_t{UINT32_MAX})
    return UG_ERR_ARGUMENT;
  *serverBits = static_cast<uint32_t>(number);
  *text = std::string(NextToken(&rest));
  return 0;
}

}  // namespace urlgrade
