#include "platform/net/KernelPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tz {

KernelPipe::~KernelPipe() {
  if (m_readFd >= 0) ::close(m_readFd);
  if (m_writeFd >= 0) ::close(m_writeFd);
}

bool KernelPipe::Open(size_t capacity) {
  if (IsOpen()) return true;
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  m_readFd = ends[0];
  m_writeFd = ends[1];
  m_buffered = 0;
  // Refused past the system's limits (the largest pipe, a user's pages in pipes): the
  // default capacity then serves, only with more calls per byte.
  if (capacity > 0) ::fcntl(m_writeFd, F_SETPIPE_SZ, static_cast<int>(capacity));
  return true;
}

size_t KernelPipe::Drain(std::string& out) {
  size_t moved = 0;
  char buffer[16 * 1024];
  // The pipe holds at most its capacity, and every read takes something or ends the loop.
  while (m_buffered > 0 && m_readFd >= 0) {
    const ssize_t got = ::read(m_readFd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
    moved += static_cast<size_t>(got);
    Taken(static_cast<size_t>(got));
  }
  return moved;
}

}  // namespace tz
