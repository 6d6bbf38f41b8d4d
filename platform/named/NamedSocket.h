#pragma once

#include <string>

namespace tz {

// The sockets behind named objects: Linux abstract-namespace Unix stream sockets named
// "brambleworks/<namespace>/<kind>/<name>", where <namespace> is $TZ_NAMESPACE. Only one
// socket can be bound to a name, the kernel frees the name when the holder's last
// descriptor closes (a crashed holder included), and abstract names touch no file, so a
// name is data and never a path. Every descriptor is close-on-exec: a program started by
// the holder never keeps a name alive.
class NamedSocket {
 public:
  enum class Kind { kMutex, kWindow };

  // The name as the kernel sees it, without the leading zero byte.
  static std::string Address(Kind kind, const std::string& name);

  // A non-blocking listening socket bound to the name, or -1 with `*error` set to errno:
  // EADDRINUSE when another socket holds the name, ENAMETOOLONG when the address does not
  // fit a socket address.
  static int Listen(Kind kind, const std::string& name, int backlog, int* error);

  // A non-blocking socket connected to the holder, or -1 with errno set (ECONNREFUSED when
  // nobody holds the name, EAGAIN when the holder's queue of connections is full).
  static int Connect(Kind kind, const std::string& name);

  // True when some socket holds the name. Connects and closes without sending a byte, which
  // holders treat as a mere probe. A connect the system does not permit (EACCES, EPERM)
  // counts as a holder: what this process may not check is taken to be there.
  static bool Exists(Kind kind, const std::string& name);
};

}  // namespace tz
