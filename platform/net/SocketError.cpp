#include "platform/net/SocketError.h"

#include <cerrno>

namespace tz {
namespace {

struct ErrnoMapping {
  int errnoValue;
  int socketError;
};

// EAGAIN/EWOULDBLOCK and EOPNOTSUPP/ENOTSUP share values on Linux; each pair is listed once.
constexpr ErrnoMapping kMappings[] = {
    {EINTR, kWsaeIntr},
    {EBADF, kWsaeBadF},
    {EACCES, kWsaeAcces},
    {EPERM, kWsaeAcces},
    {EFAULT, kWsaeFault},
    {EINVAL, kWsaeInval},
    {EMFILE, kWsaeMFile},
    {ENFILE, kWsaeMFile},
    {EAGAIN, kWsaeWouldBlock},
    {EINPROGRESS, kWsaeInProgress},
    {EALREADY, kWsaeAlready},
    {ENOTSOCK, kWsaeNotSock},
    {EDESTADDRREQ, kWsaeDestAddrReq},
    {EMSGSIZE, kWsaeMsgSize},
    {EPROTOTYPE, kWsaeProtoType},
    {ENOPROTOOPT, kWsaeNoProtoOpt},
    {EPROTONOSUPPORT, kWsaeProtoNoSupport},
    {ESOCKTNOSUPPORT, kWsaeSocktNoSupport},
    {EOPNOTSUPP, kWsaeOpNotSupp},
    {EPFNOSUPPORT, kWsaePfNoSupport},
    {EAFNOSUPPORT, kWsaeAfNoSupport},
    {EADDRINUSE, kWsaeAddrInUse},
    {EADDRNOTAVAIL, kWsaeAddrNotAvail},
    {ENETDOWN, kWsaeNetDown},
    {ENETUNREACH, kWsaeNetUnreach},
    {ENETRESET, kWsaeNetReset},
    {ECONNABORTED, kWsaeConnAborted},
    {ECONNRESET, kWsaeConnReset},
    // A send into a connection that the peer has torn down; a send after our own shut-down
    // is told apart by the socket, which knows that it shut down.
    {EPIPE, kWsaeConnReset},
    {ENOBUFS, kWsaeNoBufs},
    {ENOMEM, kWsaeNoBufs},
    {EISCONN, kWsaeIsConn},
    {ENOTCONN, kWsaeNotConn},
    {ESHUTDOWN, kWsaeShutdown},
    {ETOOMANYREFS, kWsaeTooManyRefs},
    {ETIMEDOUT, kWsaeTimedOut},
    {ECONNREFUSED, kWsaeConnRefused},
    {ELOOP, kWsaeLoop},
    {ENAMETOOLONG, kWsaeNameTooLong},
    {EHOSTDOWN, kWsaeHostDown},
    {EHOSTUNREACH, kWsaeHostUnreach},
    {ENOTEMPTY, kWsaeNotEmpty},
    {EUSERS, kWsaeUsers},
    {EDQUOT, kWsaeDQuot},
    {ESTALE, kWsaeStale},
    {EREMOTE, kWsaeRemote},
};

}  // namespace

int SocketErrorFromErrno(int errnoValue) {
  if (errnoValue == 0) return 0;
  for (const ErrnoMapping& mapping : kMappings) {
    if (mapping.errnoValue == errnoValue) return mapping.socketError;
  }
  return kWsaSysCallFailure;
}

}  // namespace tz
