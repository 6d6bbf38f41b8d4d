#include "platform/named/NamedSocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/registry/Paths.h"

namespace tz {
namespace {

bool MakeAddress(NamedSocket::Kind kind, const std::string& name, sockaddr_un* address, socklen_t* length) {
  std::string text = NamedSocket::Address(kind, name);
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (text.size() + 1 > sizeof(address->sun_path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  // Abstract names start with a zero byte and are as long as the length says.
  std::memcpy(address->sun_path + 1, text.data(), text.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  return true;
}

}  // namespace

std::string NamedSocket::Address(Kind kind, const std::string& name) {
  return "brambleworks/" + Namespace() + (kind == Kind::kMutex ? "/mutex/" : "/window/") + name;
}

int NamedSocket::Listen(Kind kind, const std::string& name, int backlog, int* error) {
  sockaddr_un address{};
  socklen_t length = 0;
  if (!MakeAddress(kind, name, &address, &length)) {
    *error = errno;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, backlog) != 0) {
    *error = errno;
    close(fd);
    return -1;
  }
  *error = 0;
  return fd;
}

int NamedSocket::Connect(Kind kind, const std::string& name) {
  sockaddr_un address{};
  socklen_t length = 0;
  if (!MakeAddress(kind, name, &address, &length)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int result;
  do {
    result = connect(fd, reinterpret_cast<sockaddr*>(&address), length);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool NamedSocket::Exists(Kind kind, const std::string& name) {
  int fd = Connect(kind, name);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  // A full queue means a holder that is slow to accept: it still holds the name. A connect
  // the system refuses us (a security module's rule: abstract names carry no file modes)
  // means a holder we may not reach, which holds the name all the same; only a refused
  // connection (nobody listens) or a name that cannot be formed means none.
  return errno == EAGAIN || errno == EACCES || errno == EPERM;
}

}  // namespace tz
